# SPDX-License-Identifier: MIT
# extract against gffgene-extract itself: the same lines in the same order,
# the same records, for every option, on the example, a GTF file, compressed
# copies and random files; the parsed columns and attributes; its failures,
# its early end and Ctrl-C.
from __future__ import annotations

import errno
import itertools
import json
import os
import pickle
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
    assert feature.attributes.to_dict() == {
        "ID": ["g1"], "Note": ["a;b,c", "d"], "Dbxref": ["A:1", "B:2"],
        "gene": [b"\xffX".decode("utf-8", "surrogateescape")]}
    assert feature.line.encode("utf-8", "surrogateescape") == path.read_bytes()
    assert (feature.offset, feature.matched, feature.records) == (0, ("g1",), ("g1",))
    (raw,) = gffgene.extract(path, [b"g1"], raw=True)
    assert raw.attributes[b"gene"] == b"\xffX" and raw.matched == (b"g1",)
    assert raw.attributes.get_all(b"Note") == [b"a;b,c", b"d"]
    gtf = tmp_path / "genes.gtf"
    gtf.write_bytes(GTF)
    (gene,) = gffgene.extract(gtf, ["Alpha"])
    assert gene.attributes.to_dict() == {"gene_id": ["G1"], "gene_name": ["Alpha"],
                                         "tag": ["a", "b"]}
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
    # Both members' genes: a member that streams hands out its lines as they
    # are inflated, whatever the reads; only its last line waits for the
    # trailer, which is cut short here.
    assert got == ["gene", "gene"]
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
        with pytest.raises(gffgene.ChildBeforeParentError, match="regular file") as error:
            list(gffgene.extract(f"/dev/fd/{read_end}", ["A"], children=True))
        # The package's own input fault, and the ValueError it was before.
        assert isinstance(error.value, gffgene.ReadError)
        assert isinstance(error.value, ValueError)
        assert error.value.filename == f"/dev/fd/{read_end}" and error.value.errno is None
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
        # Soon, not at once: the thread ends at its next block. A loaded
        # machine may take a while to run it, so only a generous bound.
        deadline = time.monotonic() + 60
        while threads() != before and time.monotonic() < deadline:
            time.sleep(0.01)
        assert threads() == before
    finally:
        endless.kill()
        endless.wait()


ONE_SHAPE = (b"c\ts\tgene\t1\t90\t.\t+\t.\tID=g1;Name=A;Dbxref=GeneID:1\n"
             b"c\ts\tmRNA\t1\t90\t.\t+\t.\tID=m1;Parent=g1;Dbxref=GeneID:1,HGNC:2\n"
             b"c\ts\tmRNA\t1\t90\t.\t+\t.\tID=m2;Parent=g1,g2\n"
             b"c\ts\tgene\t1\t90\t.\t+\t.\tID=g2;Name=B;Note=x%2Cy\n"
             b'c\ts\tgene\t1\t90\t.\t+\t.\tgene_id "G3"; tag "a"; gene_name "C"; tag "b"; '
             b'note "n"; tag "c";\n')


def test_attributes_have_one_shape_on_every_line(tmp_path):
    path = tmp_path / "shapes.gff3"
    path.write_bytes(ONE_SHAPE)
    features = list(gffgene.extract(path, ["A", "B", "C"], children=True))
    assert [f.attributes["ID"] for f in features[:4]] == ["g1", "m1", "m2", "g2"]
    # A tag gives its first value as [tag] and its values as a list from
    # get_all, whether the line holds one value or several.
    expected = [
        ("Dbxref", "GeneID:1", ["GeneID:1"]),
        ("Dbxref", "GeneID:1", ["GeneID:1", "HGNC:2"]),
        ("Parent", "g1", ["g1", "g2"]),
        ("Note", "x,y", ["x,y"]),
        # A repeated GTF tag with other tags between its copies keeps every value.
        ("tag", "a", ["a", "b", "c"]),
    ]
    for feature, (tag, first, every) in zip(features, expected, strict=True):
        assert feature.attributes[tag] == first and feature.attributes.get(tag) == first
        assert feature.attributes.get_all(tag) == every
        assert feature.attributes.get_all("absent") == [] and "absent" not in feature.attributes
        assert feature.attributes.get("absent") is None
        assert all(type(feature.attributes[key]) is str for key in feature.attributes)
        with pytest.raises(KeyError):
            feature.attributes["absent"]
    assert list(features[4].attributes) == ["gene_id", "tag", "gene_name", "note"]
    assert features[4].attributes.to_dict() == {"gene_id": ["G3"], "tag": ["a", "b", "c"],
                                                "gene_name": ["C"], "note": ["n"]}
    # Every value, from the line's own parse, as the program reads it.
    (raw,) = gffgene.extract(path, [b"C"], raw=True)
    assert raw.attributes.get_all(b"tag") == [b"a", b"b", b"c"]
    assert raw.attributes == gffgene.Attributes({b"gene_id": [b"G3"], b"tag": [b"a", b"b", b"c"],
                                                 b"gene_name": [b"C"], b"note": [b"n"]})
    assert raw.attributes != gffgene.Attributes({b"gene_id": [b"G3"], b"tag": [b"a"],
                                                 b"gene_name": [b"C"], b"note": [b"n"]})
    # Against the mapping of first values, as any Mapping compares.
    assert features[3].attributes == {"ID": "g2", "Name": "B", "Note": "x,y"}


