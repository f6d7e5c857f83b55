#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times gffgene and gffgene-batch against their baselines and peers on a
large generated annotation file.

Every group of cases runs all of its commands in the same rounds: one
warm-up round, then --rounds timed rounds, the commands interleaved so that
machine noise hits them alike. The exit status and the output of every run
are checked. Each table gives medians with their spread (half the
interquartile range of the timed rounds, as a share of the median) and MB/s
of plain text.

Groups (--cases, comma-separated):
  first, last, absent, common  one name on the plain file, in each page-cache
                               shape of --shapes (4 KiB pages, 2 MiB folios)
  gz, bgzf                     a full scan of a compressed copy
  batch                        gffgene-batch with N names against its peers
  batch-gz, batch-bgzf         gffgene-batch on a compressed copy
  extract                      gffgene-extract (one name, 10,000 names, 100
                               names with --children, gzip, BGZF) against
                               gffgene's full scan, awk and grep -w
  index                        gffgene-index's build against the extractor's
                               full scan, and gffgene-extract with the index
                               against --no-index (and gffgene-batch) for
                               --index-sizes names and -c with 100 names: the
                               plain file and a BGZF copy, in each shape of
                               --shapes; the picture --index-svg
  adversarial                  hostile inputs (both programs)
  adversarial-batch            only gffgene-batch's hostile lists
  all                          every group

Needs Debian's python3-matplotlib for the pictures, and grep, rg,
mawk, pigz and bgzip for the peers. Data files go to --data, outside the
repository; they are made once and reused.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PLAIN_CASES = ("first", "last", "absent", "common")
GROUPS = PLAIN_CASES + ("gz", "bgzf", "batch", "batch-gz", "batch-bgzf", "extract",
                        "index", "adversarial")
OTHER_GROUPS = ("adversarial-batch",)
DEFAULT_GROUPS = "first,last,absent,common,gz,bgzf,batch,batch-gz,batch-bgzf"
SHAPES = {"small": "4 KiB pages", "large": "2 MiB folios"}
ABSENT_NAME = "NOSUCHGENE"
# The batch lists are prefixes of one list of this many names.
MASTER_NAMES = 100000
JOIN = os.path.join(HERE, "join.awk")
EXTRACT_AWK = os.path.join(HERE, "extract.awk")
# Every command sees the same plain byte locale.
ENVIRONMENT = dict(os.environ, LC_ALL="C")


def tool(name):
    path = shutil.which(name)
    if path is None:
        sys.exit(f"the benchmark needs {name}")
    return path


# ----------------------------------------------------------------------------
# Running and timing


