#!/usr/bin/env bash
# Installs the program as users do and runs the installed copy: once with
# `cmake --install` into a prefix, once from the Debian package that CPack
# builds, unpacked into a temporary root.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected=$(grep -P '^\S+\tBestRefSeq\tgene\t\d+\t\d+\t.\t-\t.\tID=gene-TP53;' "$source/examples/example.gff3")

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/share/man/man1/gffgene.1"
grep -q '^This page describes gffgene [0-9]' "$work/prefix/share/man/man1/gffgene.1"
[ "$("$work/prefix/bin/gffgene" TP53 "$source/examples/example.gff3")" = "TP53	$expected" ]

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/gffgene_*.deb)
dpkg-deb --field "$deb" Depends | tee "$work/depends"
# ISA-L is loaded at run time and named by hand; libdeflate is linked in.
grep -q "libisal2 (>= " "$work/depends" && ! grep -q libdeflate "$work/depends"
dpkg -x "$deb" "$work/root"
test -f "$work/root/usr/share/man/man1/gffgene.1"
[ "$("$work/root/usr/bin/gffgene" TP53 "$source/examples/example.gff3")" = "TP53	$expected" ]
echo "package: $(basename "$deb") installs and runs"