def test_features_pickle_and_give_a_dict(tmp_path):
    path = tmp_path / "shapes.gff3"
    path.write_bytes(ONE_SHAPE)
    for raw in (False, True):
        names = [b"A", b"C"] if raw else ["A", "C"]
        features = list(gffgene.extract(path, names, children=True, raw=raw))
        assert len(features) == 4
        for feature in features:
            again = pickle.loads(pickle.dumps(feature))
            assert type(again) is gffgene.Feature
            assert again.to_dict() == feature.to_dict()
            assert again.attributes == feature.attributes
            assert type(again.attributes) is gffgene.Attributes
            assert repr(again) == repr(feature)
    (gene, mrna, *_) = gffgene.extract(path, ["A"], children=True)
    assert mrna.to_dict() == {
        "seqid": "c", "source": "s", "type": "mRNA", "start": 1, "end": 90, "score": ".",
        "strand": "+", "phase": ".",
        "attributes": {"ID": ["m1"], "Parent": ["g1"], "Dbxref": ["GeneID:1", "HGNC:2"]},
        "line": ONE_SHAPE.splitlines(keepends=True)[1].decode(), "offset": len(gene.line),
        "matched": (), "records": ("A",)}
    # A dict of plain values: JSON takes it as it is.
    assert json.loads(json.dumps(mrna.to_dict()))["attributes"]["Dbxref"] == ["GeneID:1", "HGNC:2"]
    assert gffgene.Feature[str] is not None and gffgene.Attributes[bytes] is not None


def test_attributes_and_types_take_comma_lists_as_the_program_does(tmp_path):
    path = tmp_path / "shapes.gff3"
    path.write_bytes(ONE_SHAPE)
    cases = [
        # (types, attributes, the same as gffgene-extract's -t, -a)
        ("gene,mRNA", "Name,Parent", ["-t", "gene,mRNA", "-a", "Name,Parent"]),
        (["gene,mRNA"], ["Name", "Parent,ID"], ["-t", "gene,mRNA", "-a", "Name", "-a", "Parent,ID"]),
        ("mRNA", "Parent", ["-t", "mRNA", "-a", "Parent"]),
        (b"mRNA", b"Parent", ["-t", "mRNA", "-a", "Parent"]),
        (b"mRNA,gene", [b"Name,Parent"], ["-t", "mRNA,gene", "-a", "Name,Parent"]),
        ("any", "ID,Parent", ["-t", "any", "-a", "ID,Parent"]),
    ]
    for types, attributes, arguments in cases:
        for raw in (False, True):
            lines = [f.line for f in gffgene.extract(path, ["g1", "A"], types=types,
                                                     attributes=attributes, raw=True)]
            run = subprocess.run([program(), *arguments, "--", str(path), "g1", "A"],
                                 capture_output=True)
            assert b"".join(lines) == run.stdout and len(lines) >= 2, (types, attributes)
            (first,) = gffgene.extract(path, ["g1"], types=types, attributes=attributes,
                                       first=True, raw=raw)
            got = gffgene.find(path, "g1", types=types, attributes=attributes, raw=raw)
            assert got is not None and got.line == first.line and first.line in (
                line if raw else line.decode() for line in lines)
    # An empty piece of a list is an empty name, as the program says.
    for bad in ({"types": "gene,"}, {"attributes": ",Name"}, {"attributes": [b"ID,,Name"]}):
        with pytest.raises(ValueError, match="empty"):
            gffgene.extract(path, ["A"], **bad)


