# SPDX-License-Identifier: MIT
# The benchmark's awk peer of gffgene-extract with its default options: the
# names (one a line) first, then the annotation; writes every line of a gene
# type (gene, pseudogene, *_gene) one of whose ID, Name, gene, gene_name,
# gene_id or locus_tag values (a list split at commas) is a name, as read.
# With -v children=1, also every line whose Parent names the ID of a line
# written before it (the benchmark's file lists parents first). No percent
# decoding: the benchmark's file holds no escapes.
#   awk -F'\t' -f extract.awk NAMES FILE
BEGIN {
  split("ID Name gene gene_name gene_id locus_tag", tags, " ")
  for (i in tags) selected[tags[i]] = 1
}
NR == FNR {
  if ($0 != "") wanted[$0] = 1
  next
}
/^#/ { next }
NF >= 9 {
  id = ""
  matched = 0
  descends = 0
  is_gene = $3 == "gene" || $3 == "pseudogene" || $3 ~ /_gene$/
  pieces = split($9, attribute, ";")
  for (i = 1; i <= pieces; i++) {
    item = attribute[i]
    sub(/^ +/, "", item)
    equals = index(item, "=")
    if (equals == 0) continue
    tag = substr(item, 1, equals - 1)
    value = substr(item, equals + 1)
    if (tag == "ID" && id == "") id = value
    if (is_gene && (tag in selected)) {
      count = split(value, element, ",")
      for (j = 1; j <= count; j++) if (element[j] in wanted) matched = 1
    }
    if (children && tag == "Parent") {
      count = split(value, element, ",")
      for (j = 1; j <= count; j++) if (element[j] in record) descends = 1
    }
  }
  if (matched || descends) {
    print
    if (children && id != "") record[id] = 1
  }
}
