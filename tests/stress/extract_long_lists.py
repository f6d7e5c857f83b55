#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""gffgene-extract with long lists of names (hundreds to thousands, where
the scan passes lines by with the names' filter and the quick walk over
the ninth column) against two answers it must equal, on generated files
of every tag shape: GFF3 and GTF columns, mixed ones, bare tokens, `=`
and `%XX` inside values, long lists, empty values, a tab in column 9,
CRLF, comments, lines of too few columns, `##FASTA`.

  plain     every option but -c (-i, --first, --synonyms, -a, -t), against
            a reference of the per-line rules written here from the man
            page: the lines, in file order, and the status
  records   -c (with -i, --first, -o record, --synonyms, -t any): files of
            GFF3 and GTF records, children before parents, empty and
            escaped Parents; the output with the whole list against the
            union of the runs on one name each (a search for that name's
            bytes, no filter), as lines or as NAME<TAB>line records

  tests/stress/extract_long_lists.py [--exe PATH] [--seed N] [--cases N]
                                     [--only plain|records] [--dir DIR]

Each case is a seed: a difference prints it, its options and a few lines
that differ, and keeps the file and the names in --dir (bad-SEED.*).
Exit status 1 when any case differed. Not part of CTest: a few thousand
cases take minutes (`cmake --preset release` builds the program).
"""
import argparse
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.path.join(HERE, "..", "..", "build", "release", "gffgene-extract")

DEFAULT_ATTRS = ["ID", "Name", "gene", "gene_name", "gene_id", "locus_tag"]
SYN = ["Alias", "gene_synonym"]


def hexd(c):
    if 48 <= c <= 57: return c - 48
    if 97 <= c <= 102: return c - 87
    if 65 <= c <= 70: return c - 55
    return -1


def pdecode(v):
    out = bytearray(); i = 0
    while i < len(v):
        if v[i] == 37 and i + 2 < len(v) and hexd(v[i+1]) >= 0 and hexd(v[i+2]) >= 0:
            out.append(hexd(v[i+1]) * 16 + hexd(v[i+2])); i += 3
        else:
            out.append(v[i]); i += 1
    return bytes(out)


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def form(col):
    i = 0
    while i < len(col) and col[i] == 32: i += 1
    for c in col[i:]:
        if c in b"=;": return "gff3"
        if c in b' "': return "gtf"
    return "gff3"


def closing_quote(col, frm):
    pos = frm
    while True:
        pos = col.find(b'"', pos)
        if pos < 0: return len(col)
        bs = 0
        while pos - bs > frm and col[pos-bs-1] == 92: bs += 1
        if bs % 2 == 0: return pos
        pos += 1


def values(col):
    """(tag, value) pairs, values decoded."""
    out = []
    if form(col) == "gff3":
        for attr in col.split(b";"):
            a = attr.lstrip(b" ")
            if b"=" not in a: continue
            tag, val = a.split(b"=", 1)
            for el in val.split(b","):
                out.append((tag, pdecode(el) if b"%" in el else el))
        return out
    pos = 0; n = len(col)
    while pos < n:
        while pos < n and col[pos] in b" ;": pos += 1
        if pos >= n: break
        tb = pos
        while pos < n and col[pos] not in b' ;"': pos += 1
        tag = col[tb:pos]
        while pos < n and col[pos] == 32: pos += 1
        if pos >= n or col[pos] == 59: continue
        if col[pos] == 34:
            ve = closing_quote(col, pos + 1)
            val = col[pos+1:ve]
            s = col.find(b";", ve)
            pos = n if s < 0 else s + 1
        else:
            s = col.find(b";", pos)
            if s < 0: s = n
            val = col[pos:s].rstrip(b" ")
            pos = s + 1
        out.append((tag, val))
    return out


def type_ok(t, types):
    if types is None: return t in (b"gene", b"pseudogene") or t.endswith(b"_gene")
    return b"any" in types or t in types


def split(line):
    text = line
    if text.endswith(b"\n"):
        text = text[:-1]
        if text.endswith(b"\r"): text = text[:-1]
    if not text or text[:1] == b"#": return None
    parts = text.split(b"\t")
    if len(parts) < 9: return None
    return parts


def matched(line, opt):
    cols = split(line)
    if cols is None or not type_ok(cols[2], opt["types"]): return set()
    col = cols[8]
    attrs = opt["attrs"]
    names = opt["nameset"]
    f = fold if opt["i"] else (lambda b: b)
    got = set()
    if col and not any(c in col for c in b'=; "'):
        if b"ID" in attrs or b"gene_id" in attrs:
            if f(col) in names: got.add(f(col))
        return got
    for tag, val in values(col):
        if tag in attrs and f(val) in names: got.add(f(val))
    return got


def lines_of(data):
    out = []
    for l in data.splitlines(keepends=True):
        if l.startswith(b"##FASTA"): break
        out.append(l)
    return out


def reference(data, opt):
    out = []; seen = set(); found = set()
    for l in lines_of(data):
        m = matched(l, opt)
        if not m: continue
        if opt["first"]:
            new = m - seen
            seen |= m
            if not new: continue
        found |= m
        out.append(l)
    status = 0 if found >= opt["nameset"] else 1
    return b"".join(out), status


# ---------- generator ----------
ALPHA = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.:"


def rname(r):
    k = r.random()
    if k < 0.05: n = r.randint(1, 3)
    elif k < 0.1: n = r.randint(60, 90)
    else: n = r.randint(3, 14)
    s = "".join(r.choice(ALPHA) for _ in range(n))
    if r.random() < 0.05: s = s[:1] + r.choice(["=", " ", "|", "(", "+"]) + s[1:]
    return s.encode()


TAGS = [b"ID", b"Name", b"gene", b"gene_name", b"gene_id", b"locus_tag", b"Alias", b"gene_synonym",
        b"Parent", b"transcript_id", b"Dbxref", b"note", b"name", b"NAME", b"xgene", b"Name2", b"product"]
TYPES = [b"gene", b"pseudogene", b"ncRNA_gene", b"tRNA_gene", b"_gene", b"mRNA", b"exon", b"CDS",
         b"Gene", b"gene ", b"transcript", b"xgene"]


def esc(r, v):
    out = bytearray()
    for c in v:
        if r.random() < 0.15:
            h = "%02x" % c
            if r.random() < 0.5: h = h.upper()
            out += b"%" + h.encode()
        else:
            out.append(c)
    return bytes(out)


def recase(r, v):
    return bytes((c ^ 32) if (65 <= c <= 90 or 97 <= c <= 122) and r.random() < 0.3 else c for c in v)


def value(r, names):
    k = r.random()
    if k < 0.35:
        v = r.choice(names)
        if r.random() < 0.3: v = recase(r, v)
        j = r.random()
        if j < 0.1: v = v + r.choice([b"1", b".2", b" ", b"x"])
        elif j < 0.2: v = r.choice([b"x", b" ", b"gene:", b"1"]) + v
        elif j < 0.25: v = v[:-1] if len(v) > 1 else v
        return v
    if k < 0.45: return b""
    return rname(r)


def gff3_col(r, names):
    parts = []
    for _ in range(r.randint(1, 7)):
        tag = r.choice(TAGS)
        if r.random() < 0.05: tag = b" " + tag
        if r.random() < 0.03: tag = tag + b" "
        if r.random() < 0.04:
            parts.append(tag)  # no '='
            continue
        n = 1 if r.random() < 0.7 else r.randint(2, 20)
        vals = [value(r, names) for _ in range(n)]
        if r.random() < 0.15: vals = [esc(r, v) for v in vals]
        if r.random() < 0.05: vals = [v + b"=" + value(r, names) for v in vals]
        if r.random() < 0.03: vals = [b"=".join(value(r, names) for _ in range(5))]
        parts.append(tag + b"=" + b",".join(vals))
    s = b";".join(parts)
    if r.random() < 0.4: s += b";"
    if r.random() < 0.1: s = b" " + s
    if r.random() < 0.05: s = s.replace(b";", b"; ")
    return s


def gtf_col(r, names):
    parts = []
    for _ in range(r.randint(1, 6)):
        tag = r.choice(TAGS)
        v = value(r, names)
        if r.random() < 0.1: v = v.replace(b"a", b'\\"', 1)
        if r.random() < 0.1:
            parts.append(tag + b" " + v)
        else:
            parts.append(tag + b' "' + v + b'"')
    s = b"; ".join(parts)
    if r.random() < 0.7: s += b";"
    return s


def col9(r, names):
    k = r.random()
    if k < 0.5: return gff3_col(r, names)
    if k < 0.7: return gtf_col(r, names)
    if k < 0.8: return gff3_col(r, names) + b"; " + gtf_col(r, names)
    if k < 0.85: return gtf_col(r, names) + b";" + gff3_col(r, names)
    if k < 0.9: return value(r, names)  # bare token
    if k < 0.95: return gff3_col(r, names) + b"\t" + gff3_col(r, names)
    return r.choice([b"", b";", b"=", b" ", b"%", b",", b"=,", b"a;b=c"]) + value(r, names)


def line(r, names):
    k = r.random()
    if k < 0.02: return b"#" + col9(r, names) + b"\n"
    if k < 0.03: return b"\n"
    if k < 0.04: return b"chr1\tsrc\tgene\t1\t2\t.\t+\t" + col9(r, names) + b"\n"  # 8 columns
    t = r.choice(TYPES)
    end = b"\r\n" if r.random() < 0.1 else b"\n"
    return b"\t".join([b"chr1", b"src", t, b"1", b"100", b".", b"+", b"."]) + b"\t" + col9(r, names) + end


def make_case(seed):
    r = random.Random(seed)
    nn = r.choice([200, 300, 1000, 2000, 5000])
    names = sorted({rname(r) for _ in range(nn)})
    # a few file names outside the list
    others = [rname(r) for _ in range(200)]
    filenames = names + others
    lines = [line(r, filenames) for _ in range(r.randint(200, 3000))]
    if r.random() < 0.1: lines.insert(r.randrange(len(lines)), b"##FASTA\n")
    data = b"".join(lines)
    if r.random() < 0.2 and data.endswith(b"\n"): data = data[:-1]
    lst = r.sample(names, min(len(names), r.randint(200, 5000)))
    opt = {"i": r.random() < 0.4, "first": r.random() < 0.2, "types": None, "attrs": None}
    args = []
    if opt["i"]: args.append("-i")
    if opt["first"]: args.append("--first")
    k = r.random()
    attrs = list(DEFAULT_ATTRS)
    if k < 0.15:
        args.append("--synonyms"); attrs += SYN
    elif k < 0.3:
        a = r.sample([t.decode() for t in TAGS if not t.startswith(b" ")], r.randint(1, 3))
        args += ["-a", ",".join(a)]; attrs = a
    k = r.random()
    if k < 0.2:
        args += ["-t", "any"]; opt["types"] = [b"any"]
    elif k < 0.3:
        ts = r.sample([t.decode() for t in TYPES if not t.endswith(b" ")], 2)
        args += ["-t", ",".join(ts)]; opt["types"] = [t.encode() for t in ts]
    opt["attrs"] = [a.encode() if isinstance(a, str) else a for a in attrs]
    f = fold if opt["i"] else (lambda b: b)
    opt["nameset"] = {f(n) for n in lst}
    return data, lst, opt, args



def make_records(seed):
    r = random.Random(seed)
    names = sorted({rname(r) for _ in range(r.choice([200, 300, 600]))})
    ids = names + [rname(r) for _ in range(100)]
    lines = []
    for g in range(r.randint(60, 300)):
        gid = r.choice(ids)
        gtf = r.random() < 0.3
        recs = []
        if gtf:
            tid = r.choice(ids)
            gt = r.choice([b"gene", b"transcript", b"exon", b"CDS"])
            col = b'gene_id "' + gid + b'"; transcript_id "' + tid + b'"; gene_name "' + r.choice(ids) + b'";'
            if r.random() < 0.2: col = b'transcript_id "' + tid + b'"; gene_name "' + gid + b'";'
            recs.append((gt, col))
            for _ in range(r.randint(0, 4)):
                recs.append((r.choice([b"exon", b"CDS", b"transcript"]), b'gene_id "' + gid + b'"; transcript_id "' + tid + b'";'))
        else:
            top = gff3_col(r, ids)
            if r.random() < 0.6: top = b"ID=" + value(r, [gid]) + b";" + top
            elif r.random() < 0.3: top = gid  # bare token
            recs.append((r.choice([b"gene", b"gene", b"pseudogene", b"ncRNA_gene", b"mRNA"]), top))
            kids = []
            for _ in range(r.randint(0, 4)):
                kid = r.choice(ids) + b".t%d" % r.randint(0, 9)
                par = value(r, [gid]) if r.random() < 0.9 else b"%s,%s" % (gid, r.choice(ids))
                if r.random() < 0.1: par = esc(r, par)
                kids.append(kid)
                recs.append((b"mRNA", b"ID=" + kid + b";Parent=" + par + b";" + (gff3_col(r, ids) if r.random() < 0.3 else b"")))
                for _ in range(r.randint(0, 3)):
                    recs.append((r.choice([b"exon", b"CDS"]), b"Parent=" + kid + r.choice([b"", b";note=x", b",zz"])))
            if r.random() < 0.2 and len(recs) > 1:
                recs.insert(0, recs.pop())  # a child before its parent
        for t, col in recs:
            lines.append((t, col))
        if r.random() < 0.3:
            lines.append((r.choice(TYPES), col9(r, ids)))
    out = []
    for i, (t, col) in enumerate(lines):
        end = b"\r\n" if r.random() < 0.05 else b"\n"
        out.append(b"\t".join([b"chr1", b"src", t, b"%d" % (i + 1), b"%d" % (i + 100), b".", b"+", b"."]) + b"\t" + col + end)
    data = b"".join(out)
    lst = r.sample(names, min(len(names), r.randint(150, 600)))
    args = []
    if r.random() < 0.4: args.append("-i")
    k = r.random()
    if k < 0.6: args.append("-c")
    elif k < 0.8: args.append("--first")
    else: args += ["-c", "--first"]
    if r.random() < 0.3: args += ["-o", "record"]
    if r.random() < 0.2: args.append("--synonyms")
    if r.random() < 0.2: args += ["-t", "any"]
    return data, lst, args




def run(exe, args, path, names_path=None, names=()):
    command = [exe, "-q", "--no-index"] + args
    command += ["-f", names_path, path] if names_path else ["--", path, *names]
    return subprocess.run(command, capture_output=True)


def keep_bad(where, seed, data, names):
    with open(os.path.join(where, f"bad-{seed}.gff3"), "wb") as out:
        out.write(data)
    with open(os.path.join(where, f"bad-{seed}.names"), "wb") as out:
        out.write(b"".join(name + b"\n" for name in names))


def show(seed, args, got, want, status, want_status):
    print(f"seed {seed} {' '.join(args)}: status {status} (want {want_status}),"
          f" {len(got)} lines (want {len(want)})", flush=True)
    for line in sorted(set(want) - set(got))[:3]:
        print("  missing", line[:300])
    for line in sorted(set(got) - set(want))[:3]:
        print("  extra  ", line[:300])


def write_case(where, data, names):
    """The case's file and its names' file, in `where`: their paths."""
    path = os.path.join(where, "case.gff3")
    names_path = os.path.join(where, "case.names")
    with open(path, "wb") as out:
        out.write(data)
    with open(names_path, "wb") as out:
        out.write(b"".join(name + b"\n" for name in names))
    return path, names_path


def plain_case(exe, seed, where):
    data, names, opt, args = make_case(seed)
    want, want_status = reference(data, opt)
    got = run(exe, args, *write_case(where, data, names))
    if got.stdout == want and got.returncode == want_status:
        return True
    show(seed, args, got.stdout.splitlines(True), want.splitlines(True), got.returncode,
         want_status)
    keep_bad(where, seed, data, names)
    return False


def records_case(exe, seed, where):
    data, names, args = make_records(seed)
    path, names_path = write_case(where, data, names)
    got = run(exe, args, path, names_path)
    # Lines come once each in file order, records once for each name.
    as_records = "record" in args
    union, each, want_status = set(), [], 0
    for name in names:
        one = run(exe, args, path, names=[name])
        if one.returncode == 2:
            print(f"seed {seed}: {name!r} alone: {one.stderr!r}", flush=True)
            return False
        want_status = max(want_status, one.returncode)
        lines = one.stdout.splitlines(True)
        each += lines
        union.update(lines)
    want = sorted(each) if as_records else sorted(union)
    got_lines = sorted(got.stdout.splitlines(True))
    if got_lines == want and got.returncode == want_status:
        return True
    show(seed, args, got_lines, want, got.returncode, want_status)
    keep_bad(where, seed, data, names)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=EXE)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--only", choices=["plain", "records"])
    parser.add_argument("--dir", default="/tmp")
    options = parser.parse_args()
    where = os.path.join(options.dir, f"extract-long-lists-{os.getpid()}")
    os.makedirs(where, exist_ok=True)
    bad = 0
    for kind, case in (("plain", plain_case), ("records", records_case)):
        if options.only not in (None, kind):
            continue
        for seed in range(options.seed, options.seed + options.cases):
            bad += not case(options.exe, seed, where)
        print(f"{kind}: {options.cases} cases, {bad} differed", flush=True)
    for name in ("case.gff3", "case.names"):
        if os.path.exists(os.path.join(where, name)):
            os.unlink(os.path.join(where, name))
    if not bad:
        os.rmdir(where)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
