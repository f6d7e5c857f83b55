#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Random hostile inputs through the three programs, each answer checked
against a plain reference written from the man pages' rules alone (not
from the code): gffgene's four substring rules and gffgene-batch's list
order, and gffgene-extract's whole values, %XX escapes, -i, --first, -t any
and -c records (GFF3 Parent lists, GTF gene_id and transcript_id).

Each seed makes one small file and one name list: names that are prefixes
and suffixes of others, names holding ',', ';', '=', '%', a tab or bytes
over 127, names over 64 bytes, lists with duplicates; values escaped
(upper, lower and mixed hex, bytes of the name and not of it, a stray '%'
at a value's or line's end), IDs and parents that are themselves escaped
commas, semicolons or percents, lists of parents, GTF lines among GFF3
ones; CRLF lines, zero bytes, lines over 16 KiB, no final newline. Every
run is made from a regular file, a pipe, gzip and BGZF (bgzip, when it is
there), and with the AVX2 kernels forced (GLIBC_TUNABLES). With -c, a pipe
may instead say that a child came before its parent (status 2) where a
line names a parent that stands as a key, of either form, on a later line.

  rules_differential.py --build build/release --seeds 2000
  rules_differential.py --build build/portable --programs extract-c --start 5000

Not part of CTest (a few minutes for 2,000 seeds); exit status 1 when any
answer differs, with the seed, the command and the input kept in --dir.
"""
import argparse
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

AVX2 = "glibc.cpu.hwcaps=-AVX512BW,-AVX512VL,-AVX512F"
PROGRAMS = ["gffgene", "batch", "extract", "extract-c"]


# ---- the rules, from gffgene(1), gffgene-batch(1) and gffgene-extract(1) ----

def split_lines(data):  # at '\n' only, each line with its own
    return [m.group(0) for m in re.finditer(rb"[^\n]*\n|[^\n]+$", data)]


def text_of(line):  # a zero byte ends a line's text
    zero = line.find(b"\0")
    return line if zero < 0 else line[:zero]


def names_gene(text, name):
    if b"\tgene\t" not in text:
        return False
    if b"gene=" + name + b";" in text or b"," + name + b"," in text or b"=" + name + b"," in text:
        return True
    body = text[:-2] if text.endswith(b"\r\n") else text[:-1] if text.endswith(b"\n") else text
    return body.endswith(b"," + name)


def gffgene_ref(name, data):
    for line in split_lines(data):
        if names_gene(text_of(line), name):
            return name + b"\t" + text_of(line), 0
    return b"", 255


def list_names(data):
    names = []
    for line in split_lines(data):
        line = line[:-2] if line.endswith(b"\r\n") else line[:-1] if line.endswith(b"\n") else line
        if line:
            names.append(line)
    return names


def batch_ref(names, data):
    texts = [text_of(line) for line in split_lines(data)]
    found = {}
    for name in set(names):
        found[name] = next((t for t in texts if names_gene(t, name)), None)
    out = b""
    for name in names:
        if found[name] is not None:
            record = name + b"\t" + found[name]
            out += record + (b"\n" if len(names) > 1 and not record.endswith(b"\n") else b"")
    return out, 0 if all(found[n] is not None for n in names) else 255


ESCAPE = re.compile(rb"%([0-9A-Fa-f]{2})")
GTF_PAIR = re.compile(rb'\s*([^\s";]+)\s+"([^"]*)"\s*;?')
DEFAULT_TAGS = [b"ID", b"Name", b"gene", b"gene_name", b"gene_id", b"locus_tag"]


def decode(value):
    return ESCAPE.sub(lambda m: bytes([int(m.group(1), 16)]), value)


def attributes(column):
    """(tag, [values]) in GFF3 form, or in GTF form where no '=' stands."""
    if b"=" not in column and b'"' in column:
        return True, [(m.group(1), [m.group(2)]) for m in GTF_PAIR.finditer(column)]
    pairs = []
    for part in column.split(b";"):
        if b"=" in part:
            tag, value = part.split(b"=", 1)
            pairs.append((tag, [decode(v) for v in value.split(b",")]))
    return False, pairs


def default_type(kind):
    return kind in (b"gene", b"pseudogene") or kind.endswith(b"_gene")


def extract_ref(data, names, icase=False, children=False, first=False, any_type=False):
    key = (lambda b: b.lower()) if icase else (lambda b: b)
    wanted = {}
    for name in names:
        wanted.setdefault(key(name), set()).add(name)
    lines = []
    for raw in split_lines(data):
        line = raw[:-1] if raw.endswith(b"\n") else raw
        line = line[:-1] if line.endswith(b"\r") else line
        if line == b"##FASTA":
            break
        columns = line.split(b"\t")
        if not line or line.startswith(b"#") or len(columns) < 9:
            lines.append((raw, None, None, None))
            continue
        gtf, pairs = attributes(columns[8])
        lines.append((raw, columns[2], gtf, pairs))
    found = set()
    matched = [False] * len(lines)
    for i, (raw, kind, gtf, pairs) in enumerate(lines):
        if kind is None or not (any_type or default_type(kind)):
            continue
        for tag, values in pairs:
            for value in values if tag in DEFAULT_TAGS else []:
                names_here = wanted.get(key(value), set())
                if names_here and not (first and names_here <= found):
                    found |= names_here
                    matched[i] = True
    chosen = list(matched)
    first_of = lambda pairs, tag: next((v[0] for t, v in pairs if t == tag), None)
    while children:
        ids, genes, transcripts, transcript_ids = set(), set(), set(), set()
        for i, (raw, kind, gtf, pairs) in enumerate(lines):
            if not chosen[i]:
                continue
            if not gtf:
                if first_of(pairs, b"ID") is not None:
                    ids.add(first_of(pairs, b"ID"))
            elif matched[i]:
                gene, transcript = first_of(pairs, b"gene_id"), first_of(pairs, b"transcript_id")
                if transcript is not None and (gene is None or not default_type(kind)):
                    (transcripts.add((gene, transcript)) if gene is not None
                     else transcript_ids.add(transcript))
                elif gene is not None:
                    genes.add(gene)
        grown = False
        for i, (raw, kind, gtf, pairs) in enumerate(lines):
            if chosen[i] or kind is None:
                continue
            if not gtf:
                inside = any(v in ids for t, values in pairs if t == b"Parent" for v in values)
            else:
                gene, transcript = first_of(pairs, b"gene_id"), first_of(pairs, b"transcript_id")
                inside = (gene in genes or (gene, transcript) in transcripts
                          or (transcript is not None and transcript in transcript_ids))
            if inside:
                chosen[i] = grown = True
        if not grown:
            break
    out = b"".join(line[0] for i, line in enumerate(lines) if chosen[i])
    return out, 0 if found == set(names) else 1


def parent_comes_later(data):
    """Whether a line names a parent (a GFF3 Parent, or a GTF gene_id or
    transcript_id, which tie the lines of a gene) that stands as a key (an
    ID, a gene_id or a transcript_id: the kinds share one filter of the
    references noted) on a later line: then a pipe may end with status 2
    under -c."""
    last_key, references = {}, []
    for index, raw in enumerate(split_lines(data)):
        columns = raw.rstrip(b"\r\n").split(b"\t")
        if len(columns) < 9 or raw.startswith(b"#"):
            continue
        gtf, pairs = attributes(columns[8])
        for tag, values in pairs:
            if tag in (b"ID", b"gene_id", b"transcript_id"):
                last_key[values[0]] = index
            if tag in ((b"gene_id", b"transcript_id") if gtf else (b"Parent",)):
                references += [(value, index) for value in values]
    return any(last_key.get(value, -1) > index for value, index in references)


# ---- hostile inputs ----

PIECES = [b"A", b"AB", b"ABC", b"ab", b"abc", b"Z", b"zj", b"JK", b"o", b"TP53", b"tp53", b"X1",
          b"41", b"%4", b"%41", b"%", b",", b";", b"=", b" ", b"\t", b"\xc3\xa9", b"-", b".", b"_"]
STRAY = [b"%", b"%2", b"%G1", b"%%41", b"%2c", b"%3b", b"%25", b"%41", b"%zz"]


def a_name(rng):
    if rng.random() < 0.05:
        return bytes(rng.choice(b"ABCDxyz0123") for _ in range(rng.randint(60, 140)))
    return b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 4)))


def near(rng, name):
    piece = rng.choice(PIECES)
    return rng.choice([name + piece, piece + name, name[:-1] or piece, name[1:] or piece,
                       name.swapcase()])


def escaped(rng, value, share):
    out = b""
    for byte in value:
        if byte in b",;=%\t\n\r\0" or rng.random() < share:
            digits = "%02X" % byte if rng.random() < 0.5 else "%02x" % byte
            out += b"%" + (digits if rng.random() < 0.8 else digits.swapcase()).encode()
        else:
            out += bytes([byte])
    return out


def feature(seqid, kind, column):
    return b"\t".join([seqid, b"src", kind, b"1", b"9", b".", b"+", b".", column])


def gene_lines(rng, names):
    """gffgene's layout: gene=, lists, ends of lines, zero bytes, CRs."""
    lines = []
    for _ in range(rng.randint(1, 40)):
        pool = names + [near(rng, rng.choice(names)) for _ in range(3)]
        value = lambda: rng.choice(pool) if rng.random() < 0.7 else a_name(rng)
        parts = []
        for _ in range(rng.randint(0, 5)):
            tag = rng.choice([b"gene=", b"xgene=", b"Gene=", b"Name=", b"gene_synonym=", b"x="])
            parts.append(tag + b",".join(value() for _ in range(rng.randint(1, 3))))
        column = rng.choice([b";", b",", b"="]).join(parts)
        if rng.random() < 0.3:
            column += rng.choice([b",", b";", b"="]) + value()
        kind = rng.choice([b"gene", b"gene", b"mRNA", b"Gene", b"gene "])
        line = feature(bytes(rng.choice(b"NC_0123.") for _ in range(rng.randint(1, 90))), kind,
                       column)
        roll = rng.random()
        if roll < 0.05:
            line += b"\r"
        elif roll < 0.1:
            at = rng.randrange(len(line) + 1)
            line = line[:at] + b"\0" + line[at:]
        elif roll < 0.13:
            line += b"," + b"q" * rng.randint(16 << 10, 20 << 10) + b"," + value()
        lines.append(line)
    return lines


