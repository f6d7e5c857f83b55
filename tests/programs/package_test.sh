#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the programs as users do and runs the installed copies: once with
# `cmake --install` into a prefix, once from the Debian package that CPack
# builds, unpacked into a temporary root.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$(grep -P '^\S+\tBestRefSeq\tgene\t\d+\t\d+\t.\t-\t.\tID=gene-TP53;' "$source/examples/example.gff3")

printf 'NOPE\nTP53\n' >"$work/names"

# Both programs and both pages, and each runs as installed.
check_root() {
  local root=$1
  for page in gffgene gffgene-batch gffgene-extract; do
    test -f "$root/share/man/man1/$page.1"
    grep -q "^This page describes $page [0-9]" "$root/share/man/man1/$page.1"
  done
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
    man -l "$work/prefix/share/man/man1/$page.1" 2>/dev/null |
      grep '^ *[A-Z0-9]*   *NC_000017\.11    BestRefSeq      gene    ' >/dev/null
  done
  # Its options, and an example's columns as a terminal shows them.
  rendered=$(man -l "$work/prefix/share/man/man1/gffgene-extract.1" 2>/dev/null)
  grep -q '^ *-c, --children$' <<<"$rendered"
  grep -q '^ *-t TYPE, --type TYPE$' <<<"$rendered"
  grep -q '^ *17      ensembl_havana  gene    7661779 7687538$' <<<"$rendered"
fi

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/gffgene_*.deb)
dpkg-deb --field "$deb" Depends | tee "$work/depends"
# ISA-L is loaded at run time and named by hand; libdeflate is linked in.
grep -q "libisal2 (>= " "$work/depends" && ! grep -q libdeflate "$work/depends"
dpkg -x "$deb" "$work/root"
check_root "$work/root/usr"
echo "package: $(basename "$deb") installs and runs"
