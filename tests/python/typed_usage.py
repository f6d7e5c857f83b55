# SPDX-License-Identifier: MIT
# The package's calls as typed code writes them: checked by mypy --strict
# (the types follow raw) and run, so that the types and what comes back agree.
from __future__ import annotations

import pickle
import sys
from typing import Any, assert_type

import gffgene

path = sys.argv[1]

line = gffgene.lookup("BRCA1", path)
assert_type(line, str | None)
assert line is not None and line.split("\t")[2] == "gene"
raw_line = gffgene.lookup(b"BRCA1", path, raw=True)
assert_type(raw_line, bytes | None)
assert raw_line is not None and raw_line.split(b"\t")[2] == b"gene"

found = gffgene.lookup_many(["TP53", "NOPE"], path)
assert_type(found, dict[str, str])
assert sorted(found) == ["TP53"]
raw_found = gffgene.lookup_many([b"TP53"], path, raw=True)
assert all(isinstance(value, bytes) for value in raw_found.values())

feature = gffgene.find(path, "BRCA1")
assert_type(feature, gffgene.Feature[str] | None)
assert feature is not None
assert_type(feature.seqid, str)
assert_type(feature.attributes["ID"], str)
assert_type(feature.attributes.get("Name"), str | None)
assert_type(feature.attributes.get_all("Dbxref"), list[str])
assert_type(feature.start, int | None)
parents: list[str] = [parent.upper() for parent in feature.attributes.get_all("Parent")]
assert parents == [] and feature.attributes.get_all("Dbxref")[0].startswith("GeneID:")
as_dict: dict[str, Any] = feature.to_dict()
assert as_dict["seqid"] == feature.seqid
again: gffgene.Feature[str] = pickle.loads(pickle.dumps(feature))
assert again.to_dict() == as_dict

raw_feature = gffgene.find(path, b"BRCA1", raw=True)
assert_type(raw_feature, gffgene.Feature[bytes] | None)
assert raw_feature is not None and raw_feature.seqid.startswith(b"NC_")

types: list[str] = []
for f in gffgene.extract(path, ["TP53", "BRCA1"], children=True):
    assert_type(f, gffgene.Feature[str])
    types.append(f.type)
    print(f.seqid, f.type, f.start, f.attributes["ID"], f.attributes.get_all("Parent"))
with gffgene.extract(path, [b"TP53"], types=b"gene,mRNA", raw=True) as features:
    for b in features:
        assert_type(b, gffgene.Feature[bytes])
        assert isinstance(b.line, bytes) and isinstance(b.attributes[b"ID"], bytes)

try:
    gffgene.lookup("BRCA1", path + ".missing")
except FileNotFoundError as error:
    print("cannot open:", error.strerror)
except gffgene.ReadError as error:
    print(error.offset, error.found)
assert "mRNA" in types
