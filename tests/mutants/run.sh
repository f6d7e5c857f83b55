#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Applies each mutant to a copy of the tree, builds it, runs the tests and
# says whether they caught it. The working tree is never touched.
#
#   tests/mutants/run.sh                  every mutant
#   tests/mutants/run.sh NAME|FILE...     only those
#
# A mutant is caught when a test fails (or runs past the timeout), survived
# when every test passes; "stale" when its patch no longer applies, "broken"
# when the mutated tree does not build. Exit status: 0 when no mutant
# survived, 1 otherwise, 2 on a usage or setup error.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=${GFFGENE_MUTANT_DIR:-$repo/build/mutants}
copy=$work/tree
build=$copy/build/release
jobs=${GFFGENE_MUTANT_JOBS:-8}
timeout=${GFFGENE_MUTANT_TIMEOUT:-120}
log=$work/log

mkdir -p "$copy" "$log" || exit 2

# Brings the copy to the working tree's content (committed or not). Only
# files whose bytes differ are written, and they get a fresh time, so the
# build dir is reused and rebuilds just what changed.
sync_copy() {
  local list
  list=$(cd "$repo" && git ls-files -co --exclude-standard | grep -v '^build/') || return 1
  while IFS= read -r file; do
    [ -f "$repo/$file" ] || continue
    if ! cmp -s "$repo/$file" "$copy/$file"; then
      mkdir -p "$copy/$(dirname "$file")" && cp "$repo/$file" "$copy/$file" || return 1
    fi
  done <<<"$list"
  # Files gone from the tree go from the copy too.
  (cd "$copy" && find . -path ./build -prune -o -type f -print | sed 's|^\./||') |
    grep -vxF -f <(printf '%s\n' "$list") |
    while IFS= read -r stale; do rm -f "$copy/$stale"; done
  return 0
}

# patch(1), not git apply: the copy may lie inside a repository, where git
# apply skips, without a word, the paths outside the current folder.
apply_patch() {  # file, then "" or -R
  (cd "$copy" && patch -p1 -s -f --dry-run $2 <"$1" >/dev/null 2>&1 &&
    patch -p1 -s -f --no-backup-if-mismatch $2 <"$1" >/dev/null 2>&1)
}

build_copy() {
  { [ -f "$build/CMakeCache.txt" ] || (cd "$copy" && cmake --preset release); } >>"$1" 2>&1 &&
    cmake --build "$build" -j "$jobs" >>"$1" 2>&1
}

run_tests() {  # log, regex
  local filter=()
  [ -n "$2" ] && filter=(-R "$2")
  (cd "$build" && ctest -j "$jobs" --timeout "$timeout" "${filter[@]}" >>"$1" 2>&1)
}

mutants=()
if [ $# -eq 0 ]; then
  for file in "$here"/*.patch; do mutants+=("$file"); done
else
  for arg in "$@"; do
    if [ -f "$arg" ]; then mutants+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")")
    elif [ -f "$here/$arg.patch" ]; then mutants+=("$here/$arg.patch")
    elif [ -f "$here/$arg" ]; then mutants+=("$here/$arg")
    else echo "no such mutant: $arg" >&2; exit 2
    fi
  done
fi

sync_copy || { echo "cannot copy the tree to $copy" >&2; exit 2; }
if ! build_copy "$log/unmutated.log" || ! run_tests "$log/unmutated.log" ""; then
  echo "the unmutated tree does not build or pass its tests: see $log/unmutated.log" >&2
  exit 2
fi

caught=0 survived=0 stale=0 broken=0
for mutant in "${mutants[@]}"; do
  name=$(basename "$mutant" .patch)
  out=$log/$name.log
  : >"$out"
  # "# tests: REGEX" in the mutant's header narrows the run to those tests.
  regex=$(sed -n 's/^# tests: *//p' "$mutant" | head -n 1)
  if ! apply_patch "$mutant" ""; then
    verdict=stale; stale=$((stale + 1))
  elif ! build_copy "$out"; then
    verdict=broken; broken=$((broken + 1))
  elif run_tests "$out" "$regex"; then
    verdict=SURVIVED; survived=$((survived + 1))
  else
    verdict=caught; caught=$((caught + 1))
  fi
  if [ "$verdict" != stale ] && ! apply_patch "$mutant" -R; then
    sync_copy || exit 2
  fi
  printf '%-9s %s\n' "$verdict" "$name"
done
# Leave the build as the tree is, for the next run.
sync_copy && build_copy "$log/unmutated.log"
printf 'total %d: %d caught, %d survived, %d stale, %d broken\n' \
  "${#mutants[@]}" "$caught" "$survived" "$stale" "$broken"
[ "$survived" -eq 0 ]