def annotation_lines(rng, names, records):
    """GFF3 values escaped every way, decoys, and (records) a few IDs and
    parents shared by many lines, some escaped, some GTF lines among them."""
    ids = [b"G", b"T", b"X", b"G,T", b"%47", b"G;T", b"T%31", b"G T", b"T1"]
    ids = rng.sample(ids, rng.randint(2, 6)) if records else []
    lines = []
    for _ in range(rng.randint(1, 40)):
        pool = names + [near(rng, rng.choice(names)) for _ in range(2)]

        def value():
            text = escaped(rng, rng.choice(pool) if rng.random() < 0.7 else a_name(rng),
                           rng.choice([0, 0.1, 0.5, 1.0]))
            return text + rng.choice(STRAY) if rng.random() < 0.1 else text

        kind = rng.choice([b"gene", b"gene", b"pseudogene", b"ncRNA_gene", b"mRNA", b"exon"])
        pairs = []
        if ids and rng.random() < 0.8:
            pairs.append(b"ID=" + escaped(rng, rng.choice(ids), 0.2))
        if ids and rng.random() < 0.7:
            parents = [escaped(rng, rng.choice(ids), 0.2) for _ in range(rng.choice([1, 1, 2, 3]))]
            pairs.append(b"Parent=" + b",".join(parents))
        for _ in range(rng.randint(0 if records else 1, 3)):
            tag = rng.choice([b"Name", b"gene", b"gene_name", b"locus_tag", b"Alias", b"Note",
                              b"name", b"xgene"])
            pairs.append(tag + b"=" + b",".join(value() for _ in range(rng.choice([1, 1, 2]))))
        rng.shuffle(pairs)
        column = b";".join(pairs)
        if records and rng.random() < 0.2:
            plain = [i for i in ids if i.isalnum()] or [b"G"]
            column = b'gene_id "%s";' % rng.choice(plain)
            if rng.random() < 0.6:
                column += b' transcript_id "%s";' % rng.choice(plain)
            # A GTF value holds no '=', quote or backslash here: which form
            # a column with them is read in is not what this checks.
            quiet = [n for n in names if not any(b in n for b in b'="\\;\t')]
            if kind == b"gene" and quiet and rng.random() < 0.6:
                column += b' gene_name "%s";' % rng.choice(quiet)
        line = feature(bytes(rng.choice(b"chr0123") for _ in range(rng.randint(1, 80))), kind,
                       column)
        if rng.random() < 0.05:
            line = rng.choice([b"#", b""]) + (line if rng.random() < 0.5 else b"")
        lines.append(line)
    if rng.random() < 0.05:
        lines.insert(rng.randrange(len(lines) + 1), b"##FASTA")
    return lines


