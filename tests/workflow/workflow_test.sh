#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the documented Snakemake workflow (the same text as tests/workflow/
# Snakefile) with the built programs on PATH, over a small annotation of
# each common layout (tests/data/workflow/: RefSeq, Ensembl GFF3, Ensembl
# GTF, FlyBase), and checks every table it writes, line for line; then runs
# it again with two of the compressed copies cut short, where every job
# that must read them whole fails rather than pass a damaged file off as
# "not found", and the other genomes' results stay as they were.
#   workflow_test.sh DOC SNAKEFILE PROGRAM_DIR SOURCE_DIR
set -euo pipefail
doc=$1 snakefile=$2 program_dir=$3 source_dir=$4
if ! command -v snakemake >/dev/null || ! command -v bgzip >/dev/null; then
  echo "snakemake or bgzip (Debian's tabix) is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$source_dir/tests/data/workflow

# The documentation shows the workflow that runs here, byte for byte.
awk '/^<!-- workflow -->/ { want = 1; next }
     want && /^```python$/ { copy = 1; next }
     copy && /^```$/ { exit }
     copy { print }' "$doc" >"$work/doc-snakefile"
diff -u "$snakefile" "$work/doc-snakefile"

export PATH="$program_dir:$PATH"
# Snakemake keeps its state in .snakemake/ of the working directory, and a
# cache under XDG_CACHE_HOME: both inside the temporary directory.
export XDG_CACHE_HOME="$work/cache" HOME="$work"
# A directory laid out as the top of the repository, with the Snakefile.
top_of_repository() {
  mkdir -p "$1/tests/data"
  cp -r "$data" "$1/tests/data/"
  cp "$snakefile" "$1/Snakefile"
}

# NAME, a tab and the one gene line of FILE that holds KEY: a record as the
# programs write it, found here without them.
record() {
  awk -F'\t' -v name="$1" -v key="$2" '
    $3 == "gene" && index($9, key) { print name "\t" $0; n++ }
    END { exit n != 1 }' "$data/$3"
}
# Every line of a gene's record: the lines of FILE that hold one of its
# identifiers (the gene's, its transcripts').
lines_of() { grep -E "$2" "$data/$1"; }
# A result file against what it should hold, whole.
expect() {
  diff -u "$2" "$1" || { echo "workflow: $1 is not as expected"; exit 1; }
}

top_of_repository "$work/whole"
(cd "$work/whole" && snakemake --cores 2 --quiet >"$work/log" 2>&1) || { cat "$work/log"; exit 1; }
(
  cd "$work/whole/results"
  # The panels: gffgene-batch in the list's order (HER2 is a synonym of
  # ERBB2 in RefSeq's gene line); gffgene-extract in the file's order.
  expect panel/human_refseq.tsv <(record BRCA1 'ID=gene-BRCA1;' refseq.gff3
    record TP53 'ID=gene-TP53;' refseq.gff3
    record ERBB2 'ID=gene-ERBB2;' refseq.gff3
    record HER2 'ID=gene-ERBB2;' refseq.gff3)
  expect panel/human_ensembl.tsv <(record TP53 'ID=gene:ENSG00000141510;' ensembl.gff3
    record ERBB2 'ID=gene:ENSG00000141736;' ensembl.gff3
    record BRCA1 'ID=gene:ENSG00000012048;' ensembl.gff3)
  expect panel/human_gtf.tsv <(record TP53 'gene_id "ENSG00000141510";' ensembl.gtf
    record ERBB2 'gene_id "ENSG00000141736";' ensembl.gtf
    record BRCA1 'gene_id "ENSG00000012048";' ensembl.gtf)
  expect panel/fly.tsv <(record dpp 'ID=FBgn0000490;' flybase.gff3
    record wg 'ID=FBgn0284084;' flybase.gff3
    record hh 'ID=FBgn0004644;' flybase.gff3)
  # One gene: its line; a name not found: an empty table.
  expect gene/human_refseq/TP53.tsv <(record TP53 'ID=gene-TP53;' refseq.gff3)
  expect gene/human_ensembl/TP53.tsv <(record TP53 'ID=gene:ENSG00000141510;' ensembl.gff3)
  expect gene/human_gtf/TP53.tsv <(record TP53 'gene_id "ENSG00000141510";' ensembl.gtf)
  expect gene/fly/dpp.tsv <(record dpp 'ID=FBgn0000490;' flybase.gff3)
  # A whole record: the gene, its transcripts and their exons and CDS.
  expect record/human_refseq/TP53.gff3 <(lines_of refseq.gff3 'gene=TP53;')
  expect record/human_ensembl/TP53.gff3 <(lines_of ensembl.gff3 'gene:ENSG00000141510;|transcript:ENST00000269305;')
  expect record/human_gtf/TP53.gff3 <(lines_of ensembl.gtf 'gene_id "ENSG00000141510";')
  expect record/fly/dpp.gff3 <(lines_of flybase.gff3 'FBgn0000490[;:]|FBtr008919[67]')
  for genome in human_refseq human_ensembl human_gtf fly; do
    expect "gene/$genome/NOPE.tsv" /dev/null
    expect "record/$genome/NOPE.gff3" /dev/null
  done
  echo "workflow: $(find panel gene record -type f | wc -l) results as expected, on four layouts"
)

