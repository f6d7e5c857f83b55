# SPDX-License-Identifier: MIT
# extract against gffgene-extract itself: the same lines in the same order,
# the same records, for every option, on the example, a GTF file, compressed
# copies and random files; the parsed columns and attributes; its failures,
# its early end and Ctrl-C.
from __future__ import annotations

import itertools
import os
import random
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import gffgene
from conftest import EXAMPLE, bgzf, gzip_bytes, preload, run_python, tool

GTF = (b'chr1\tsrc\tgene\t11\t99\t.\t+\t.\tgene_id "G1"; gene_name "Alpha"; tag "a"; tag "b";\n'
       b'chr1\tsrc\ttranscript\t11\t99\t.\t+\t.\tgene_id "G1"; transcript_id "T1";\n'
       b'chr1\tsrc\texon\t11\t40\t.\t+\t.\tgene_id "G1"; transcript_id "T1"; exon_number "1";\n'
       b'# a comment\n'
       b'chr2\tsrc\tgene\t5\t50\t.\t-\t.\tgene_id "G2"; gene_name "Beta";\n'
       b'chr2\tsrc\ttranscript\t5\t50\t.\t-\t.\tgene_id "G2"; transcript_id "T2";\n'
       b'chr2\tsrc\tCDS\t5\t20\t.\t-\t0\tgene_id "G2"; transcript_id "T2";')


def program() -> str:
    return tool("GFFGENE_BIN_DIR") + "/gffgene-extract"


def program_arguments(options: dict) -> list[str]:
    arguments = []
    for tag in options.get("attributes") or []:
        arguments += ["-a", tag]
    for kind in options.get("types") or []:
        arguments += ["-t", kind]
    for flag, option in (("ignore_case", "-i"), ("first", "--first"), ("children", "-c"),
                         ("synonyms", "--synonyms")):
        if options.get(flag):
            arguments.append(option)
    return arguments


def run_program(path, names: list[str], options: dict, output: str = "gff"):
    return subprocess.run([program(), *program_arguments(options), "-o", output, "--", str(path),
                           *names], capture_output=True)


def assert_same_as_program(path, names: list[str], options: dict):
    features = list(gffgene.extract(path, names, raw=True, **options))
    run = run_program(path, names, options)
    assert run.returncode in (0, 1), run.stderr
    assert b"".join(f.line for f in features) == run.stdout, (path, names, options)
    matched = {name for f in features for name in f.matched}
    assert run.returncode == (0 if all(name in matched for name in names) else 1)
    records = run_program(path, names, options, "record").stdout
    expected = b""
    for f in features:
        for name in f.records:
            expected += name.encode() + b"\t" + f.line
            if len(f.records) > 1 and not f.line.endswith(b"\n"):
                expected += b"\n"
    assert expected == records, (path, names, options)


OPTION_SETS = [
    {},
    {"children": True},
    {"first": True},
    {"first": True, "children": True},
    {"ignore_case": True},
    {"synonyms": True},
    {"types": ["any"]},
    {"types": ["mRNA", "exon"], "attributes": ["Parent", "gene"]},
    {"attributes": ["Dbxref"], "children": True},
]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> list[Path]:
    folder = tmp_path_factory.mktemp("extract")
    paths = [EXAMPLE]
    for name, data in (("example.gff3.gz", gzip_bytes(EXAMPLE.read_bytes())),
                       ("example.gff3.bgz", bgzf(EXAMPLE.read_bytes())),
                       ("genes.gtf", GTF), ("genes.gtf.gz", gzip_bytes(GTF))):
        paths.append(folder / name)
        paths[-1].write_bytes(data)
    return paths


def test_every_option_gives_gffgene_extracts_lines_and_records(inputs):
    name_sets = [["TP53", "BRCA1"], ["brca1", "HER2", "NOPE"], ["GeneID:672"], ["G1", "Beta"],
                 ["T2", "alpha", "ERBB2"]]
    for path, names, options in itertools.product(inputs, name_sets, OPTION_SETS):
        assert_same_as_program(path, names, options)