class Runner:
    """Runs one command at a time, its output to a file on tmpfs, and times
    it from spawn to reaping: no shell in between unless the command is a
    pipeline."""

    def __init__(self):
        self.scratch = tempfile.mkdtemp(prefix="gffgene-bench-", dir="/dev/shm")
        self.out_path = os.path.join(self.scratch, "out")
        self.err_path = os.path.join(self.scratch, "err")

    def close(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def peak_rss_kib(self, argv):
        """Peak resident memory of one run, as GNU time reports it. (wait4's
        figure would count the spawning Python process: a child spawned
        with vfork starts with its parent's high-water mark.)"""
        rss_path = os.path.join(self.scratch, "rss")
        self.run([tool("time"), "-f", "%M", "-o", rss_path] + argv)
        return int(open(rss_path).read().split()[-1])

    def run(self, argv):
        """Returns (seconds, status, stdout bytes, stderr bytes)."""
        out = os.open(self.out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        err = os.open(self.err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_DUP2, err, 2),
                   (os.POSIX_SPAWN_CLOSE, out), (os.POSIX_SPAWN_CLOSE, err)]
        start = time.perf_counter()
        # Python ignores SIGPIPE; the commands must not inherit that.
        pid = os.posix_spawn(argv[0], argv, ENVIRONMENT, file_actions=actions,
                             setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
        _, wait_status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
        os.close(out)
        os.close(err)
        with open(self.out_path, "rb") as f:
            stdout = f.read()
        with open(self.err_path, "rb") as f:
            stderr = f.read()
        return seconds, os.waitstatus_to_exitcode(wait_status), stdout, stderr


def shell(command):
    """A pipeline's status is its last command's; the output checks catch
    a failure before it."""
    return ["/bin/bash", "-c", command]


class Command:
    """One timed command: argv, the status it must end with, the output it
    must write (bytes, or None where only the status is checked), and
    whether its peak memory is reported."""

    def __init__(self, label, argv, status, output=None, rss=False, self_timed=False,
                 stderr=None):
        self.label, self.argv, self.status, self.output = label, argv, status, output
        # The stderr it must write, or None where it is not checked.
        self.stderr = stderr
        self.samples = []
        self.rss = rss
        # A command that times its own work: its sample is the seconds it
        # writes to stderr as "scan_seconds=S", not its run's.
        self.self_timed = self_timed
        self.peak_rss_kib = None


def first_difference(got, want):
    got_lines, want_lines = got.splitlines(keepends=True), want.splitlines(keepends=True)
    for index, (a, b) in enumerate(zip(got_lines, want_lines)):
        if a != b:
            return f"line {index + 1}: {a[:200]!r}, want {b[:200]!r}"
    return f"{len(got_lines)} lines, want {len(want_lines)}"


def self_timed_seconds(group, command, err):
    for word in err.decode(errors="replace").split():
        if word.startswith("scan_seconds="):
            return float(word.split("=", 1)[1])
    sys.exit(f"{group}: {command.label}: no scan_seconds= on stderr: {err[:300]!r}")


def time_rounds(runner, group, commands, rounds):
    """One warm-up round, then ROUNDS timed ones."""
    for round_index in range(rounds + 1):
        for command in commands:
            seconds, status, out, err = runner.run(command.argv)
            if status != command.status or (command.output is not None
                                            and out != command.output) or (
                                                command.stderr is not None
                                                and err != command.stderr):
                difference = ("" if command.output is None or out == command.output else
                              ", output " + first_difference(out, command.output))
                if command.stderr is not None and err != command.stderr:
                    difference += f", stderr not {command.stderr!r}"
                sys.exit(f"{group}: {command.label}: status {status} (want {command.status})"
                         f"{difference}, stderr {err[:300]!r}\ncommand: {command.argv}")
            if command.self_timed:
                seconds = self_timed_seconds(group, command, err)
            if round_index > 0:
                command.samples.append(seconds)
    for command in commands:
        if command.rss:
            command.peak_rss_kib = runner.peak_rss_kib(command.argv)
    return {command.label: command for command in commands}


def median(command):
    return statistics.median(command.samples)


def spread(command):
    """Half the interquartile range of the timed rounds, as a share of the
    median: one stray round (another process's burst) does not swamp it."""
    if len(command.samples) < 2:
        return 0.0
    low, _, high = statistics.quantiles(command.samples, n=4, method="inclusive")
    return (high - low) / 2 / median(command)


def seconds_text(value):
    if value < 0.1:
        return f"{value * 1000:.2f} ms"
    return f"{value:.3f} s"


def cell(command):
    return f"{seconds_text(median(command))} ±{spread(command) * 100:.0f}%"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


# ----------------------------------------------------------------------------
# Data


class Data:
    def __init__(self, args):
        self.args = args
        self.build = args.build
        self.bench_bin = os.path.join(args.build, "bench")
        self.gffgene = os.path.join(args.build, "gffgene")
        self.batch = args.batch_program or os.path.join(args.build, "gffgene-batch")
        self.extract = os.path.join(args.build, "gffgene-extract")
        self.index = os.path.join(args.build, "gffgene-index")
        # Another build's gffgene, timed in the same rounds (--compare-build).
        self.compared_gffgene = (os.path.join(args.compare_build, "gffgene")
                                 if args.compare_build else None)
        self.baseline = os.path.join(self.bench_bin, "per_line_baseline")
        self.shape_tool = os.path.join(self.bench_bin, "page_cache_shape")
        self.reference_pass = os.path.join(self.bench_bin, "reference_pass")
        self.inflate_pass = os.path.join(self.bench_bin, "inflate_pass")
        self.one_block = os.path.join(self.bench_bin, "read_one_block")
        self.scan_ways = os.path.join(self.bench_bin, "scan_ways")
        os.makedirs(args.data, exist_ok=True)
        self.stem = os.path.join(args.data, f"bench-{args.size}-seed{args.seed}")
        self.source = self.stem + ".gff3"
        names_path = self.source + ".names"
        if not os.path.exists(names_path):
            generator = os.path.join(self.bench_bin, "generate_gff")
            names = subprocess.run([generator, self.source + ".part", str(args.size),
                                    str(args.seed)], check=True, stdout=subprocess.PIPE,
                                   text=True).stdout.split()
            os.rename(self.source + ".part", self.source)
            with open(names_path, "w") as f:
                f.write("\n".join(names) + "\n")
        self.first, self.last = open(names_path).read().split()
        self.gene_count = int(self.last[2:])
        self.size_mb = os.path.getsize(self.source) / 1e6

    def compressed(self, kind):
        """A gzip -6 (pigz writes the same format faster) or a BGZF copy, made once."""
        target = f"{self.stem}.gff3.{kind}"
        if not os.path.exists(target):
            make = {"gz": "pigz -6 -c", "bgzf": "bgzip -@ 4 -c"}[kind]
            subprocess.run(f"{make} {self.source} > {target}.part && mv {target}.part {target}",
                           shell=True, check=True)
        return target


# ----------------------------------------------------------------------------
# Page-cache shapes


def shape_report(data, path):
    out = subprocess.run([data.shape_tool, "report", path], check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    report = dict(item.split("=") for item in out.split())
    return {key: (value if key == "fs" else int(value)) for key, value in report.items()}


def shape_text(report):
    size = report["size_kib"]
    resident = report["resident_kib"] / size * 100
    pmd = report["pmd_mapped_kib"] / size * 100
    large = report["large_folio_kib"]
    large_text = ("folio sizes unknown (no /proc/kpageflags)" if large < 0 else
                  f"{large / size * 100:.1f}% in {report['large_folios']} large folios")
    return f"{resident:.1f}% resident, {pmd:.1f}% PMD-mapped, {large_text}, on {report['fs']}"


def shape_holds(shape, report):
    """Whether the copy is fully in the page cache in the shape it stands for."""
    size = report["size_kib"]
    if report["resident_kib"] < size - 4:
        return False
    if shape == "small":
        return report["pmd_mapped_kib"] == 0 and report["large_folio_kib"] <= 0
    return report["pmd_mapped_kib"] >= 0.9 * size


def shape_copy(data, shape, kind="plain"):
    """The copy of the plain file (or of its KIND compressed copy) kept in SHAPE."""
    return f"{data.stem}.{shape}.gff3" + ("" if kind == "plain" else f".{kind}")


class Holder:
    """Keeps a copy mapped for the whole run (page_cache_shape hold): a
    reclaimer of cold unmapped pages, as on this project's virtual machine,
    would otherwise drop parts of it between rounds, and a part read back
    later would come back in another shape."""

    def __init__(self, data, path, source=None):
        argv = [data.shape_tool, "hold", path] + ([source] if source else [])
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        if not line:
            sys.exit(f"page_cache_shape hold {path} failed")
        report = dict(item.split("=") for item in line.split())
        self.report = {key: (value if key == "fs" else int(value))
                       for key, value in report.items()}

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def establish_shape(data, holders, shape, kind="plain"):
    """Puts the shape's copy (of the plain file, or of its KIND compressed
    copy) in the page cache in its shape, unless it is so already, and
    holds it there; returns the report of what it holds."""
    key = shape if kind == "plain" else f"{shape}/{kind}"
    path = shape_copy(data, shape, kind)
    if key in holders:
        return shape_report(data, path)
    original = data.source if kind == "plain" else data.compressed(kind)
    source = original if shape == "small" else None
    if os.path.exists(path):
        holder = Holder(data, path, source)
        if shape_holds(shape, holder.report):
            holders[key] = holder
            return holder.report
        holder.close()
    if shape == "small":
        subprocess.run([data.shape_tool, "write-small", original, path + ".part"], check=True)
        os.rename(path + ".part", path)
    else:
        if not os.path.exists(path):
            shutil.copyfile(original, path + ".part")
            os.rename(path + ".part", path)
        subprocess.run([data.shape_tool, "read-back", path], check=True)
    holders[key] = Holder(data, path, source)
    return holders[key].report


# ----------------------------------------------------------------------------
# One name on the plain file


def plain_case(runner, data, holders, shape, case, rounds, log):
    before = establish_shape(data, holders, shape)
    path = shape_copy(data, shape)
    name, status = {"first": (data.first, 0), "last": (data.last, 0),
                    "absent": (ABSENT_NAME, 255), "common": ("GeneID", 255)}[case]
    expected = subprocess.run([data.baseline, name, path], stdout=subprocess.PIPE).stdout
    line = expected[len(name) + 1:]
    found = 0 if status == 0 else 1
    commands = [
        Command("gffgene", [data.gffgene, name, path], status, expected, rss=True),
    ]
    if data.compared_gffgene:
        commands.append(Command("gffgene, compared build", [data.compared_gffgene, name, path],
                                status, expected, rss=True))
    commands += [
        Command("per-line baseline", [data.baseline, name, path], status, expected),
        Command("grep -F -m1", [tool("grep"), "-F", "-m1", f"gene={name};", path], found,
                line),
        Command("rg -m1 -F", [tool("rg"), "-m1", "-F", f"gene={name};", path], found,
                line),
    ]
    fields = f"{data.gene_count}\n".encode()
    if case == "first":
        # A lookup that ends in the first block: the floor is a program that
        # opens the file and reads one block. Its runs are short, so more.
        commands.append(Command("open + read 256 KiB (C)", [data.one_block, path], 0, b""))
        rounds *= 20
    else:
        commands += [
            Command("dd bs=256K", [tool("dd"), f"if={path}", "of=/dev/null", "bs=256K",
                                   "status=none"], 0, b""),
            Command("read 256 KiB + gene field search",
                    [data.reference_pass, "read", path], 0, fields),
            Command("mmap + gene field search", [data.reference_pass, "mmap", path], 0, fields),
            # The file already in memory, in huge pages: the scan alone.
            Command("best in-RAM pass (search only)", [data.reference_pass, "ram", path], 0,
                    fields, self_timed=True),
        ]
    result = time_rounds(runner, f"{SHAPES[shape]}, {case}", commands, rounds)
    after = shape_report(data, path)
    log(f"- {SHAPES[shape]}, {case} ({rounds} rounds): before: {shape_text(before)}; "
        f"after: {shape_text(after)}")
    if os.path.exists(data.scan_ways):
        # One more scan, untimed, that says which ways the program's scan
        # took here (each run chooses for itself).
        _, _, out, _ = runner.run([data.scan_ways, name, path])
        log(f"  gffgene's scan, one more run: {out.decode(errors='replace').strip()}")
    note_shape(log, shape, before, after)
    return result, (before, after)


def note_shape(log, shape, before, after):
    """Says so when a copy was not in its shape before or after the rounds."""
    for label, report in (("before", before), ("after", after)):
        if shape_holds(shape, report):
            continue
        size = report["size_kib"]
        if report["resident_kib"] < size - 4:
            why = "part of it was not in the page cache"
        elif shape == "large":
            why = (f"the kernel did not give 2 MiB folios: "
                   f"{report['pmd_mapped_kib'] / size * 100:.0f}% PMD-mapped")
        else:
            why = "some of it was in large folios"
        log(f"  NOTE: {label} the rounds the copy was not in the shape '{SHAPES[shape]}': {why}")


def plain_tables(data, results, shapes):
    out = []
    labels = ["gffgene", "gffgene, compared build", "per-line baseline", "dd bs=256K",
              "grep -F -m1", "rg -m1 -F", "read 256 KiB + gene field search",
              "mmap + gene field search", "best in-RAM pass (search only)",
              "open + read 256 KiB (C)"]
    titles = {"first": "first gene", "last": "last gene", "absent": "absent gene",
              "common": "`GeneID` (on every line, no rule takes it)"}
    for shape in shapes:
        cases = [case for case in PLAIN_CASES if (shape, case) in results]
        if not cases:
            continue
        rows = []
        for label in labels:
            row = [label]
            for case in cases:
                commands = results[(shape, case)][0]
                row.append(cell(commands[label]) if label in commands else "")
            if any(row[1:]):
                rows.append(row)

        def ratio(case, over, under):
            commands = results[(shape, case)][0]
            if over in commands and under in commands:
                return f"{median(commands[over]) / median(commands[under]):.2f}"
            return ""

        for under, text in (("dd bs=256K", "gffgene / dd"), ("rg -m1 -F", "gffgene / rg"),
                            ("mmap + gene field search", "gffgene / (mmap + search)"),
                            ("best in-RAM pass (search only)", "gffgene / in-RAM pass"),
                            ("gffgene, compared build", "gffgene / compared build"),
                            ("open + read 256 KiB (C)", "gffgene / C floor")):
            row = [text] + [ratio(case, "gffgene", under) for case in cases]
            if any(row[1:]):
                rows.append(row)
        rows.append(["gffgene MB/s"] + [
            "" if case == "first" else
            f"{data.size_mb / median(results[(shape, case)][0]['gffgene']):.0f}"
            for case in cases])
        rows.append(["gffgene peak RSS"] + [
            f"{results[(shape, case)][0]['gffgene'].peak_rss_kib / 1024:.1f} MiB"
            for case in cases])
        out.append(f"### {SHAPES[shape]}\n\n" + table(["command"] + [titles[c] for c in cases],
                                                      rows))
    return "\n\n".join(out)


# ----------------------------------------------------------------------------
# Compressed input, one name


# The floor of each compressed case: inflating alone, by the fastest library
# for the format, with the checks a sound reader makes (bench/inflate_pass.cpp).
INFLATE_PASSES = {"gz": ("ISA-L inflate alone (its CRC32 check)", "isal"),
                  "bgzf": ("libdeflate + CRC32, member by member", "libdeflate")}


def compressed_case(runner, data, kind, rounds):
    path = data.compressed(kind)
    name = ABSENT_NAME
    pass_label, pass_mode = INFLATE_PASSES[kind]
    plain_size = f"{os.path.getsize(data.source)}\n".encode()
    commands = [
        Command("gffgene", [data.gffgene, name, path], 255, b"", rss=True),
        Command(pass_label, [data.inflate_pass, pass_mode, path], 0, plain_size),
        Command("zcat \\| per-line baseline",
                shell(f"zcat {path} | {data.baseline} {name} /dev/stdin"), 255, b""),
        Command("zcat \\| grep -F -m1", shell(f"zcat {path} | grep -F -m1 'gene={name};'"), 1,
                b""),
        Command("gzip -dc >/dev/null", shell(f"gzip -dc {path} >/dev/null"), 0, b""),
        Command("bgzip -dc -@1 >/dev/null", shell(f"bgzip -dc -@1 {path} >/dev/null"), 0, b""),
    ]
    if kind == "bgzf":
        # The fastest CRC32 the reader uses: ISA-L's, past a BGZF file's first 4 MiB.
        commands.insert(2, Command("libdeflate + ISA-L's CRC32, member by member",
                                   [data.inflate_pass, "libdeflate-isal-crc", path], 0,
                                   plain_size))
    if data.args.compare_build:
        commands.insert(1, Command("gffgene, --compare-build",
                                   [os.path.join(data.args.compare_build, "gffgene"), name, path],
                                   255, b""))
    for tool in ("igzip", "pigz"):
        if shutil.which(tool):
            commands.append(Command(f"{tool} -dc >/dev/null",
                                    shell(f"{tool} -dc {path} >/dev/null"), 0, b""))
    return time_rounds(runner, kind, commands, rounds)


def compressed_table(data, results):
    rows = []
    for kind, commands in results.items():
        reference = median(commands["gzip -dc >/dev/null"])
        floor = median(commands[INFLATE_PASSES[kind][0]])
        size = os.path.getsize(data.compressed(kind)) / 1e6
        for label, command in commands.items():
            rows.append([f"{kind} ({size:.0f} MB)", label, cell(command),
                         f"{data.size_mb / median(command):.0f}",
                         f"{median(command) / reference:.2f}", f"{median(command) / floor:.2f}"])
        rows.append([f"{kind} ({size:.0f} MB)", "gffgene peak RSS",
                     f"{commands['gffgene'].peak_rss_kib / 1024:.1f} MiB", "", "", ""])
    return table(["input", "command", "median", "MB/s (plain text)", "x gzip -dc",
                  "x inflate alone"], rows)


# ----------------------------------------------------------------------------
# Many names


def batch_master_names(data, count):
    """The first COUNT of a list drawn once, in blocks of ten: nine genes of
    the file at random without repeats (so spread through it), and one name
    it does not hold, at a random place in its block but never first. Every
    list is a prefix of the same list. Returns (names, the absent ones)."""
    rng = random.Random(data.args.seed)
    blocks = max(count, MASTER_NAMES) // 10
    if blocks * 9 <= data.gene_count:
        present = rng.sample(range(1, data.gene_count + 1), blocks * 9)
    else:  # a small file: repeats are unavoidable
        present = [rng.randint(1, data.gene_count) for _ in range(blocks * 9)]
    names, absent = [], set()
    for block in range(blocks):
        piece = [f"GN{index}" for index in present[block * 9:block * 9 + 9]]
        name = f"GN{data.gene_count + 1 + block}"
        piece.insert(rng.randint(1 if block == 0 else 0, 9), name)
        absent.add(name)
        names += piece
    return names[:count], absent


def write_lines(path, lines):
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    return path


def per_name_records(runner, data, path, names):
    """What one gffgene run per name writes: {name: (status, record)}."""
    records = {}
    for name in names:
        _, status, out, _ = runner.run([data.gffgene, name, path])
        records[name] = (status, out)
    return records


def batch_record(record):
    return record if record.endswith(b"\n") or not record else record + b"\n"


def check_against_records(label, output, names, records):
    """The records OUTPUT gives the sampled NAMES must be those of one
    gffgene run per name."""
    by_name = {}
    for line in output.splitlines(keepends=True):
        by_name.setdefault(line.split(b"\t", 1)[0].decode(), line)
    for name in names:
        status, record = records[name]
        want = batch_record(record) if status == 0 else None
        if by_name.get(name) != want:
            sys.exit(f"batch: {label}: the record for {name} is {by_name.get(name)!r}, "
                     f"gffgene writes {want!r}")


class BatchInput:
    """The list of the first SIZE names, its four forms for the prefilters,
    and the output every method must give, from the awk join over the file
    (kept on disk by the names' digest)."""

    def __init__(self, data, master, absent, size):
        names = master[:size]
        self.size = size
        self.names = names
        self.names_path = write_lines(f"{data.stem}.batch-{size}.names", names)
        self.forms_path = write_lines(f"{data.stem}.batch-{size}.forms", [
            form for name in names
            for form in (f"gene={name};", f",{name},", f"={name},", f",{name}")])
        digest = hashlib.sha1(open(self.names_path, "rb").read()).hexdigest()[:16]
        expected_path = f"{data.stem}.batch-{digest}.expected"
        if not os.path.exists(expected_path):
            output = subprocess.run([tool("mawk"), "-f", JOIN, self.names_path, data.source],
                                    check=True, stdout=subprocess.PIPE).stdout
            with open(expected_path + ".part", "wb") as f:
                f.write(output)
            os.rename(expected_path + ".part", expected_path)
        self.expected = open(expected_path, "rb").read()
        self.status = 255 if absent.intersection(names) else 0


def batch_group(runner, data, holders, sizes, rounds, sample_size, log):
    shape = data.args.batch_shape
    path = shape_copy(data, shape)
    master, absent = batch_master_names(data, max(max(sizes), sample_size))
    sample = master[:min(sample_size, len(master))]
    before = establish_shape(data, holders, shape)
    records = per_name_records(runner, data, path, sample)
    sample_path = write_lines(f"{data.stem}.batch-sample-{len(sample)}.names", sample)
    only = data.args.batch_only
    commands = [Command("gffgene full scan", [data.gffgene, ABSENT_NAME, path], 255, b"")]
    if not only:
        commands.append(Command(
            f"gffgene per name ({len(sample)} names)",
            shell(f'while IFS= read -r name; do {data.gffgene} "$name" {path}; s=$?; '
                  f'[ $s -eq 0 ] || [ $s -eq 255 ] || exit $s; done < {sample_path}'),
            0, b"".join(record for _, record in records.values())))
    mawk = tool("mawk")
    for size in sizes:
        batch = BatchInput(data, master, absent, size)
        # The join is the reference for every name; it must agree with
        # gffgene itself on the sampled ones.
        check_against_records(f"N={size}, awk join", batch.expected,
                              [name for name in sample if name in set(batch.names)], records)
        join_after = f"{mawk} -f {JOIN} {batch.names_path} -"
        group = []
        if data.args.batch_baseline:
            group.append(Command("gffgene-batch (baseline)",
                                 [data.args.batch_baseline, batch.names_path, path],
                                 batch.status, batch.expected, rss=True))
        if only:
            group.append(Command("gffgene-batch", [data.batch, batch.names_path, path],
                                 batch.status, batch.expected, rss=True))
            for command in group:
                command.label = f"N={size}: {command.label}"
            commands += group
            continue
        if size == 1:
            # One name: gffgene itself, timed, in place of the scaled loop.
            name = batch.names[0]
            group.append(Command("gffgene per name", [data.gffgene, name, path],
                                 records[name][0], records[name][1]))
        group += [
            Command("gffgene-batch", [data.batch, batch.names_path, path], batch.status,
                    batch.expected, rss=True),
            Command("grep -F -f (4 forms) + awk join",
                    shell(f"{tool('grep')} -F -f {batch.forms_path} {path} | {join_after}"), 0,
                    batch.expected),
            Command("rg -F -f (4 forms) + awk join",
                    shell(f"{tool('rg')} -F -f {batch.forms_path} {path} | {join_after}"), 0,
                    batch.expected),
            Command("awk hash join", [mawk, "-f", JOIN, batch.names_path, path], 0,
                    batch.expected),
        ]
        for command in group:
            command.label = f"N={size}: {command.label}"
        commands += group
    result = time_rounds(runner, "batch", commands, rounds)
    after = shape_report(data, path)
    log(f"- batch on the {SHAPES[shape]} copy: before: {shape_text(before)}; "
        f"after: {shape_text(after)}")
    note_shape(log, shape, before, after)
    return result, sample


def batch_rows(data, result, sizes, sample):
    """Rows per N: seconds and multiples of one gffgene full scan."""
    scan = median(result["gffgene full scan"])
    loop = result.get(f"gffgene per name ({len(sample)} names)")
    methods = ["gffgene-batch"]
    if data.args.batch_baseline:
        methods.append("gffgene-batch (baseline)")
    if loop is not None:
        methods += ["gffgene per name (scaled)", "grep -F -f (4 forms) + awk join",
                    "rg -F -f (4 forms) + awk join", "awk hash join"]
    rows = {}
    for size in sizes:
        row = {}
        for method in methods:
            if method == "gffgene per name (scaled)":
                single = result.get(f"N={size}: gffgene per name")
                row[method] = ((median(single), spread(single)) if single is not None else
                               (median(loop) / len(sample) * size, spread(loop)))
                continue
            command = result.get(f"N={size}: {method}")
            if command is not None:
                row[method] = (median(command), spread(command))
        row["peak RSS"] = result[f"N={size}: gffgene-batch"].peak_rss_kib / 1024
        rows[size] = row
    return scan, spread(result["gffgene full scan"]), methods, rows


def batch_table(scan, scan_spread, methods, rows, sample):
    header = ["N"] + [m if m != "gffgene per name (scaled)" else
                      f"gffgene per name (N = 1: timed; else from {len(sample)}, scaled to N)"
                      for m in methods] + [
                          "gffgene-batch peak RSS"]
    lines = []
    for size, row in rows.items():
        line = [f"{size:,}"]
        for method in methods:
            if method in row:
                seconds, share = row[method]
                line.append(f"{seconds_text(seconds)} ({seconds / scan:.2f}x) ±{share * 100:.0f}%")
            else:
                line.append("")
        line.append(f"{row['peak RSS']:.1f} MiB")
        lines.append(line)
    return (f"One gffgene full scan (an absent name): {seconds_text(scan)} "
            f"±{scan_spread * 100:.0f}%; each cell: median, its multiple of that scan, spread.\n\n"
            + table(header, lines))


def svg_pyplot():
    """matplotlib's pyplot drawing SVG that is the same for the same figures
    (no random ids, text kept as text), or None without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("svg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    matplotlib.rcParams["svg.hashsalt"] = "gffgene-bench"
    matplotlib.rcParams["svg.fonttype"] = "none"
    return plt


def save_picture(plt, figure, axes, title, path):
    """The title, grid and legend both pictures share; then written."""
    axes.set_title(title, fontsize=9)
    axes.grid(True, which="major", linewidth=0.4, alpha=0.6)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})
    plt.close(figure)
    return f"picture: {path}"


def draw_batch(path, scan, methods, rows, title):
    plt = svg_pyplot()
    if plt is None:
        return "no picture: the batch picture needs python3-matplotlib (Debian)"
    figure, axes = plt.subplots(figsize=(7, 4.6))
    styles = {"gffgene-batch": ("o-", 2.5), "gffgene per name (scaled)": ("s--", 1.2)}
    for method in methods:
        points = [(size, row[method][0] / scan) for size, row in rows.items() if method in row]
        if points:
            style, width = styles.get(method, ("^-", 1.2))
            label = ("gffgene once per name (N = 1: timed; else sampled, scaled)"
                     if method == "gffgene per name (scaled)" else method)
            axes.plot([p[0] for p in points], [p[1] for p in points], style, linewidth=width,
                      label=label)
    axes.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    axes.text(min(rows), 1.05, "one gffgene full scan", color="grey", fontsize=8)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("names looked up (N)")
    axes.set_ylabel("time, as a multiple of one gffgene full scan")
    seconds = axes.secondary_yaxis("right", functions=(lambda x: x * scan, lambda t: t / scan))
    seconds.set_ylabel("seconds")
    return save_picture(plt, figure, axes, title, path)


def batch_compressed(runner, data, kind, size, rounds):
    path = data.compressed(kind)
    master, absent = batch_master_names(data, size)
    batch = BatchInput(data, master, absent, size)
    commands = [
        Command("gffgene full scan", [data.gffgene, ABSENT_NAME, path], 255, b""),
        Command(f"gffgene-batch, N={size}", [data.batch, batch.names_path, path], batch.status,
                batch.expected, rss=True),
    ]
    return time_rounds(runner, f"batch-{kind}", commands, rounds)


# ----------------------------------------------------------------------------
# Hostile inputs

GENE_COLUMNS = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"


def write_repeated(path, head, body, count, tail):
    if os.path.exists(path):
        return
    with open(path + ".part", "w") as f:
        f.write(head)
        block = body * max(1, (1 << 20) // max(1, len(body)))
        written = 0
        total = len(body) * count
        while written < total:
            piece = block[: total - written]
            f.write(piece)
            written += len(piece)
        f.write(tail)
    os.rename(path + ".part", path)


def adversarial_table(runner, data, rounds):
    """Inputs built to hurt: each must run in time linear in its size and in
    memory bounded by its longest line."""
    huge_name = "A" * (100 * 1024)
    cases = [
        ("one line of 1 GiB", "one-line.gff3", "ADV1",
         (GENE_COLUMNS + "Note=", "n", 1 << 30, ";gene=ADV2;x\n")),
        ("1 GiB of gene lines, each holds the name, no rule accepts it", "near-miss.gff3", "ADV1",
         ("", GENE_COLUMNS + "gene=ADV1 ,ADV1;=ADV1;Name=ADV1\n", (1 << 30) // 58, "")),
        ("10^6 empty lines", "empty-lines.gff3", "ADV1", ("", "\n", 10 ** 6, "")),
        ("a name of 100 KiB, 200 MB of lines made of its bytes", "huge-name.gff3", huge_name,
         ("", GENE_COLUMNS + "s=" + "A" * 200000 + "\n", 1000, "")),
    ]
    rows = []
    for label, file_name, name, (head, body, count, tail) in cases:
        path = os.path.join(data.args.data, "adversarial-" + file_name)
        write_repeated(path, head, body, count, tail)
        result = time_rounds(runner, label, [
            Command("gffgene", [data.gffgene, name, path], 255, b"", rss=True),
            Command("dd", [tool("dd"), f"if={path}", "of=/dev/null", "bs=256K",
                           "status=none"], 0, b""),
        ], rounds)
        ours, limit = result["gffgene"], result["dd"]
        rows.append([label, f"{os.path.getsize(path) / 1e6:.0f}", cell(ours), cell(limit),
                     f"{median(ours) / median(limit):.2f}",
                     f"{ours.peak_rss_kib / 1024:.1f} MiB"])
    return table(["input", "MB", "gffgene", "dd bs=256K", "ratio", "gffgene peak RSS"], rows)


def write_bytes_once(path, make):
    if not os.path.exists(path):
        with open(path + ".part", "wb") as f:
            f.write(make())
        os.rename(path + ".part", path)
    return path


# The first 8 bytes that zeroed a multiply in the hash gffgene-batch once
# used with fixed keys: every name that starts with them fell into one slot.
FIXED_HASH_ZERO = (0xa0761d6478bd642f).to_bytes(8, "little")


def adversarial_batch_table(runner, data, rounds):
    """Name lists built to hurt gffgene-batch, each against a list of as many
    names of the ordinary kind on the same lines: the cost of a token must
    not grow with how many names share its first piece, nor with names
    made to collide in the hash."""
    gene = GENE_COLUMNS.encode()

    def names_file(label, lines):
        return write_bytes_once(os.path.join(data.args.data, f"adversarial-batch-{label}.names"),
                                lambda: b"".join(line + b"\n" for line in lines))

    def lines_file(label, count, token):
        return write_bytes_once(
            os.path.join(data.args.data, f"adversarial-batch-{label}.gff3"),
            lambda: b"".join(gene + b"ID=g%d;gene_synonym=%s\n" % (i, token(i))
                             for i in range(count)))

    cases = []
    for names, lines in ((20000, 40000), (100000, 20000)):
        path = lines_file(f"shared-{lines}", lines, lambda i: b"A,Z%d" % i)
        cases.append((f"{names:,} names A,X<i> (one first piece), {lines:,} gene lines holding A",
                      names_file(f"shared-{names}", (b"A,X%d" % i for i in range(names))),
                      names_file(f"distinct-{names}", (b"A%d,X%d" % (i, i) for i in range(names))),
                      path))
    path = lines_file("collide-40000", 40000, lambda i: FIXED_HASH_ZERO + b"q%d" % i)
    cases.append(("20,000 names that all fell into one slot of the fixed hash, 40,000 gene lines "
                  "holding such tokens",
                  names_file("collide-20000", (FIXED_HASH_ZERO + b"%d" % i for i in range(20000))),
                  names_file("random-20000", (b"R%dN%d" % (i * 7919 % 100003, i)
                                               for i in range(20000))),
                  path))
    rows = []
    for label, hostile, ordinary, path in cases:
        result = time_rounds(runner, label, [
            Command("hostile", [data.batch, hostile, path], 255, b"", rss=True),
            Command("ordinary", [data.batch, ordinary, path], 255, b""),
        ], rounds)
        ours, control = result["hostile"], result["ordinary"]
        rows.append([label, cell(ours), cell(control),
                     f"{median(ours) / median(control):.2f}",
                     f"{ours.peak_rss_kib / 1024:.1f} MiB"])
    return table(["input", "gffgene-batch, hostile list", "same count of ordinary names",
                  "ratio", "peak RSS"], rows)


# ----------------------------------------------------------------------------


# ----------------------------------------------------------------------------
# gffgene-extract


def extract_expected(data, names_path, children):
    """What gffgene-extract with default options writes, from the awk peer
    (kept on disk by the names' digest)."""
    digest = hashlib.sha1(open(names_path, "rb").read()).hexdigest()[:16]
    path = f"{data.stem}.extract-{digest}-{int(children)}.expected"
    if not os.path.exists(path):
        output = subprocess.run([tool("mawk"), "-F", "\t", "-v", f"children={int(children)}",
                                 "-f", EXTRACT_AWK, names_path, data.source],
                                check=True, stdout=subprocess.PIPE).stdout
        with open(path + ".part", "wb") as f:
            f.write(output)
        os.rename(path + ".part", path)
    return open(path, "rb").read()


def extract_group(runner, data, holders, rounds, log):
    """Each shape of --shapes: one absent name (a full scan) against
    gffgene's full scan, awk attribute matching and grep -w; 10,000 names;
    100 names with --children; then gzip and BGZF copies."""
    master, absent = batch_master_names(data, 10000)
    lists = {size: write_lines(f"{data.stem}.extract-{size}.names", master[:size])
             for size in (1, 100, 10000)}
    absent_list = write_lines(f"{data.stem}.extract-absent.names", [ABSENT_NAME])
    mawk = tool("mawk")
    results = {}
    for shape in data.args.shapes.split(","):
        path = shape_copy(data, shape)
        drop_index(path)
        before = establish_shape(data, holders, shape)
        status = {size: 1 if absent.intersection(master[:size]) else 0 for size in lists}
        commands = [
            Command("gffgene full scan", [data.gffgene, ABSENT_NAME, path], 255, b""),
            Command("gffgene-extract, 1 absent name", [data.extract, path, ABSENT_NAME], 1, b"",
                    rss=True),
            Command("awk -F'\\t' attribute match, 1 name",
                    [mawk, "-F", "\t", "-f", EXTRACT_AWK, absent_list, path], 0, b""),
            Command("grep -w, 1 name", [tool("grep"), "-w", ABSENT_NAME, path], 1, b""),
            Command("gffgene-extract, 10,000 names", [data.extract, "-f", lists[10000], path],
                    status[10000], extract_expected(data, lists[10000], False), rss=True),
            Command("awk -F'\\t' attribute match, 10,000 names",
                    [mawk, "-F", "\t", "-f", EXTRACT_AWK, lists[10000], path], 0,
                    extract_expected(data, lists[10000], False)),
            Command("gffgene-extract -c, 100 names", [data.extract, "-c", "-f", lists[100], path],
                    status[100], extract_expected(data, lists[100], True), rss=True),
            Command("awk -F'\\t' -v children=1, 100 names",
                    [mawk, "-F", "\t", "-v", "children=1", "-f", EXTRACT_AWK, lists[100], path],
                    0, extract_expected(data, lists[100], True)),
        ]
        if data.args.compare_build:
            # The other build's extractor on the same three cases, in the same rounds.
            compared = os.path.join(data.args.compare_build, "gffgene-extract")
            commands += [
                Command("gffgene-extract, 1 absent name, compared build",
                        [compared, path, ABSENT_NAME], 1, b""),
                Command("gffgene-extract, 10,000 names, compared build",
                        [compared, "-f", lists[10000], path], status[10000],
                        extract_expected(data, lists[10000], False)),
                Command("gffgene-extract -c, 100 names, compared build",
                        [compared, "-c", "-f", lists[100], path], status[100],
                        extract_expected(data, lists[100], True)),
            ]
        results[shape] = time_rounds(runner, f"extract-{shape}", commands, rounds)
        after = shape_report(data, path)
        log(f"- extract on the {SHAPES[shape]} copy: before: {shape_text(before)}; "
            f"after: {shape_text(after)}")
        note_shape(log, shape, before, after)
    for kind in ("gz", "bgzf"):
        path = data.compressed(kind)
        drop_index(path)
        commands = [
            Command("gffgene full scan", [data.gffgene, ABSENT_NAME, path], 255, b""),
            Command("gffgene-extract, 1 absent name", [data.extract, path, ABSENT_NAME], 1, b"",
                    rss=True),
        ]
        results[kind] = time_rounds(runner, f"extract-{kind}", commands, rounds)
    return results


def extract_table(results):
    rows = []
    for where, commands in results.items():
        scan = median(commands["gffgene full scan"])
        for label, command in commands.items():
            rss = f"{command.peak_rss_kib / 1024:.1f} MiB" if command.peak_rss_kib else ""
            rows.append([SHAPES.get(where, where), label, cell(command),
                         f"{median(command) / scan:.2f}", rss])
    return table(["input", "command", "median", "x gffgene full scan", "peak RSS"], rows)


# ----------------------------------------------------------------------------
# The name index


def drop_index(path):
    """The extractor reads FILE.ggi when it is there: a scan's figures need
    none left beside the file (by the index group, or a run cut short)."""
    try:
        os.remove(path + ".ggi")
    except FileNotFoundError:
        pass


# Lookups of at most this many names with the index take milliseconds: they
# get rounds of their own, 20 times as many.
QUICK_INDEX_NAMES = 100


def index_lists(data, sizes):
    """The names of each count (prefixes of the batch's list) and the -c list."""
    master, absent = batch_master_names(data, max(max(sizes), QUICK_INDEX_NAMES))
    return {size: BatchInput(data, master, absent, size) for size in sorted(set(sizes) | {100})}


def index_group(runner, data, holders, sizes, rounds, log):
    """For the plain file and its BGZF copy, in each shape of --shapes:
    building the index against the extractor's full scan, then N names
    looked up with the index and with --no-index (and by gffgene-batch),
    and --children with 100 names. Every lookup with the index runs with -q
    and must write nothing on stderr: a stale index would say so there and
    scan. Returns {(kind, shape): (the commands by label, the index's size)}."""
    lists = index_lists(data, sizes)
    results = {}
    for kind in ("plain", "bgzf"):
        for shape in data.args.shapes.split(","):
            path = shape_copy(data, shape, kind)
            where = f"{kind}, {SHAPES[shape]}"
            # Built after the shape is held: filling a hole in the 4 KiB copy
            # writes to it, which would leave an index built before stale.
            before = establish_shape(data, holders, shape, kind)
            try:
                commands, index_size, index_report = index_case(runner, data, lists, sizes,
                                                                path, where, rounds)
            finally:
                drop_index(path)
            results[(kind, shape)] = (commands, index_size)
            after = shape_report(data, path)
            log(f"- index, {where}: before: {shape_text(before)}; after: {shape_text(after)}")
            log(f"  its index, held for the lookups: {shape_text(index_report)}")
            note_shape(log, shape, before, after)
    return results


def index_case(runner, data, lists, sizes, path, where, rounds):
    """One copy: building, then the lookups with the last build's index."""
    one = lists[1]
    build = time_rounds(runner, f"index build, {where}", [
        Command("gffgene-extract --no-index, 1 name (full scan)",
                [data.extract, "--no-index", path, one.names[0]], 1 if one.status else 0,
                extract_expected(data, one.names_path, False), rss=True),
        Command("gffgene-index", [data.index, path], 0, rss=True),
    ], rounds)
    # The last build's index stays for the lookups, held mapped as the copy is.
    index_size = os.path.getsize(path + ".ggi")
    index_holder = Holder(data, path + ".ggi")
    try:
        commands = index_lookups(runner, data, lists, sizes, path, where, rounds)
    finally:
        index_holder.close()
    commands.update(build)
    return commands, index_size, index_holder.report


def index_lookups(runner, data, lists, sizes, path, where, rounds):
    def lookup(size, children, indexed):
        names = lists[size]
        flags = (["-c"] if children else []) + ([] if indexed else ["--no-index"])
        # One name as it is usually typed; more from a list.
        argv = ([data.extract, "-q"] + flags +
                ([path, names.names[0]] if size == 1 and not children else
                 ["-f", names.names_path, path]))
        return Command(index_label(size, children, indexed), argv, 1 if names.status else 0,
                       extract_expected(data, names.names_path, children),
                       rss=size in (1, 10000) or children, stderr=b"" if indexed else None)

    quick, slow = [], []
    for size in sizes:
        (quick if size <= QUICK_INDEX_NAMES else slow).append(lookup(size, False, True))
    quick.append(lookup(100, True, True))
    slow += [lookup(size, False, False) for size in sizes] + [lookup(100, True, False)]
    slow += [Command(f"gffgene-batch, {size:,} names", [data.batch, lists[size].names_path, path],
                     lists[size].status, lists[size].expected) for size in sizes]
    commands = time_rounds(runner, f"index lookups, {where}", quick, rounds * 20)
    commands.update(time_rounds(runner, f"index lookups, {where}", slow, rounds))
    return commands


def index_label(size, children, indexed):
    what = f"-c, {size:,} names" if children else f"{size:,} name" + ("s" if size > 1 else "")
    return f"{what}, {'with the index' if indexed else '--no-index'}"


def index_tables(data, results, sizes):
    out = []
    plain_size = os.path.getsize(data.source)
    for (kind, shape), (commands, index_size) in results.items():
        scan = commands["gffgene-extract --no-index, 1 name (full scan)"]
        build = commands["gffgene-index"]
        rows = []
        for command in (scan, build):
            rows.append([command.label, cell(command), f"{data.size_mb / median(command):.0f}",
                         f"{median(command) / median(scan):.2f}",
                         f"{command.peak_rss_kib / 1024:.1f} MiB"])
        text = (f"### {kind}, {SHAPES[shape]}\n\nindex: {index_size:,} bytes, "
                f"{index_size / plain_size * 100:.1f}% of the plain text\n\n"
                + table(["command", "median", "MB/s (plain text)", "x full scan", "peak RSS"],
                        rows))
        rows = []
        cases = [(size, False) for size in sizes] + [(100, True)]
        for size, children in cases:
            indexed = commands[index_label(size, children, True)]
            scanned = commands[index_label(size, children, False)]
            batch = None if children else commands.get(f"gffgene-batch, {size:,} names")

            def rss(command):
                return f"{command.peak_rss_kib / 1024:.1f}" if command.peak_rss_kib else ""

            rows.append([f"-c, {size:,}" if children else f"{size:,}", cell(indexed),
                         cell(scanned), f"{median(scanned) / median(indexed):.1f}",
                         f"{size / median(indexed):,.0f}", f"{size / median(scanned):,.0f}",
                         cell(batch) if batch else "",
                         " / ".join(x for x in (rss(indexed), rss(scanned)) if x)])
        text += "\n\n" + table(["names", "with the index", "--no-index",
                                 "--no-index / with the index", "names/s, index",
                                 "names/s, --no-index", "gffgene-batch",
                                 "peak RSS MiB, index / --no-index"], rows)
        out.append(text)
    return "\n\n".join(out)


def draw_index(path, data, results, sizes, title):
    """Names looked up a second against the number of names, on the plain
    file: with the index, with --no-index and by gffgene-batch; a line
    style for each page-cache shape."""
    plt = svg_pyplot()
    if plt is None:
        return "no picture: the index picture needs python3-matplotlib (Debian)"
    figure, axes = plt.subplots(figsize=(7, 4.6))
    methods = [("gffgene-extract with the index", "o", 2.5,
                lambda size: index_label(size, False, True)),
               ("gffgene-extract --no-index", "s", 1.2,
                lambda size: index_label(size, False, False)),
               ("gffgene-batch", "^", 1.2, lambda size: f"gffgene-batch, {size:,} names")]
    line_styles = {"large": "-", "small": "--"}
    shapes = [shape for (kind, shape) in results if kind == "plain"]
    for number, (method, marker, width, label_of) in enumerate(methods):
        for shape in shapes:
            commands = results[("plain", shape)][0]
            points = [(size, size / median(commands[label_of(size)])) for size in sizes
                      if label_of(size) in commands]
            if points:
                label = method + (f", {SHAPES[shape]}" if len(shapes) > 1 else "")
                axes.plot([p[0] for p in points], [p[1] for p in points],
                          marker + line_styles.get(shape, "-"), color=f"C{number}",
                          linewidth=width, label=label)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("names looked up (N)")
    axes.set_ylabel("names looked up a second (N / median time)")
    return save_picture(plt, figure, axes, title, path)


def cpu_text():
    return next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                 if line.startswith("model name")), "unknown CPU")


def machine_text(build):
    cpu = cpu_text()
    cache = {}
    cache_path = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache_path):
        for line in open(cache_path):
            if "=" in line and ":" in line.split("=", 1)[0]:
                key, value = line.rstrip("\n").split("=", 1)
                cache[key.split(":")[0]] = value
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    version = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE,
                             text=True).stdout.splitlines()[0]
    build_type = cache.get("CMAKE_BUILD_TYPE", "")
    flags = cache.get(f"CMAKE_CXX_FLAGS_{build_type.upper()}", "")
    commit = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty"],
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    return (f"{cpu}, {os.cpu_count()} cores; Linux {os.uname().release}; {version}, "
            f"{build_type} {flags}; gffgene {commit}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default="/var/tmp/gffgene-bench",
                        help="where the generated files go (a disk, not tmpfs)")
    parser.add_argument("--size", type=int, default=2 * 1024 ** 3, help="bytes of the file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default=DEFAULT_GROUPS)
    parser.add_argument("--shapes", default="small,large")
    parser.add_argument("--batch-sizes", default="1,100,1000,10000,100000")
    parser.add_argument("--batch-shape", default="large", choices=sorted(SHAPES))
    parser.add_argument("--batch-compressed-size", type=int, default=10000)
    parser.add_argument("--loop-sample", type=int, default=50,
                        help="names the per-name loop is timed on")
    parser.add_argument("--batch-program", help="default: BUILD/gffgene-batch")
    parser.add_argument("--batch-baseline",
                        help="another gffgene-batch (an older build) timed in the same rounds")
    parser.add_argument("--batch-only", action="store_true",
                        help="time only gffgene-batch (and the baseline) against the full scan, "
                             "not the peers")
    parser.add_argument("--compare-build",
                        help="another build tree whose gffgene runs beside BUILD's in the "
                             "plain and compressed cases, its gffgene-extract beside BUILD's in "
                             "the extract cases on plain files")
    parser.add_argument("--svg", default=os.path.join(HERE, "batch.svg"))
    parser.add_argument("--index-sizes", default="1,10,100,1000,10000,100000",
                        help="names looked up in the index group (1 and 10,000 always)")
    parser.add_argument("--index-svg", default=os.path.join(HERE, "index.svg"))
    parser.add_argument("--json", help="write every sample here")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.compare_build:
        args.compare_build = os.path.abspath(args.compare_build)
    args.data = os.path.abspath(args.data)
    if args.batch_program:
        args.batch_program = os.path.abspath(args.batch_program)
    if args.batch_baseline:
        args.batch_baseline = os.path.abspath(args.batch_baseline)
    if args.compare_build:
        args.compare_build = os.path.abspath(args.compare_build)

    groups = GROUPS if args.cases == "all" else tuple(args.cases.split(","))
    unknown = set(groups) - set(GROUPS + OTHER_GROUPS)
    if unknown:
        sys.exit(f"unknown cases: {', '.join(sorted(unknown))}")
    shapes = [shape for shape in args.shapes.split(",") if shape]
    sizes = [int(size) for size in args.batch_sizes.split(",")]
    index_sizes = sorted({int(size) for size in args.index_sizes.split(",")} | {1, 10000})
    data = Data(args)
    runner = Runner()
    holders = {}
    notes = []
    log = notes.append
    sections = [f"file: {data.source} ({data.size_mb:.0f} MB, {data.gene_count:,} genes), "
                f"{args.rounds} timed rounds after a warm-up\n\nmachine: {machine_text(args.build)}"]
    samples = {}
    try:
        plain = {}
        for shape in shapes:
            for case in PLAIN_CASES:
                if case in groups:
                    plain[(shape, case)] = plain_case(runner, data, holders, shape, case,
                                                          args.rounds, log)
        if plain:
            sections.append("## One name, plain file\n\n" + plain_tables(data, plain, shapes))
            for (shape, case), (commands, _) in plain.items():
                samples[f"{shape}/{case}"] = {k: c.samples for k, c in commands.items()}

        compressed = {kind: compressed_case(runner, data, kind, args.rounds)
                      for kind in ("gz", "bgzf") if kind in groups}
        if compressed:
            sections.append("## One name, compressed file (absent name: a full scan)\n\n"
                            + compressed_table(data, compressed))
            for kind, commands in compressed.items():
                samples[kind] = {k: c.samples for k, c in commands.items()}

        if "batch" in groups:
            result, sample = batch_group(runner, data, holders, sizes, args.rounds,
                                         args.loop_sample, log)
            scan, scan_spread, methods, rows = batch_rows(data, result, sizes, sample)
            picture = draw_batch(args.svg, scan, methods, rows,
                                 f"{data.size_mb / 1000:.1f} GB file, "
                                 f"{SHAPES[args.batch_shape]}; medians of {args.rounds} rounds")
            sections.append(f"## Many names ({SHAPES[args.batch_shape]} copy)\n\n"
                            + batch_table(scan, scan_spread, methods, rows, sample)
                            + f"\n\n{picture}")
            samples["batch"] = {k: c.samples for k, c in result.items()}

        compressed_batch = {kind: batch_compressed(runner, data, kind.split("-")[1],
                                                   args.batch_compressed_size, args.rounds)
                            for kind in ("batch-gz", "batch-bgzf") if kind in groups}
        if compressed_batch:
            rows = []
            for kind, commands in compressed_batch.items():
                scan = commands["gffgene full scan"]
                batch = commands[f"gffgene-batch, N={args.batch_compressed_size}"]
                rows.append([kind.split("-")[1], cell(scan), cell(batch),
                             f"{median(batch) / median(scan):.2f}",
                             f"{batch.peak_rss_kib / 1024:.1f} MiB"])
                samples[kind] = {k: c.samples for k, c in commands.items()}
            sections.append(f"## Many names, compressed file (N = {args.batch_compressed_size:,})"
                            "\n\n" + table(["input", "gffgene full scan", "gffgene-batch",
                                            "ratio", "gffgene-batch peak RSS"], rows))

        if "extract" in groups:
            result = extract_group(runner, data, holders, args.rounds, log)
            sections.append("## gffgene-extract\n\n" + extract_table(result))
            samples["extract"] = {f"{where}/{k}": c.samples for where, commands in result.items()
                                  for k, c in commands.items()}

        if "index" in groups:
            result = index_group(runner, data, holders, index_sizes, args.rounds, log)
            picture = draw_index(args.index_svg, data, result, index_sizes,
                                 f"{cpu_text()}: {data.size_mb / 1000:.1f} GB plain file; "
                                 f"medians of {args.rounds} rounds, of {args.rounds * 20} "
                                 f"for up to {QUICK_INDEX_NAMES} names with the index")
            sections.append("## The name index: gffgene-index and gffgene-extract\n\n"
                            + index_tables(data, result, index_sizes) + f"\n\n{picture}")
            samples["index"] = {f"{kind}/{shape}/{k}": c.samples
                                for (kind, shape), (commands, _) in result.items()
                                for k, c in commands.items()}

        if "adversarial" in groups:
            sections.append("## Hostile inputs\n\n" + adversarial_table(runner, data,
                                                                      args.rounds))
        if "adversarial" in groups or "adversarial-batch" in groups:
            sections.append("## Hostile name lists\n\n" +
                            adversarial_batch_table(runner, data, args.rounds))
    finally:
        runner.close()
        for holder in holders.values():
            holder.close()
    if notes:
        sections.append("## Page-cache shapes measured\n\n" + "\n".join(notes))
    print("\n\n".join(sections))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"machine": machine_text(args.build), "samples": samples,
                       "notes": notes}, f, indent=1)


if __name__ == "__main__":
    main()