def joined(rng, lines):
    end = b"\r\n" if rng.random() < 0.15 else b"\n"
    return end.join(lines) + (end if rng.random() < 0.8 else b"")


# ---- runs ----

class Runner:
    def __init__(self, build, where, use_bgzip):
        self.build, self.where, self.use_bgzip = build, where, use_bgzip
        self.wrong = 0

    def sources(self, data):
        """(label, path or None for a pipe, env) for each way the file is read."""
        plain = os.path.join(self.where, "input")
        with open(plain, "wb") as out:
            out.write(data)
        packed = plain + ".gz"
        with open(packed, "wb") as out:
            out.write(gzip.compress(data))
        ways = [("file", plain, None), ("pipe", None, None), ("gzip", packed, None),
                ("avx2", plain, dict(os.environ, GLIBC_TUNABLES=AVX2))]
        if self.use_bgzip:
            with open(plain + ".bgz", "wb") as out:
                subprocess.run(["bgzip", "-c", plain], stdout=out, check=True)
            ways.append(("bgzf", plain + ".bgz", None))
        return plain, ways

    def check(self, seed, label, args, data, want, may_fail_on_pipe=False):
        plain, ways = self.sources(data)
        for way, path, env in ways:
            command = [a if a != "FILE" else (path or ("-" if "extract" in args[0] else
                                                       "/dev/stdin")) for a in args]
            # input= writes through a pipe: a file on standard input would be
            # read as the regular file it is.
            got = subprocess.run([os.path.join(self.build, command[0])] + command[1:],
                                 input=data if path is None else b"", capture_output=True,
                                 env=env)
            if path is None and may_fail_on_pipe and got.returncode == 2 and \
                    parent_comes_later(data):
                continue
            if (got.stdout, got.returncode) != want:
                self.wrong += 1
                kept = os.path.join(self.where, "seed-%d-%s" % (seed, label))
                shutil.copy(plain, kept)
                print("seed %d %s (%s): %s: status %d, %d bytes; wanted status %d, %d bytes; "
                      "input %s" % (seed, label, way, " ".join(map(str, command)),
                                    got.returncode, len(got.stdout), want[1], len(want[0]),
                                    kept))
                return