def random_annotation(rng: random.Random) -> bytes:
    tags = ["ID", "Name", "Parent", "gene", "gene_id", "transcript_id", "Alias", "Note"]
    values = ["A", "B", "a", "A,B", "A%2CB", "B%3B", "A1", ""]
    lines = []
    for _ in range(rng.randrange(1, 40)):
        kind = rng.choice(["gene", "mRNA", "exon", "pseudogene", "x_gene", "CDS"])
        if rng.random() < 0.5:
            attributes = ";".join(f"{rng.choice(tags)}={rng.choice(values)}"
                                  for _ in range(rng.randrange(0, 4)))
        else:
            attributes = " ".join(f'{rng.choice(tags)} "{rng.choice(values)}";'
                                  for _ in range(rng.randrange(0, 4)))
        columns = ["c", "s", kind, str(rng.randrange(1, 9)), rng.choice(["9", "x"]), ".",
                   rng.choice("+-."), ".", attributes]
        lines.append("\t".join(columns[: rng.choice([9, 9, 9, 8])]))
    text = "\n".join(lines) + rng.choice(["", "\n", "\r\n"])
    return text.encode()


def test_random_files_against_the_program(tmp_path):
    rng = random.Random(3)
    for round_number in range(40):
        data = random_annotation(rng)
        path = tmp_path / f"random{round_number}.gff"
        path.write_bytes(data)
        names = rng.sample(["A", "B", "a", "A1", "A,B", "B;"], 2)
        assert_same_as_program(path, names, rng.choice(OPTION_SETS))


def test_columns_and_attributes_are_parsed(tmp_path):
    path = tmp_path / "parsed.gff3"
    path.write_bytes(b"c1\ts\tgene\t10\tx\t0.5\t-\t.\t"
                     b"ID=g1;Note=a%3Bb%2Cc,d;Dbxref=A:1,B:2;gene=\xffX\r\n")
    (feature,) = gffgene.extract(path, ["g1"])
    assert (feature.seqid, feature.source, feature.type, feature.start, feature.end,
            feature.score, feature.strand, feature.phase) == (
                "c1", "s", "gene", 10, None, "0.5", "-", ".")
    assert feature.attributes == {"ID": "g1", "Note": ["a;b,c", "d"], "Dbxref": ["A:1", "B:2"],
                                  "gene": b"\xffX".decode("utf-8", "surrogateescape")}
    assert feature.line.encode("utf-8", "surrogateescape") == path.read_bytes()
    assert (feature.offset, feature.matched, feature.records) == (0, ("g1",), ("g1",))
    (raw,) = gffgene.extract(path, [b"g1"], raw=True)
    assert raw.attributes[b"gene"] == b"\xffX" and raw.matched == (b"g1",)
    gtf = tmp_path / "genes.gtf"
    gtf.write_bytes(GTF)
    (gene,) = gffgene.extract(gtf, ["Alpha"])
    assert gene.attributes == {"gene_id": "G1", "gene_name": "Alpha", "tag": ["a", "b"]}
    assert "Feature(seqid='chr1', type='gene', start=11, end=99" in repr(gene)


def test_bad_arguments_and_open_failures_raise_at_the_call(tmp_path):
    for bad in ({"names": []}, {"names": [""]}, {"names": ["A"], "attributes": [""]},
                {"names": ["A"], "types": [""]}):
        with pytest.raises(ValueError):
            gffgene.extract(EXAMPLE, **bad)
    with pytest.raises(TypeError):
        gffgene.extract(EXAMPLE, "TP53")
    with pytest.raises(FileNotFoundError):
        gffgene.extract(tmp_path / "missing", ["A"])
    # A single str is one type or tag.
    assert [f.type for f in gffgene.extract(EXAMPLE, ["TP53"], types="mRNA",
                                            attributes="gene")] == ["mRNA"]


