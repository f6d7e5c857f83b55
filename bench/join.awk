# SPDX-License-Identifier: MIT
# The benchmark's awk hash join: the names (one a line) first, then GFF3
# lines; writes, for each name in the names' order, the name, a tab and the
# first gene line that names it. A name counts where it stands as a token a
# rule accepts: gene=NAME; (any tag ending in "gene"), or the first, an inner,
# or the line-ending last element of a comma-separated value. That is exact
# for names without "=", ",", ";" or tabs, as all of the benchmark's are.
#   awk -f join.awk NAMES FILE        the join over the whole file
#   FILTER FILE | awk -f join.awk NAMES -   after a prefilter
NR == FNR {
  if ($0 != "") {
    order[++count] = $0
    if (!($0 in wanted)) {
      wanted[$0] = 1
      distinct++
    }
  }
  next
}

function consider(token) {
  if ((token in wanted) && !(token in found)) {
    found[token] = $0
    if (++found_count == distinct) exit
  }
}

index($0, "\tgene\t") {
  pieces = split($0, attribute, ";")
  for (i = 1; i <= pieces; i++) {
    equals = index(attribute[i], "=")
    if (!equals) continue
    value = substr(attribute[i], equals + 1)
    if (index(value, ",")) {
      elements = split(value, element, ",")
      for (e = 1; e < elements; e++) consider(element[e])
      if (i == pieces) consider(element[elements])
    } else if (i < pieces && substr(attribute[i], 1, equals - 1) ~ /gene$/) {
      consider(value)
    }
  }
}

END {
  for (i = 1; i <= count; i++) if (order[i] in found) print order[i] "\t" found[order[i]]
}
