#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every recipe of the README and of the pages in docs/ (a ```sh block
# after a "<!-- recipe -->" line) from a copy of the repository's examples,
# with the built programs on PATH, and compares what it prints with the
# ```text block that follows.
# A recipe leaves nothing behind: not in the directory it runs from, not in
# the temporary directory.
#   readme_recipes_test.sh README PROGRAM_DIR SOURCE_DIR
set -euo pipefail
readme=$1 program_dir=$2 source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$program_dir:$PATH"

# Every page with recipes, so that a recipe runs wherever it is moved.
pages=("$readme")
for page in "$source_dir"/docs/*.md; do
  if grep -q '^<!-- recipe' "$page"; then pages+=("$page"); fi
done
awk -v dir="$work" '
  /^<!-- recipe/ { n++; needs[n] = $3; where[n] = FILENAME ":" FNR; state = "want-code"; next }
  state == "want-code" && /^```sh$/ { state = "code"; next }
  state == "code" && /^```$/ { state = "want-text"; next }
  state == "code" { print > (dir "/recipe-" n ".sh"); next }
  state == "want-text" && /^```text$/ { state = "text"; printf "" > (dir "/expected-" n ".txt"); next }
  state == "text" && /^```$/ { state = ""; next }
  state == "text" { print > (dir "/expected-" n ".txt"); next }
  END {
    for (i = 1; i <= n; i++) {
      print (needs[i] == "-->" ? "" : needs[i]) > (dir "/needs-" i)
      print where[i] > (dir "/where-" i)
    }
  }
' "${pages[@]}"

failed=0 passed=0 skipped=0
for recipe in "$work"/recipe-*.sh; do
  n=${recipe##*/recipe-}; n=${n%.sh}
  needs=$(cat "$work/needs-$n")
  if [ -n "$needs" ] && ! command -v "${needs%:}" >/dev/null; then
    echo "recipe $n ($(cat "$work/where-$n")): skipped, ${needs%:} is not installed"
    skipped=$((skipped + 1))
    continue
  fi
  # A build without the Python package (the portable preset) cannot run the
  # Python recipes; every build with the tests' defaults has it.
  if [ -n "${GFFGENE_RECIPES_WITHOUT_PYTHON:-}" ] && grep -q 'import gffgene' "$recipe"; then
    echo "recipe $n ($(cat "$work/where-$n")): skipped, this build has no Python package"
    skipped=$((skipped + 1))
    continue
  fi
  # Each recipe starts from a clean copy of the repository's examples.
  rm -rf "$work/top" "$work/tmp"
  mkdir -p "$work/top/examples" "$work/tmp"
  cp "$source_dir"/examples/* "$work/top/examples/"
  if (cd "$work/top" && TMPDIR="$work/tmp" bash "$recipe") >"$work/got-$n.txt" 2>&1 &&
     diff -u "$work/expected-$n.txt" "$work/got-$n.txt" &&
     left=$(cd "$work" && find top tmp -mindepth 1 ! -path top/examples ! -path 'top/examples/*') &&
     { [ -z "$left" ] || { echo "recipe $n left behind: $left"; false; }; } &&
     diff -r "$source_dir/examples" "$work/top/examples"; then
    passed=$((passed + 1))
  else
    echo "recipe $n ($(cat "$work/where-$n")) failed:"; cat "$recipe"
    failed=$((failed + 1))
  fi
done
echo "recipes of ${pages[*]##*/}: $passed passed, $failed failed, $skipped skipped"
# Every recipe line of every page gave a recipe that ran or was skipped.
marked=$(cat "$readme" "$source_dir"/docs/*.md | grep -c '^<!-- recipe')
ran=$((passed + failed + skipped))
[ "$ran" -eq "$marked" ] || { echo "$marked recipes marked, $ran run"; exit 1; }
[ "$passed" -gt 0 ] && [ "$failed" -eq 0 ]