def run_seed(runner, seed, programs):
    rng = random.Random(seed)
    names = [n for n in (a_name(rng) for _ in range(rng.choice([1, 1, 2, 3, 5, 20])))
             if b"\n" not in n and not n.endswith(b"\r")] or [b"ABC"]
    if rng.random() < 0.2:
        names += [rng.choice(names) for _ in range(rng.randint(1, 3))]
    name_list = os.path.join(runner.where, "names")
    with open(name_list, "wb") as out:
        out.write(b"".join(n + (b"\r\n" if rng.random() < 0.2 else b"\n") for n in names))
    listed = list_names(open(name_list, "rb").read())
    if "gffgene" in programs or "batch" in programs:
        data = joined(rng, gene_lines(rng, names))
        if "batch" in programs:
            runner.check(seed, "batch", ["gffgene-batch", name_list, "FILE"], data,
                         batch_ref(listed, data))
        if "gffgene" in programs and b"\0" not in names[0] and not names[0].startswith(b"-"):
            runner.check(seed, "gffgene", ["gffgene", names[0], "FILE"], data,
                         gffgene_ref(names[0], data))
    if "extract" in programs:
        options = [o for o, share in [("-i", 0.3), ("--first", 0.3)] if rng.random() < share]
        any_type = rng.random() < 0.2
        data = joined(rng, annotation_lines(rng, names, False))
        runner.check(seed, "extract",
                     ["gffgene-extract", "-q", "--no-index", "-f", name_list, "FILE"] + options +
                     (["-t", "any"] if any_type else []), data,
                     extract_ref(data, listed, "-i" in options, False, "--first" in options,
                                 any_type))
    if "extract-c" in programs:
        icase = rng.random() < 0.2
        data = joined(rng, annotation_lines(rng, names, True))
        runner.check(seed, "extract-c",
                     ["gffgene-extract", "-q", "--no-index", "-c", "-f", name_list, "FILE"] +
                     (["-i"] if icase else []), data, extract_ref(data, listed, icase, True),
                     may_fail_on_pipe=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--dir", help="where inputs go (default: a new temporary one)")
    parser.add_argument("--start", type=int, default=0, help="the first seed")
    parser.add_argument("--seeds", type=int, default=500, help="how many seeds")
    parser.add_argument("--programs", default=",".join(PROGRAMS),
                        help="comma-separated, of " + ", ".join(PROGRAMS))
    args = parser.parse_args()
    programs = args.programs.split(",")
    where = args.dir or tempfile.mkdtemp(prefix="rules_differential.")
    os.makedirs(where, exist_ok=True)
    runner = Runner(os.path.abspath(args.build), where, shutil.which("bgzip") is not None)
    for seed in range(args.start, args.start + args.seeds):
        run_seed(runner, seed, programs)
    print("%d seeds from %d, %s: %d wrong answers" % (args.seeds, args.start,
                                                      ", ".join(programs), runner.wrong))
    return 1 if runner.wrong else 0


if __name__ == "__main__":
    sys.exit(main())
