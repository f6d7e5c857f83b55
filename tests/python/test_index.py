# SPDX-License-Identifier: MIT
# gffgene.index() writes the name index beside a file; extract() and find()
# then answer from it with what a scan gives, say a stale index as a
# RuntimeWarning and scan, and read nothing from it with use_index=False.
from __future__ import annotations

import gzip
import os
import shutil
import subprocess
import sys
import warnings

import pytest

import gffgene
from conftest import EXAMPLE, bgzf, preload, tool

ENSEMBL = EXAMPLE.parent / "ensembl_style.gff3"
GTF = EXAMPLE.parent / "example.gtf"


def features(path, names, **options):
    return [(f.line, f.records) for f in gffgene.extract(path, names, raw=True, **options)]


@pytest.mark.parametrize("source", [ENSEMBL, GTF])
def test_an_indexed_file_gives_what_a_scan_gives(tmp_path, source):
    path = tmp_path / source.name
    shutil.copy(source, path)
    assert gffgene.index(path) == str(path) + ".ggi"
    assert os.path.exists(str(path) + ".ggi")
    cases = [
        (["TP53"], {}),
        (["TP53", "NOPE", "WRAP53"], {"first": True}),
        (["tp53"], {"ignore_case": True}),
        (["TP53"], {"children": True}),
        (["TP53"], {"types": "any", "children": True}),
        (["TP53"], {"attributes": "ID,Name,gene_name"}),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a served lookup says nothing
        for names, options in cases:
            assert features(path, names, **options) == \
                features(path, names, use_index=False, **options), (names, options)
        found = gffgene.find(path, "TP53")
        assert found is not None
        assert found.to_dict() == gffgene.find(path, "TP53", use_index=False).to_dict()


def test_a_stale_index_is_a_warning_and_a_scan(tmp_path):
    path = tmp_path / "genes.gff3"
    shutil.copy(ENSEMBL, path)
    gffgene.index(path)
    with open(path, "ab") as file:
        file.write(b"#\n")
    with pytest.warns(RuntimeWarning, match="stale"):
        stale = features(path, ["TP53"], children=True)
    assert stale == features(path, ["TP53"], children=True, use_index=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert features(path, ["TP53"], use_index=False)


INDEX_ANSWERS = """
import gffgene, os, sys
os.environ["GFFGENE_FAIL_READ_AFTER"] = "0"
try:
    print(len(list(gffgene.extract(sys.argv[1], ["TP53"], use_index=sys.argv[2] == "1"))))
except gffgene.ReadError as error:
    print(type(error).__name__)
"""


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers' runtime must come first among preloads")
def test_the_index_is_what_answers(tmp_path):
    # A BGZF file is scanned with read() and looked up with pread: with
    # every read() of the input failing, only the index can answer.
    path = tmp_path / "genes.gff3.gz"
    path.write_bytes(bgzf(ENSEMBL.read_bytes()))
    gffgene.index(path)
    environment = {"LD_PRELOAD": preload(tool("GFFGENE_READ_FAULT_SHIM"))}
    answers = []
    for use_index in ("1", "0"):
        run = subprocess.run([sys.executable, "-c", INDEX_ANSWERS, str(path), use_index],
                             capture_output=True, env={**os.environ, **environment}, timeout=60)
        answers.append(run.stdout.decode().strip())
    assert answers == ["1", "ReadError"]


def test_what_cannot_be_indexed_says_why(tmp_path):
    plain_gzip = tmp_path / "genes.gff3.gz"
    plain_gzip.write_bytes(gzip.compress(ENSEMBL.read_bytes(), mtime=0))
    with pytest.raises(gffgene.ReadError, match="bgzip"):
        gffgene.index(plain_gzip)
    assert not os.path.exists(str(plain_gzip) + ".ggi")
    with pytest.raises(FileNotFoundError):
        gffgene.index(tmp_path / "missing.gff3")