FIND_LAYOUTS = [
    # (what, file, name, options, the type and ID (or gene_id) found)
    ("RefSeq gene=", EXAMPLE, "BRCA1", {}, ("gene", "gene-BRCA1")),
    ("RefSeq GeneID in Dbxref", EXAMPLE, "GeneID:672", {"attributes": "Dbxref"},
     ("gene", "gene-BRCA1")),
    ("Ensembl Name", "ensembl", "TP53", {}, ("gene", "gene:ENSG00000141510")),
    ("Ensembl ID", "ensembl", "gene:ENSG00000141510", {}, ("gene", "gene:ENSG00000141510")),
    ("FlyBase Name", "flybase", "spen", {}, ("gene", "FBgn0016977")),
    ("FlyBase Alias", "flybase", "split ends", {"synonyms": True}, ("gene", "FBgn0016977")),
    ("FlyBase case", "flybase", "SPEN", {"ignore_case": True}, ("gene", "FBgn0016977")),
    ("GTF gene_name", "gtf", "Beta", {}, ("gene", "G2")),
    ("GTF transcript", "gtf", "T2", {"types": "transcript", "attributes": "transcript_id"},
     ("transcript", "G2")),
    ("absent", "flybase", "NOPE", {}, None),
    ("only an Alias", "flybase", "split ends", {}, None),
]


def test_find_gives_the_first_feature_on_every_layout(tmp_path):
    files = {
        "ensembl": b"1\tensembl\tchromosome\t1\t9\t.\t.\t.\tID=chromosome:1\n"
                   b"17\tensembl_havana\tgene\t7661779\t7687538\t.\t-\t.\t"
                   b"ID=gene:ENSG00000141510;Name=TP53;biotype=protein_coding\n"
                   b"17\tensembl_havana\tmRNA\t7661779\t7687538\t.\t-\t.\t"
                   b"ID=transcript:ENST00000269305;Parent=gene:ENSG00000141510;Name=TP53-201\n",
        "flybase": b"2L\tFlyBase\tgene\t100\t900\t.\t+\t.\t"
                   b"ID=FBgn0016977;Name=spen;Alias=split ends,SHARP\n"
                   b"2L\tFlyBase\tgene\t950\t990\t.\t+\t.\tID=FBgn0000002;Name=spen\n",
        "gtf": GTF,
    }
    for why, source, name, options, expected in FIND_LAYOUTS:
        if isinstance(source, str):
            path = tmp_path / source
            path.write_bytes(files[source])
        else:
            path = source
        found = gffgene.find(path, name, **options)
        first = next(iter(gffgene.extract(path, [name], first=True, **options)), None)
        if expected is None:
            assert found is None and first is None, why
            continue
        assert found is not None and first is not None, why
        assert found.to_dict() == first.to_dict(), why
        key = "gene_id" if "gene_id" in found.attributes else "ID"
        assert (found.type, found.attributes[key]) == expected, why
        assert found.matched == (name,), why
        raw = gffgene.find(path, name.encode(), raw=True, **options)
        assert raw is not None and raw.line == found.line.encode(), why