def test_failures_part_way_raise_after_the_features_before_them(tmp_path):
    plain = EXAMPLE.read_bytes()
    damaged = tmp_path / "damaged.gz"
    first = gzip_bytes(plain)
    damaged.write_bytes(first + gzip_bytes(plain)[:-4])
    got = []
    with pytest.raises(gffgene.DamagedInputError) as error:
        for feature in gffgene.extract(damaged, ["TP53"]):
            got.append(feature.type)
    assert got == ["gene"]  # the first member's; the second's is never trusted whole
    assert error.value.offset is not None
    shim = tool("GFFGENE_READ_FAULT_SHIM")
    compressed = tmp_path / "input.gz"
    compressed.write_bytes(gzip_bytes(plain * 200))
    code = (f"import gffgene, os\nos.environ['GFFGENE_FAIL_READ_AFTER'] = '3000'\n"
            f"try:\n    n = sum(1 for _ in gffgene.extract({str(compressed)!r}, ['TP53']))\n"
            f"except gffgene.ReadError as e:\n    print(type(e).__name__, e.errno)\n")
    run = run_python(code, {"LD_PRELOAD": preload(shim)})
    assert run.stdout == b"ReadError 5\n", run.stderr


def test_children_before_their_parent_need_a_file_not_a_pipe(tmp_path):
    data = (b"c\ts\tmRNA\t1\t9\t.\t+\t.\tID=m1;Parent=g1\n"
            b"c\ts\tgene\t1\t9\t.\t+\t.\tID=g1;Name=A\n")
    path = tmp_path / "late_parent.gff3"
    path.write_bytes(data)
    assert [f.type for f in gffgene.extract(path, ["A"], children=True)] == ["mRNA", "gene"]
    read_end, write_end = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(write_end, data), os.close(write_end)))
    writer.start()
    try:
        with pytest.raises(ValueError, match="regular file"):
            list(gffgene.extract(f"/dev/fd/{read_end}", ["A"], children=True))
    finally:
        writer.join()
        os.close(read_end)


def test_an_iterator_closed_or_dropped_stops_its_scan(tmp_path):
    big = tmp_path / "big.gff3"
    big.write_bytes(EXAMPLE.read_bytes() * 2000)
    features = gffgene.extract(big, ["TP53"], types="any")
    assert next(features).type == "gene"
    features.close()
    assert list(features) == []
    with gffgene.extract(big, ["TP53"], types="any") as features:
        assert next(features).type == "gene"
    for _ in range(50):
        next(gffgene.extract(big, ["TP53"], types="any"))  # dropped at once


def test_threads_extract_at_once(inputs):
    expected = [[f.line for f in gffgene.extract(path, ["TP53", "G1"], children=True)]
                for path in inputs]
    results = [None] * len(inputs)

    def work(index):
        results[index] = [f.line for f in gffgene.extract(inputs[index], ["TP53", "G1"],
                                                          children=True)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected


def test_ctrl_c_ends_an_extraction_of_an_endless_pipe():
    code = ("import gffgene, sys\nprint('scanning', flush=True)\ntry:\n"
            "    for f in gffgene.extract('/dev/stdin', ['BRCA1']):\n        pass\n"
            "except KeyboardInterrupt:\n    print('interrupted', flush=True)\n    sys.exit(3)\n")
    endless = subprocess.Popen(["yes", "chr1\tx\tgene\t1\t2\t.\t+\t.\tID=a;gene=OTHER;x=y"],
                               stdout=subprocess.PIPE)
    child = subprocess.Popen([sys.executable, "-c", code], stdin=endless.stdout,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    endless.stdout.close()
    try:
        assert child.stdout.readline() == b"scanning\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
    finally:
        child.kill()
        endless.kill()
        endless.wait()
    assert (child.returncode, out) == (3, b"interrupted\n"), err


def test_a_closed_iterator_stops_reading_an_endless_pipe():
    # The scanning thread finds nothing to hand out, so only the end of its
    # input can stop it: it must end soon after the close, not read on.
    def threads() -> int:
        return len(os.listdir("/proc/self/task"))

    endless = subprocess.Popen(["yes", "chr1\tx\tgene\t1\t2\t.\t+\t.\tID=a;gene=OTHER;x=y"],
                               stdout=subprocess.PIPE)
    try:
        before = threads()
        features = gffgene.extract(f"/dev/fd/{endless.stdout.fileno()}", ["BRCA1"])
        time.sleep(0.1)
        assert threads() == before + 1
        features.close()
        for _ in range(500):
            if threads() == before:
                break
            time.sleep(0.01)
        assert threads() == before
    finally:
        endless.kill()
        endless.wait()
