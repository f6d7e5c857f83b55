#!/usr/bin/env python3
"""Times gffgene against its baselines and peers on a large generated file.

Each case runs every command in the same rounds (one warm-up, then --rounds
timed rounds, commands interleaved so that machine noise hits them alike),
checks the exit status and output of every run, and prints a Markdown
table of medians, spreads, MB/s and ratios to the read limit.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run_once(command, stdin_path=None):
    """Runs a shell command; returns (seconds, status, stdout digest, max RSS in KiB)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            executable="/bin/bash")
    out, err = proc.communicate()

    seconds = time.perf_counter() - start
    return seconds, proc.returncode, hashlib.sha1(out).hexdigest(), out, err


def peak_rss_kib(command):
    """Peak resident memory of one run, as GNU time reports it."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "/bin/bash", "-c", command],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def time_case(label, commands, rounds):
    """commands: list of (name, shell command, expected status, expected stdout or None)."""
    times = {name: [] for name, *_ in commands}
    for round_index in range(rounds + 1):
        for name, command, status, expected in commands:
            seconds, got_status, _, out, err = run_once(command)
            if got_status != status or (expected is not None and out != expected):
                sys.exit(f"{label}: {name}: status {got_status} (want {status}), "
                         f"output {out[:120]!r}, stderr {err[:200]!r}")
            if round_index > 0:  # the first round warms the caches
                times[name].append(seconds)
    return times


def compressed_case(kind, path, size_mb, gffgene, baseline, rounds):
    """A full scan (absent gene) of a compressed file against decompressors."""
    name = "NOSUCHGENE"
    commands = [
        ("gffgene", f"{gffgene} {name} {path}", 255, b""),
        ("zcat \\| per-line baseline", f"zcat {path} | {baseline} {name} /dev/stdin", 255, b""),
        ("zcat \\| grep -F -m1", f"zcat {path} | grep -F -m1 'gene={name};'", 1, b""),
        ("gzip -dc >/dev/null", f"gzip -dc {path} >/dev/null", 0, None),
        ("bgzip -dc -@1 >/dev/null", f"bgzip -dc -@1 {path} >/dev/null", 0, None),
    ]
    if shutil.which("igzip"):
        commands.append(("igzip -dc >/dev/null", f"igzip -dc {path} >/dev/null", 0, None))
    if shutil.which("pigz"):
        commands.append(("pigz -dc >/dev/null", f"pigz -dc {path} >/dev/null", 0, None))
    times = time_case(kind, commands, rounds)
    reference = statistics.median(times["gzip -dc >/dev/null"])
    rows = []
    for command_name, *_ in commands:
        samples = times[command_name]
        median = statistics.median(samples)
        rows.append((kind, command_name, median, min(samples), max(samples), size_mb / median,
                     median / reference))
    rss = peak_rss_kib(f"{gffgene} {name} {path}")
    rows.append((kind, "gffgene peak RSS (MiB)", rss / 1024, None, None, None, None))
    return rows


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


def adversarial_rows(data, gffgene, rounds):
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
        path = os.path.join(data, "adversarial-" + file_name)
        write_repeated(path, head, body, count, tail)
        commands = [
            ("gffgene", f"{gffgene} {name} {path}", 255, b""),
            ("read limit (dd bs=256K)", f"dd if={path} of=/dev/null bs=256K status=none", 0, None),
        ]
        times = time_case(label, commands, rounds)
        ours = statistics.median(times["gffgene"])
        read_limit = statistics.median(times["read limit (dd bs=256K)"])
        size_mb = os.path.getsize(path) / 1e6
        rss = peak_rss_kib(f"{gffgene} {name} {path}") / 1024
        rows.append((label, size_mb, ours, read_limit, rss))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default=os.path.join(HERE, "data"))
    parser.add_argument("--size", type=int, default=2 * 1024 ** 3, help="bytes of the file")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cases", default="first,last,absent,common,gz,bgzf",
                        help="comma-separated; or 'adversarial' alone")
    args = parser.parse_args()

    gffgene = os.path.join(args.build, "gffgene")
    generator = os.path.join(args.build, "bench", "generate_gff")
    baseline = os.path.join(args.build, "bench", "per_line_baseline")
    one_block = os.path.join(args.build, "bench", "read_one_block")
    os.makedirs(args.data, exist_ok=True)
    path = os.path.join(args.data, f"bench-{args.size}.gff3")
    names_path = path + ".names"
    if not os.path.exists(names_path):
        names = subprocess.run([generator, path, str(args.size), "1"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        with open(names_path, "w") as f:
            f.write("\n".join(names) + "\n")
    first, last = open(names_path).read().split()
    size_mb = os.path.getsize(path) / 1e6

    # Compressed copies, made once: gzip -6 (pigz writes the same format
    # faster) and BGZF.
    compressed = {}
    if "gz" in args.cases or "bgzf" in args.cases:
        for kind, make in (("gz", "pigz -6 -c"), ("bgzf", "bgzip -@ 4 -c")):
            target = f"{path}.{kind}"
            if not os.path.exists(target):
                subprocess.run(f"{make} {path} > {target}.part && mv {target}.part {target}",
                               shell=True, check=True)
            compressed[kind] = target

    # "GeneID" is on nearly every line (Dbxref=GeneID:...) yet no rule accepts it.
    case_names = {"first": (first, 0), "last": (last, 0), "absent": ("NOSUCHGENE", 255),
                  "common": ("GeneID", 255)}
    rows = []
    if args.cases == "adversarial":
        print("| input | MB | gffgene s | read limit s | ratio | peak RSS MiB |")
        print("|---|---|---|---|---|---|")
        for label, size_mb, ours, read_limit, rss in adversarial_rows(args.data, gffgene,
                                                                       args.rounds):
            print(f"| {label} | {size_mb:.0f} | {ours:.3f} | {read_limit:.3f} | "
                  f"{ours / read_limit:.2f} | {rss:.1f} |")
        return
    for case in args.cases.split(","):
        if case in ("gz", "bgzf"):
            rows.extend(compressed_case(case, compressed[case], size_mb, gffgene, baseline,
                                        args.rounds))
            continue
        name, status = case_names[case]
        expected = subprocess.run([baseline, name, path], stdout=subprocess.PIPE).stdout
        commands = [
            ("gffgene", f"{gffgene} {name} {path}", status, expected),
            ("per-line baseline", f"{baseline} {name} {path}", status, expected),
            ("read limit (dd bs=256K)", f"dd if={path} of=/dev/null bs=256K status=none", 0, None),
            ("grep -F -m1", f"grep -F -m1 'gene={name};' {path}", 0 if status == 0 else 1, None),
        ]
        if shutil.which("rg"):
            commands.append(("rg -m1 -F", f"rg -m1 -F 'gene={name};' {path}",
                             0 if status == 0 else 1, None))
        if case == "first":
            commands.append(("open + read 256 KiB (C)", f"{one_block} {path}", 0, None))
        times = time_case(case, commands, args.rounds)
        read_limit = statistics.median(times["read limit (dd bs=256K)"])
        for command_name, _, _, _ in commands:
            samples = times[command_name]
            median = statistics.median(samples)
            rows.append((case, command_name, median, min(samples), max(samples),
                         size_mb / median, median / read_limit))
        rss = peak_rss_kib(f"{gffgene} {name} {path} >/dev/null")
        rows.append((case, "gffgene peak RSS (MiB)", rss / 1024, None, None, None, None))

    print(f"file: {path} ({size_mb:.0f} MB), {args.rounds} rounds after a warm-up\n")
    print("MB/s counts the plain text's bytes (decompressed for gz and bgzf); the last column is\n"
          "the ratio to the read limit, or to `gzip -dc` for the compressed cases.\n")
    print("| case | command | median s | min s | max s | MB/s | ratio |")
    print("|---|---|---|---|---|---|---|")
    for case, command_name, median, low, high, rate, ratio in rows:
        if low is None:
            print(f"| {case} | {command_name} | {median:.1f} | | | | |")
        else:
            print(f"| {case} | {command_name} | {median:.4f} | {low:.4f} | {high:.4f} | "
                  f"{rate:.0f} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
