#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Times the Python package against the programs it wraps, on the
benchmark's files (made by bench.py --data DIR, reused here, never made).

  lookup       gffgene.lookup of an absent name (a full scan) against the
               gffgene program, on the plain file and its gzip copy
  lookup_many  gffgene.lookup_many of 10,000 names against gffgene-batch
  extract      iterating gffgene.extract's features (about 10,000: the first
               11,112 names of the 100,000-name list, nine in ten present)
               against gffgene-extract writing them to /dev/null
  python       a plain loop over gzip.open's lines with split, on the gzip
               copy, against gffgene.lookup there (one round: it is slow)

Rounds interleave the commands; each cell is the median and half the
interquartile range as a share of it. The programs' times include their
process start (about a millisecond); the package's are of the call alone.
The package is imported from BUILD/python (cmake --workflow --preset test,
or a release build with the tests).
"""
import argparse
import gzip
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ABSENT_NAME = "NOSUCHGENE"


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def run(command, stdout=subprocess.DEVNULL):
    completed = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE)
    return completed.returncode, completed.stdout


def cell(samples):
    middle = statistics.median(samples)
    if len(samples) < 4:
        return f"{middle:.3f} s"
    quartiles = statistics.quantiles(samples, n=4)
    return f"{middle:.3f} s ±{(quartiles[2] - quartiles[0]) / 2 / middle * 100:.0f}%"


def rounds(commands, count, log):
    """{label: [seconds]} over one warm-up and `count` interleaved rounds."""
    samples = {label: [] for label in commands}
    for number in range(count + 1):
        for label, command in commands.items():
            seconds = command()
            if number > 0:
                samples[label].append(seconds)
        log(f"round {number}: " + ", ".join(f"{label} {samples[label][-1]:.3f}"
                                             for label in commands if number > 0))
    return samples


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--data", default="/var/tmp/gffgene-bench")
    parser.add_argument("--size", type=int, default=2 * 1024 ** 3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--shape", default="large", choices=["small", "large"],
                        help="which copy of the plain file: 4 KiB pages or 2 MiB folios")
    parser.add_argument("--cases", default="lookup,lookup_many,extract,python")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import gffgene

    base = os.path.join(args.data, f"bench-{args.size}-seed{args.seed}")
    plain = f"{base}.{args.shape}.gff3"
    compressed = f"{base}.gff3.gz"
    names_file = f"{base}.batch-10000.names"
    with open(names_file) as listed:
        names = listed.read().split()
    gffgene_program = os.path.join(args.build, "gffgene")
    batch_program = os.path.join(args.build, "gffgene-batch")
    extract_program = os.path.join(args.build, "gffgene-extract")
    cases = args.cases.split(",")
    log = lambda text: print(text, file=sys.stderr, flush=True)
    results = []

    def check(condition, what):
        if not condition:
            sys.exit(f"wrong answer: {what}")

    if "lookup" in cases:
        for label, path in (("plain " + args.shape, plain), ("gzip", compressed)):
            def package():
                seconds, line = timed(lambda: gffgene.lookup(ABSENT_NAME, path))
                check(line is None, "lookup found an absent name")
                return seconds

            def program():
                seconds, (status, _) = timed(lambda: run([gffgene_program, ABSENT_NAME, path]))
                check(status == 255, f"gffgene status {status}")
                return seconds

            samples = rounds({"gffgene.lookup": package, "gffgene": program}, args.rounds, log)
            results.append((f"lookup, absent name, {label}", samples, "gffgene.lookup",
                            "gffgene"))

    if "lookup_many" in cases:
        expected = {}

        def package():
            seconds, found = timed(lambda: gffgene.lookup_many(names, plain))
            expected.setdefault("count", len(found))
            check(len(found) == expected["count"], "lookup_many's count changed")
            return seconds

        def program():
            seconds, (status, out) = timed(lambda: run([batch_program, names_file, plain],
                                                       subprocess.PIPE))
            check(out.count(b"\n") == expected.get("count", out.count(b"\n")),
                  "gffgene-batch's records differ from lookup_many's")
            return seconds

        samples = rounds({"gffgene.lookup_many": package, "gffgene-batch": program},
                         args.rounds, log)
        results.append((f"lookup_many, 10,000 names ({expected['count']} found), plain "
                        f"{args.shape}", samples, "gffgene.lookup_many", "gffgene-batch"))

    if "extract" in cases:
        counted = {}
        with open(f"{base}.batch-100000.names") as listed:
            extract_names = listed.read().split()[:11112]
        extract_list = tempfile.NamedTemporaryFile("w", suffix=".names")
        extract_list.write("".join(name + "\n" for name in extract_names))
        extract_list.flush()

        def package():
            def iterate():
                count = 0
                for feature in gffgene.extract(plain, extract_names):
                    count += feature.start is not None
                return count
            seconds, count = timed(iterate)
            counted.setdefault("features", count)
            check(count == counted["features"], "extract's count changed")
            return seconds

        def program():
            seconds, (status, _) = timed(
                lambda: run([extract_program, "-f", extract_list.name, plain]))
            check(status in (0, 1), f"gffgene-extract status {status}")
            return seconds

        samples = rounds({"gffgene.extract": package, "gffgene-extract": program},
                         args.rounds, log)
        results.append((f"extract, {len(extract_names)} names ({counted['features']} features), plain "
                        f"{args.shape}", samples, "gffgene.extract", "gffgene-extract"))

    if "python" in cases:
        pattern = f"gene={ABSENT_NAME};"

        def loop():
            def scan():
                with gzip.open(compressed, "rt", encoding="utf-8",
                               errors="surrogateescape") as lines:
                    for line in lines:
                        fields = line.split("\t")
                        if len(fields) > 8 and fields[2] == "gene" and pattern in fields[8]:
                            return line
                return None
            seconds, line = timed(scan)
            check(line is None, "the loop found an absent name")
            return seconds

        def package():
            return timed(lambda: gffgene.lookup(ABSENT_NAME, compressed))[0]

        samples = rounds({"gzip.open loop": loop, "gffgene.lookup": package}, 3, log)
        results.append(("absent name, gzip copy: a Python loop against the package", samples,
                        "gzip.open loop", "gffgene.lookup"))

    print(f"| case | first | second | first / second |")
    print(f"|---|---|---|---|")
    for title, samples, first, second in results:
        ratio = statistics.median(samples[first]) / statistics.median(samples[second])
        print(f"| {title} | {first}: {cell(samples[first])} | {second}: "
              f"{cell(samples[second])} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
