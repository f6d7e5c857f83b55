# SPDX-License-Identifier: MIT
# The package as a user meets it: its reference, its types, its version,
# and memory that stays flat over many calls.
from __future__ import annotations

import gc
import os
import pydoc
from pathlib import Path

import pytest

import gffgene
from conftest import EXAMPLE, gzip_bytes


def test_help_reads_as_a_reference():
    text = pydoc.render_doc(gffgene, renderer=pydoc.plaintext)
    for expected in ("lookup(name, path, *, raw=False)", "lookup_many(names, path, *, raw=False)",
                     "extract(path, names, *, attributes=None", "class Feature",
                     "class ReadError", "class DamagedInputError", "surrogateescape",
                     "FileNotFoundError", "KeyboardInterrupt"):
        assert expected in text, expected
    assert gffgene.lookup.__doc__.startswith("lookup(name, path, *, raw=False)")


def test_types_and_version_ship_with_the_package():
    folder = Path(gffgene.__file__).parent
    assert (folder / "py.typed").exists()
    assert (folder / "_gffgene.pyi").exists()
    version = os.environ.get("GFFGENE_PROJECT_VERSION")
    if version:
        assert gffgene.__version__ == version
    assert sorted(gffgene.__all__) == sorted(name for name in dir(gffgene)
                                             if not name.startswith("_") and
                                             name in gffgene.__all__)


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers' allocator keeps freed memory aside")
def test_memory_does_not_grow_over_ten_thousand_calls(tmp_path):
    damaged = tmp_path / "damaged.gz"
    damaged.write_bytes(gzip_bytes(EXAMPLE.read_bytes())[:-3])
    missing = tmp_path / "missing"

    def calls():
        gffgene.lookup("TP53", EXAMPLE)
        gffgene.lookup(b"NOPE", EXAMPLE, raw=True)
        gffgene.lookup_many(["BRCA1", "TP53", "NOPE"], EXAMPLE)
        for path in (missing, damaged):
            try:
                gffgene.lookup("NOPE", path)
            except OSError:
                pass

    for _ in range(1000):
        calls()
    gc.collect()
    before = resident_bytes()
    for _ in range(10_000):
        calls()
    gc.collect()
    # A line, a name or an exception kept per call would be megabytes.
    assert resident_bytes() - before < 1 << 20