# Every genome was indexed once, and every gffgene-extract job was served
# by its index.
for file in refseq.gff3 ensembl.gff3 ensembl.gtf flybase.gff3; do
  [ -s "$work/whole/results/annotations/$file.gz.ggi" ] || { echo "workflow: $file not indexed"; exit 1; }
done
if grep -q 'stale\|scanning the file instead' "$work/log"; then cat "$work/log"; exit 1; fi

# Two compressed copies cut to 600 bytes, as downloads that stopped: one
# that gffgene-batch and gffgene read, one that gffgene-extract reads. Newer
# than their sources, so the workflow takes them as made, and so are the
# indexes of the whole copies beside them, which no longer fit them.
top_of_repository "$work/cut"
mkdir -p "$work/cut/results/annotations"
for file in refseq.gff3 flybase.gff3; do
  bgzip -c "$data/$file" | head -c 600 >"$work/cut/results/annotations/$file.gz"
  cp "$work/whole/results/annotations/$file.gz.ggi" "$work/cut/results/annotations/"
  touch -d '+1 minute' "$work/cut/results/annotations/$file.gz"
  touch -d '+2 minutes' "$work/cut/results/annotations/$file.gz.ggi"
  if gzip -t "$work/cut/results/annotations/$file.gz" 2>/dev/null; then exit 1; fi
done
status=0
(cd "$work/cut" && snakemake --cores 2 --keep-going --quiet >"$work/log" 2>&1) || status=$?
(
  cd "$work/cut/results"
  # It fails, in the jobs over the cut copies, and leaves none of their tables.
  [ "$status" -ne 0 ] || { cat "$work/log"; echo "the workflow passed over a cut file"; exit 1; }
  for rule in panel_refseq gene_refseq panel gene record; do
    grep -q "Error in rule $rule:" "$work/log" || { cat "$work/log"; echo "rule $rule did not fail"; exit 1; }
  done
  grep -q '^gffgene-extract: results/annotations/flybase.gff3.gz: ' "$work/log" || { cat "$work/log"; exit 1; }
  for table in panel/human_refseq.tsv gene/human_refseq/NOPE.tsv record/human_refseq/TP53.gff3 \
               panel/fly.tsv gene/fly/NOPE.tsv record/fly/dpp.gff3; do
    [ ! -e "$table" ] || { echo "workflow: $table was written from a cut file"; exit 1; }
  done
  if grep -q 'Error in rule compress' "$work/log"; then cat "$work/log"; exit 1; fi
  # The other genomes' jobs are not touched by it.
  for genome in human_ensembl human_gtf; do
    diff -r panel/"$genome".tsv "$work/whole/results/panel/$genome.tsv"
    diff -r gene/"$genome" "$work/whole/results/gene/$genome"
    diff -r record/"$genome" "$work/whole/results/record/$genome"
  done
  echo "workflow: fails over the cut copies (status $status), the other genomes' results as expected"
)
