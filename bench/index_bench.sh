#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The name index on a generated annotation, plain and as a BGZF copy: the
# time to build it against the extractor's full scan, one name looked up
# with it (the whole process, start included), 10,000 names, --children
# with 100 names, each against the same lookup with --no-index; the
# index's size and the peak memory of building and of lookups. The page
# cache is left as the runs leave it (warm); medians of hyperfine's runs.
#   bench/index_bench.sh [BUILD_DIR] [SIZE_BYTES] [DATA_DIR]
# Needs hyperfine and GNU time. Data files are made once and reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
size=${2:-2147483648}
data=${3:-/var/tmp/gffgene-bench}
mkdir -p "$data"
plain=$data/index-$size.gff3
bgzf=$plain.bgz
extract=$build/gffgene-extract
index=$build/gffgene-index

if [ ! -s "$plain" ] || [ ! -s "$plain.names" ]; then
  "$build/bench/generate_gff" "$plain" "$size" >"$plain.names"
fi
last=$(sed -n 2p "$plain.names")
last=${last#GN}
# BGZF as bgzip writes it (65280 bytes a member, then the empty member).
if [ ! -s "$bgzf" ]; then
  /usr/bin/python3 - "$plain" "$bgzf" <<'PY'
import struct, sys, zlib
def member(data):
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    header = b"\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00BC\x02\x00"
    return (header + struct.pack("<H", len(header) + 2 + len(body) + 8 - 1) + body +
            struct.pack("<II", zlib.crc32(data), len(data)))
with open(sys.argv[1], "rb") as source, open(sys.argv[2] + ".part", "wb") as out:
    while True:
        piece = source.read(65280)
        if not piece:
            break
        out.write(member(piece))
    out.write(member(b""))
import os
os.rename(sys.argv[2] + ".part", sys.argv[2])
PY
fi

# Names spread over the file: one in its middle, 10,000 and 100 at random.
/usr/bin/python3 - "$last" "$data" <<'PY'
import random, sys
last, data = int(sys.argv[1]), sys.argv[2]
rng = random.Random(25)
for count in (10000, 100):
    with open(f"{data}/index-names-{count}", "w") as out:
        out.writelines(f"GN{rng.randint(1, last)}\n" for _ in range(count))
PY
middle=GN$((last / 2))

median() {  # hyperfine's JSON, the command's index
  /usr/bin/python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.1f ms" % (r["median"] * 1000))' "$1" "$2"
}
peak() {  # command...: its peak resident memory
  /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f MiB", $1 / 1024}'
}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "file: $plain ($(stat -c %s "$plain") bytes; BGZF copy $(stat -c %s "$bgzf") bytes)"
for file in "$plain" "$bgzf"; do
  echo
  echo "== $(basename "$file")"
  rm -f "$file.ggi"
  json=$(mktemp)
  hyperfine -N --style none --warmup 1 --runs 3 --export-json "$json" \
    "$extract --no-index $file $middle" \
    "$index $file" >/dev/null 2>&1
  echo "full scan (extract --no-index, one name): $(median "$json" 0)"
  echo "build (gffgene-index): $(median "$json" 1), peak $(peak "$index" "$file")"
  echo "index: $(stat -c %s "$file.ggi") bytes, $(awk -v i="$(stat -c %s "$file.ggi")" -v f="$(stat -c %s "$plain")" 'BEGIN { printf "%.1f%%", 100 * i / f }') of the plain text"
  hyperfine -N --style none --warmup 3 --runs 30 --export-json "$json" \
    "$extract $file $middle" >/dev/null 2>&1
  echo "one name with the index: $(median "$json" 0), peak $(peak "$extract" "$file" "$middle")"
  hyperfine --style none --warmup 1 --runs 10 --export-json "$json" \
    "$extract -f $data/index-names-10000 $file >/dev/null" \
    "$extract --no-index -f $data/index-names-10000 $file >/dev/null" \
    "$extract -c -f $data/index-names-100 $file >/dev/null" \
    "$extract --no-index -c -f $data/index-names-100 $file >/dev/null" >/dev/null 2>&1
  echo "10,000 names: $(median "$json" 0) with the index, $(median "$json" 1) scanning; peak $(peak "$extract" -f "$data/index-names-10000" "$file")"
  echo "-c, 100 names: $(median "$json" 2) with the index, $(median "$json" 3) scanning; peak $(peak "$extract" -c -f "$data/index-names-100" "$file")"
  for names in 10000 100; do
    flag=""; [ "$names" = 100 ] && flag=-c
    cmp <("$extract" $flag -f "$data/index-names-$names" "$file") \
      <("$extract" --no-index $flag -f "$data/index-names-$names" "$file") ||
      { echo "the index's answer differs from the scan's" >&2; exit 1; }
  done
  rm -f "$json"
done
