#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the programs as users do and runs the installed copies: once with
# `cmake --install` into a prefix, once from the Debian package that CPack
# builds, unpacked into a temporary root; the package is then checked as
# Debian checks one (lintian, where it is installed).
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$(grep -P '^\S+\tBestRefSeq\tgene\t\d+\t\d+\t.\t-\t.\tID=gene-TP53;' "$source/examples/example.gff3")
version=$(sed -n 's/^project(gffgene VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")

printf 'NOPE\nTP53\n' >"$work/names"

# The programs, their pages (gzip -9n: maximum compression, no name, no
# time stamp), the licence and the changelog, and each program runs as
# installed.
check_root() {
  local root=$1
  for page in gffgene gffgene-batch gffgene-extract gffgene-index; do
    local file="$root/share/man/man1/$page.1.gz"
    [ "$(od -An -tx1 -j 3 -N 7 "$file" | tr -d ' ')" = 00000000000203 ] # no name, no time, -9, Unix
    [ ! -e "$root/share/man/man1/$page.1" ]
    [ "$(gzip -dc "$file" | grep "^This page describes ")" = "This page describes $page $version." ]
  done
  local doc="$root/share/doc/gffgene"
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
  grep -qx 'License: Expat' "$doc/copyright"
  grep -qx 'Copyright: [0-9]* the gffgene authors' "$doc/copyright"
  # The licence's own text, paragraph for paragraph, as the last paragraph.
  cmp <(awk 'body; /^License: Expat$/ && seen++ { body = 1 }' "$doc/copyright" | sed 's/^ //; s/^\.$//') \
    <(sed -n '/^Permission/,$p' "$source/LICENSE")
  [[ "$(gzip -dc "$doc/changelog.gz" | sed -n 1p)" == "gffgene ($version) "* ]]
  [ "$("$root/bin/gffgene" TP53 "$source/examples/example.gff3")" = "TP53	$expected" ]
  local status=0 out
  out=$("$root/bin/gffgene-batch" "$work/names" "$source/examples/example.gff3") || status=$?
  [ "$status" -eq 255 ] && [ "$out" = "TP53	$expected" ]
  status=0
  out=$("$root/bin/gffgene-extract" -o record "$source/examples/example.gff3" NOPE TP53) || status=$?
  [ "$status" -eq 1 ] && [ "$out" = "TP53	$expected" ]
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_root "$work/prefix"
# The pages show a record the way a terminal shows its tabs (CI installs
# man; a machine without it has no pages to read either).
if command -v man >/dev/null; then
  for page in gffgene gffgene-batch; do
    rendered=$(man -l "$work/prefix/share/man/man1/$page.1.gz" 2>/dev/null)
    grep -q '^ *[A-Z0-9]*   *NC_000017\.11    BestRefSeq      gene    ' <<<"$rendered"
    # Each says the layout it serves, and names the program for every other.
    tr -s ' \n' '  ' <<<"$rendered" | grep -q "serve files that write a gene's name as gene=NAME" ||
      { echo "man $page: no layout" >&2; exit 1; }
    sed -n '/^SEE ALSO/,/^VERSION/p' <<<"$rendered" | grep -q 'gffgene-extract(1)' ||
      { echo "man $page: gffgene-extract(1) not in SEE ALSO" >&2; exit 1; }
  done
  # Its options, and an example's columns as a terminal shows them.
  rendered=$(man -l "$work/prefix/share/man/man1/gffgene-extract.1.gz" 2>/dev/null)
  grep -q '^ *-c, --children$' <<<"$rendered"
  grep -q '^ *-t TYPE, --type TYPE$' <<<"$rendered"
  grep -q '^ *17      ensembl_havana  gene    7661779 7687538$' <<<"$rendered"
fi

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/gffgene_*.deb)
dpkg-deb --field "$deb" Depends | tee "$work/depends"
dpkg-deb --field "$deb" Recommends | tee "$work/recommends"
# ISA-L is loaded at run time where it can be, and recommended by hand;
# without it zlib inflates. zlib and libdeflate are linked in.
# (set -e ignores a negated command, so each check exits by itself.)
grep -q "libisal2 (>= " "$work/recommends" || { echo "no libisal2 recommended" >&2; exit 1; }
if grep -Eq "libisal|libdeflate|zlib" "$work/depends"; then
  echo "a compression library is a dependency" >&2
  exit 1
fi
# A summary and a description of several lines below it.
[ "$(dpkg-deb --field "$deb" Description | tail -n +2 | grep -c '^ [^ ]')" -ge 3 ]
# Owned by root, programs 755, every other file 644, directories 755.
dpkg-deb --contents "$deb" | awk '
  $2 != "root/root" { bad = 1 }
  $1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1 }
  $1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { bad = 1 }
  $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { bad = 1 }
  bad { print "wrong owner or mode: " $0; exit 1 }'
dpkg -x "$deb" "$work/root"
check_root "$work/root/usr"
# Debian's checks: no error and no warning (informational tags are left to
# the distribution's build flags).
if command -v lintian >/dev/null; then
  status=0
  lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || status=$?
  grep -v '^running with root privileges' "$work/lintian" || true
  [ "$status" -eq 0 ]
fi
echo "package: $(basename "$deb") installs and runs"
