# SPDX-License-Identifier: MIT
# lookup and lookup_many against the programs themselves: the same line,
# the same records, on the bundled examples, compressed copies and random
# files where matches and near misses abound.
from __future__ import annotations

import os
import random
import re
import threading
from pathlib import Path

import pytest

import gffgene
from conftest import (EXAMPLE, TEST_DATA, batch_output, bgzf, gzip_bytes, program_lookup,
                      random_gff, records_of)


def example_names() -> list[bytes]:
    """Every value of every attribute of the example, and near misses of them."""
    values = set()
    for token in re.split(rb"[=,;\t\n]", EXAMPLE.read_bytes()):
        if token and len(token) < 40:
            values.add(token)
            values.add(token[:-1])
            values.add(token + b"1")
    return sorted(value for value in values if value)


@pytest.fixture(scope="module")
def example_copies(tmp_path_factory) -> list[Path]:
    folder = tmp_path_factory.mktemp("copies")
    plain = EXAMPLE.read_bytes()
    copies = [EXAMPLE]
    for suffix, data in ((".gz", gzip_bytes(plain)), (".bgz", bgzf(plain))):
        copies.append(folder / ("example.gff3" + suffix))
        copies[-1].write_bytes(data)
    return copies


def test_lookup_gives_gffgenes_line_for_every_name_of_the_examples(example_copies):
    names = example_names()
    # Every name on the plain file; the compressed copies differ only in
    # their reader, so a sample of names covers them.
    sample = random.Random(11).sample(names, 60)
    for path in example_copies:
        for name in names if path == EXAMPLE else sample:
            expected = program_lookup(name, path)
            assert gffgene.lookup(name, path, raw=True) == expected, (path, name)
    # str in, str out: the same line, decoded.
    assert gffgene.lookup("BRCA1", str(EXAMPLE)) == program_lookup(b"BRCA1", EXAMPLE).decode()


@pytest.mark.parametrize("fixture", sorted(p.name for p in TEST_DATA.glob("*.gff3")))
def test_lookup_keeps_the_line_as_read(fixture):
    # A carriage return, a last line without a newline, a zero byte that
    # ends the text, two matches of which the first counts.
    path = TEST_DATA / fixture
    for name in (b"ABC1", b"BRCA1", b"TP53", b"GENE1", b"X"):
        assert gffgene.lookup(name, path, raw=True) == program_lookup(name, path), name


def test_lookup_many_gives_gffgene_batchs_records(example_copies, tmp_path):
    names = example_names()
    rng = random.Random(7)
    for path in example_copies:
        for count in (0, 1, 2, 50, len(names)):
            chosen = rng.sample(names, count) + rng.sample(names, min(count, 3))
            found = gffgene.lookup_many(chosen, path, raw=True)
            status, out = batch_output(chosen, path, tmp_path)
            assert records_of(chosen, found) == out, (path, count)
            assert status == (0 if all(name in found for name in chosen) else 255)
            # Each value is what lookup gives for that name.
            for name in chosen[:10]:
                assert found.get(name) == gffgene.lookup(name, path, raw=True)


def test_random_files_against_both_programs(tmp_path):
    rng = random.Random(1)
    names = [b"AB", b"ABC", b"A,B", b"A;B", b"A=B", b"g", b"ABC1"]
    for round_number in range(60):
        name = rng.choice(names)
        data = random_gff(rng, name, rng.randrange(1, 400))
        path = tmp_path / f"random{round_number}.gff3"
        path.write_bytes(data if round_number % 3 else gzip_bytes(data))
        for asked in (name, name + b"1", name[:1]):
            assert gffgene.lookup(asked, path, raw=True) == program_lookup(asked, path), data
        chosen = [name, name + b"1", name[:1], b"ZZZ", name]
        status, out = batch_output(chosen, path, tmp_path)
        assert records_of(chosen, gffgene.lookup_many(chosen, path, raw=True)) == out, data


def test_names_and_paths_as_str_bytes_and_pathlike(tmp_path):
    line = b"chr1\tx\tgene\t1\t2\t.\t+\t.\tID=g;gene=\xc3\xa9t\xff1;y\n"
    path = tmp_path / "bytes.gff3"
    path.write_bytes(line)
    expected = line.decode("utf-8", "surrogateescape")
    name_str = b"\xc3\xa9t\xff1".decode("utf-8", "surrogateescape")
    for name in (b"\xc3\xa9t\xff1", name_str):
        for where in (path, str(path), os.fsencode(path)):
            assert gffgene.lookup(name, where) == expected
            assert gffgene.lookup(name, where, raw=True) == line
    # Every byte survives the round trip through str.
    assert gffgene.lookup(name_str, path).encode("utf-8", "surrogateescape") == line
    assert gffgene.lookup_many([name_str, b"\xc3\xa9t\xff1", "nope"], path) == {
        name_str: expected, b"\xc3\xa9t\xff1": expected}
    assert gffgene.lookup_many(iter([b"\xc3\xa9t\xff1"]), path, raw=True) == {
        b"\xc3\xa9t\xff1": line}


def test_a_pipe_is_read_as_the_programs_read_it():
    data = EXAMPLE.read_bytes()
    for payload in (data, gzip_bytes(data)):
        read_end, write_end = os.pipe()
        writer = threading.Thread(target=lambda: (os.write(write_end, payload),
                                                  os.close(write_end)))
        writer.start()
        try:
            assert gffgene.lookup("TP53", f"/dev/fd/{read_end}", raw=True) == \
                program_lookup(b"TP53", EXAMPLE)
        finally:
            writer.join()
            os.close(read_end)


def test_not_found_is_none_or_a_missing_key():
    assert gffgene.lookup("NOPE", EXAMPLE) is None
    assert gffgene.lookup("", EXAMPLE, raw=True) == program_lookup(b"", EXAMPLE)
    assert gffgene.lookup_many([], EXAMPLE) == {}
    assert gffgene.lookup_many(["NOPE", "TP5"], EXAMPLE) == {}
    # A zero byte ends every line's text: such a name is never found.
    assert gffgene.lookup_many([b"TP53\0"], EXAMPLE) == {}
    assert gffgene.lookup(b"TP53\0", EXAMPLE) is None
