#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The name index on the generated annotation, plain and as a BGZF copy, in
# both page-cache shapes: bench.py's index group (see its --help), which
# builds the index against the extractor's full scan, looks names up with
# it and with --no-index, and draws bench/index.svg.
#   bench/index_bench.sh [BUILD_DIR] [SIZE_BYTES] [DATA_DIR] [bench.py options...]
# Data files are made once in DATA_DIR and reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
size=${2:-2147483648}
data=${3:-/var/tmp/gffgene-bench}
shift $(($# < 3 ? $# : 3))
exec /usr/bin/python3 "$here/bench.py" --cases index --build "$build" --size "$size" \
  --data "$data" "$@"