def test_find_returns_as_soon_as_the_feature_is_found():
    # The line comes first, then the pipe stays open and silent: find must
    # give the feature without waiting for an end that never comes.
    code = ("import gffgene, os, sys\n"
            "r, w = os.pipe()\n"
            f"os.write(w, {EXAMPLE.read_bytes()[:4096]!r})\n"
            "f = gffgene.find(f'/dev/fd/{r}', 'BRCA1')\n"
            "print(f.type, f.attributes['ID'])\n")
    try:
        run = run_python(code, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("find waited for the end of a pipe after its feature")
    assert run.stdout == b"gene gene-BRCA1\n", run.stderr


SWAPPED = [
    # (the call, the exception, what its message says)
    (lambda: gffgene.lookup(str(EXAMPLE), "TP53"), FileNotFoundError,
     "lookup(name, path) takes the name first"),
    (lambda: gffgene.lookup(EXAMPLE, "TP53"), TypeError, "lookup(name, path) takes the name first"),
    (lambda: gffgene.lookup_many(str(EXAMPLE), ["TP53"]), TypeError,
     "lookup_many(names, path) takes the names first"),
    (lambda: gffgene.lookup_many(EXAMPLE, ["TP53"]), TypeError,
     "lookup_many(names, path) takes the names first"),
    (lambda: gffgene.extract(["TP53"], EXAMPLE), TypeError, "extract(path, names) takes the path first"),
    (lambda: gffgene.extract("TP53", str(EXAMPLE)), TypeError,
     "extract(path, names) takes the path first"),
    (lambda: gffgene.find("TP53", str(EXAMPLE)), FileNotFoundError,
     "find(path, name) takes the path first"),
    (lambda: gffgene.find("TP53", EXAMPLE), TypeError, "find(path, name) takes the path first"),
    # Not swapped: the plain messages.
    (lambda: gffgene.lookup("TP53", "no/such/file.gff3"), FileNotFoundError,
     "No such file or directory"),
    (lambda: gffgene.extract(EXAMPLE, "TP53"), TypeError, "for one name, pass [name]"),
    (lambda: gffgene.lookup_many("TP53", EXAMPLE), TypeError, "for one name, pass [name]"),
]


def test_calls_with_path_and_name_swapped_say_so():
    for number, (call, kind, message) in enumerate(SWAPPED):
        with pytest.raises(kind) as error:
            call()
        assert message in str(error.value), (number, str(error.value))
        swapped = "first" in message
        assert ("first" in str(error.value)) == swapped, (number, str(error.value))
        if kind is FileNotFoundError:
            assert error.value.errno == errno.ENOENT and error.value.filename is not None


def test_extract_opens_a_fifo_without_holding_the_gil(tmp_path):
    # The open of a FIFO waits for a writer. This thread can only become
    # that writer if the waiting open lets it run Python.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    code = (
        "import errno, gffgene, os, sys, threading\n"
        f"fifo = {str(fifo)!r}\n"
        "got = []\n"
        "reader = threading.Thread(target=lambda: got.extend(\n"
        "    f.type for f in gffgene.extract(fifo, ['TP53'], types='gene,mRNA')))\n"
        "reader.start()\n"
        "while True:\n"
        "    try:\n"
        "        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)\n"
        "        break\n"
        "    except OSError as error:\n"
        "        if error.errno != errno.ENXIO:\n"
        "            raise\n"
        "os.set_blocking(writer, True)\n"
        f"os.write(writer, {EXAMPLE.read_bytes()!r})\n"
        "os.close(writer)\n"
        "reader.join()\n"
        "print(got)\n")
    try:
        run = run_python(code, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("other threads stood still while extract() opened a FIFO")
    assert run.stdout == b"['gene', 'mRNA']\n", run.stderr


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers' allocator can hold its lock across fork() while "
                           "the scan's thread allocates, and the child then waits for it")
def test_an_iterator_used_after_fork_raises_in_the_child(tmp_path):
    big = tmp_path / "big.gff3"
    big.write_bytes(EXAMPLE.read_bytes() * 2000)
    code = (
        "import gffgene, os, sys, warnings\n"
        "warnings.simplefilter('ignore', DeprecationWarning)\n"
        f"features = gffgene.extract({str(big)!r}, ['TP53'], types='any')\n"
        "next(features)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    try:\n"
        "        next(features)\n"
        "        os._exit(1)\n"
        "    except RuntimeError as error:\n"
        "        ok = 'fork()' in str(error)\n"
        "    features.close()\n"
        "    del features\n"
        "    again = sum(1 for _ in gffgene.extract(os.environ['EXAMPLE'], ['TP53']))\n"
        "    os._exit(0 if ok and again == 1 else 2)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status), 1 + sum(1 for _ in features))\n")
    try:
        run = run_python(code, {"EXAMPLE": str(EXAMPLE)}, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("an extract iterator used in a child after fork() waited forever")
    per_copy = len(list(gffgene.extract(EXAMPLE, ["TP53"], types="any")))
    assert run.stdout.decode() == f"0 {per_copy * 2000}\n", run.stderr
