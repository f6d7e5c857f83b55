#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's Snakemake workflow (the same text as tests/workflow/
# Snakefile) with the built programs on PATH, in a temporary copy of the
# examples, and checks what each job wrote.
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

mkdir -p "$work/examples"
cp "$source_dir/examples/example.gff3" "$work/examples/"
cp "$snakefile" "$work/Snakefile"
export PATH="$program_dir:$PATH"
# Snakemake keeps its state in .snakemake/ of the working directory, and a
# cache under XDG_CACHE_HOME: both inside the temporary directory.
export XDG_CACHE_HOME="$work/cache" HOME="$work"
(cd "$work" && snakemake --cores 2 --quiet >"$work/log" 2>&1) || { cat "$work/log"; exit 1; }

cd "$work"
for genome in plain compressed; do
  [ "$(cut -f 1,4,5 "results/panel/$genome.tsv")" = "$(printf '%s\t%s\t%s\n' \
    BRCA1 gene 43044295 TP53 gene 7661779 ERBB2 gene 39687914 HER2 gene 39687914)" ]
  cmp "results/gene/$genome/TP53.tsv" <(gffgene TP53 examples/example.gff3)
  [ ! -s "results/gene/$genome/NOPE.tsv" ]
  cmp "results/record/$genome/TP53.gff3" <(gffgene-extract --children examples/example.gff3 TP53)
  [ "$(wc -l <"results/record/$genome/TP53.gff3")" -gt 1 ] && [ ! -s "results/record/$genome/NOPE.gff3" ]
done
cmp results/panel/plain.tsv <(gffgene-batch results/panel.txt examples/example.gff3 || true)
echo "workflow: $(ls results/panel results/gene/* results/record/* | grep -c 'tsv\|gff3') results as expected"
