# SPDX-License-Identifier: MIT
# Another thread flips one byte of a file while the package scans it: every
# call gives the line as the rules take it, naming ABC1, or nothing; never
# the line with the other byte. The line lies where a file held in 2 MiB
# folios is scanned in place (past the first 8 MiB, which are read).
from __future__ import annotations

import mmap
import os
import threading

import gffgene

MIB = 1 << 20
GENE = b"chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"
TARGET = GENE + b"ID=race;gene_synonym=P1,P2,ABC1\n"


def race_file(path):
    other = GENE + b"ID=x;gene=XYZ;gene_synonym=Q1,Q2,XYZ9\n"
    head = other * ((11 * MIB) // len(other))
    tail = other * ((13 * MIB) // len(other))
    path.write_bytes(head + TARGET + tail)
    return len(head) + TARGET.index(b"ABC1") + 3


def put_in_large_folios(path):
    # Dropped and faulted back through a mapping marked MADV_HUGEPAGE:
    # readahead then fills large folios where the filesystem has them.
    with open(path, "rb") as file:
        os.fsync(file.fileno())
        os.posix_fadvise(file.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        with mmap.mmap(file.fileno(), 0, prot=mmap.PROT_READ) as mapping:
            if hasattr(mmap, "MADV_HUGEPAGE"):
                mapping.madvise(mmap.MADV_HUGEPAGE)
            for at in range(0, len(mapping), 4096):
                mapping[at]


def test_a_byte_flipped_under_the_scan_never_gives_a_line_the_rules_refuse(tmp_path):
    path = tmp_path / "race.gff3"
    flip_at = race_file(path)
    put_in_large_folios(path)
    stop = threading.Event()
    fd = os.open(path, os.O_WRONLY)

    def flip():
        while not stop.is_set():
            os.pwrite(fd, b"2", flip_at)
            os.pwrite(fd, b"1", flip_at)

    flipper = threading.Thread(target=flip)
    flipper.start()
    calls = {
        "lookup": lambda: gffgene.lookup("ABC1", path, raw=True),
        "lookup_many": lambda: gffgene.lookup_many(["ABC1"], path, raw=True).get("ABC1"),
        "extract": lambda: [f.line for f in gffgene.extract(path, ["ABC1"], synonyms=True,
                                                               raw=True)],
    }
    try:
        for what, call in calls.items():
            for _ in range(30):
                got = call()
                if what == "extract":
                    assert got in ([], [TARGET]), what
                else:
                    assert got in (None, TARGET), what
    finally:
        stop.set()
        flipper.join()
        os.close(fd)
