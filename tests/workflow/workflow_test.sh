#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's Snakemake workflow (the same text as tests/workflow/
# Snakefile) with the built programs on PATH, in a temporary copy of the
# examples, and checks what each job wrote; then runs it again over a gzip
# copy cut short, where every job that reads it and finds a name missing
# must fail rather than pass a 255 off as "not found".
#   workflow_test.sh README SNAKEFILE PROGRAM_DIR SOURCE_DIR
set -euo pipefail
readme=$1 snakefile=$2 program_dir=$3 source_dir=$4
if ! command -v snakemake >/dev/null; then
  echo "snakemake is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The README shows the workflow that runs here, byte for byte.
awk '/^<!-- workflow -->/ { want = 1; next }
     want && /^```python$/ { copy = 1; next }
     copy && /^```$/ { exit }
     copy { print }' "$readme" >"$work/readme-snakefile"
diff -u "$snakefile" "$work/readme-snakefile"

export PATH="$program_dir:$PATH"
# Snakemake keeps its state in .snakemake/ of the working directory, and a
# cache under XDG_CACHE_HOME: both inside the temporary directory.
export XDG_CACHE_HOME="$work/cache" HOME="$work"
# A directory laid out as the top of the repository, with the Snakefile.
top_of_repository() {
  mkdir -p "$1/examples"
  cp "$source_dir/examples/example.gff3" "$1/examples/"
  cp "$snakefile" "$1/Snakefile"
}

top_of_repository "$work/whole"
(cd "$work/whole" && snakemake --cores 2 --quiet >"$work/log" 2>&1) || { cat "$work/log"; exit 1; }
(
  cd "$work/whole"
  for genome in plain compressed; do
    [ "$(cut -f 1,4,5 "results/panel/$genome.tsv")" = "$(printf '%s\t%s\t%s\n' \
      BRCA1 gene 43044295 TP53 gene 7661779 ERBB2 gene 39687914 HER2 gene 39687914)" ]
    cmp "results/gene/$genome/TP53.tsv" <(gffgene TP53 examples/example.gff3)
    [ ! -s "results/gene/$genome/NOPE.tsv" ]
  done
  cmp results/panel/plain.tsv <(gffgene-batch results/panel.txt examples/example.gff3 || true)
  echo "workflow: $(ls results/panel results/gene/* | grep -c tsv) results as expected"
)

# The compressed copy cut to 600 bytes, as a download that stopped: newer
# than the example, so the workflow takes it as made.
top_of_repository "$work/cut"
mkdir -p "$work/cut/results"
gzip -c "$source_dir/examples/example.gff3" | head -c 600 >"$work/cut/results/example.gff3.gz"
touch -d '+1 minute' "$work/cut/results/example.gff3.gz"
! gzip -t "$work/cut/results/example.gff3.gz" 2>/dev/null
status=0
(cd "$work/cut" && snakemake --cores 2 --keep-going --quiet >"$work/log" 2>&1) || status=$?
(
  cd "$work/cut"
  # It fails, in the jobs over the cut copy, and leaves none of their tables.
  [ "$status" -ne 0 ] || { cat "$work/log"; echo "the workflow passed over a cut file"; exit 1; }
  grep -q 'Error in rule panel' "$work/log"
  grep -q 'Error in rule gene' "$work/log"
  [ ! -e results/panel/compressed.tsv ] && [ ! -e results/gene/compressed/NOPE.tsv ]
  ! grep -q 'Error in rule compress' "$work/log"
  # The plain genome's jobs are not touched by it.
  cmp results/panel/plain.tsv "$work/whole/results/panel/plain.tsv"
  cmp results/gene/plain/TP53.tsv "$work/whole/results/gene/plain/TP53.tsv"
  echo "workflow: fails over the cut copy (status $status), the plain genome's results as expected"
)
