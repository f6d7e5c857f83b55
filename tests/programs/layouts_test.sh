#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What gffgene finds in each common annotation layout, as the table of
# docs/layouts.md says: a small file of each layout (one gene, its transcript and
# an exon, in that layout's own words) and the names a user would try.
#   layouts_test.sh PROGRAM_DIR LAYOUTS_DIR
set -euo pipefail
layouts=$2
# A cross build's program runs under its emulator.
read -ra program <<<"${GFFGENE_TEST_WRAPPER:-} $1/gffgene"
failed=0

# file          name                  status  why
cases='
refseq.gff3     TP53                  0       gene=NAME;
refseq.gff3     LFS1                  0       an inner element of gene_synonym
refseq.gff3     TRP53                 0       the last synonym, which ends the line
refseq.gff3     GeneID:7157           0       the first element of Dbxref
refseq.gff3     MIM:191170            255     the last element of a list that ;Name= follows
refseq.gff3     NM_000546.6           255     a transcript, not on the gene line
ensembl.gff3    TP53                  255     Name=NAME;
ensembl.gff3    ENSG00000141510       255     ID=gene:ID; and gene_id=ID;
gencode.gff3    TP53                  255     gene_name=NAME;
gencode.gff3    ENSG00000141510.18    255     ID=ID; and gene_id=ID;
flybase.gff3    dpp                   255     Name=NAME;
flybase.gff3    FBgn0000490           255     ID=ID;
flybase.gff3    FBgn0000491           0       the first element of Alias
flybase.gff3    BG:DS01562.1          0       an inner element of Alias
flybase.gff3    CG9885                255     the last element of Alias, which ;Ontology_term= follows
itag.gff3       Solyc01g005000.3      255     ID=gene:NAME; and Name=NAME;
itag.gff3       Solyc01g005000        255     Alias=NAME;
ensembl.gtf     TP53                  255     gene_name "NAME";
ensembl.gtf     ENSG00000141510       255     gene_id "ID";
'

while read -r file name want why; do
  [ -n "$file" ] || continue
  status=0
  out=$("${program[@]}" "$name" "$layouts/$file") || status=$?
  # A record found is that file's gene line, whole.
  if [ "$status" -eq 0 ]; then
    line=$(grep -P '^[^\t]*\t[^\t]*\tgene\t' "$layouts/$file")
    [ "$out" = "$name	$line" ] || status="0 with the wrong record"
  fi
  if [ "$status" != "$want" ]; then
    echo "$file $name: status $status, want $want ($why)"
    failed=1
  fi
done <<<"$cases"
[ "$failed" -eq 0 ] && echo "layouts: every case as docs/layouts.md says"
