#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the search kernels' vector loops in the generated code: for each
path's block loop (vector_block's next_step) and the delimiter kernels, the
loops (backward conditional branches) and whether an iteration holds a call
or touches the stack. The exit paths inside a loop's range (a branch out to
a return) are not part of an iteration.

  bench/kernel_loops.py [--objdump TOOL] OBJECT...

e.g. bench/kernel_loops.py build/release/src/search/CMakeFiles/gffgene_search.dir/*.o
(aarch64-linux-gnu-objdump for the cross build). Status 1 when a loop holds
a call or a stack access."""
import argparse
import collections
import re
import subprocess
import sys

KERNELS = re.compile(r"::next_step<|delimiter_bits_(sse2|avx2|avx512bw|neon)\(")
BRANCH = re.compile(r"(j(?!mp)[a-z]+|b\.[a-z]+|cbn?z|tbn?z)\s+.*?\b([0-9a-f]+) <")


def functions(listing):
    for block in listing.split("\n\n"):
        lines = block.strip().split("\n")
        if lines and lines[0].endswith(">:"):
            insns = []
            for line in lines[1:]:
                m = re.match(r"\s*([0-9a-f]+):\s+(.*)", line)
                if m:
                    # The symbol after a branch target is no operand.
                    insns.append((int(m.group(1), 16), m.group(2).split("<")[0], m.group(2)))
            yield lines[0], insns


def check(name, insns):
    exits, run = set(), []
    for address, ins, _ in insns:
        if re.match(r"(j(?!mp)[a-z]+|b\.[a-z]+|cbn?z|tbn?z)\s", ins):
            run = []
            continue
        run.append(address)
        if ins.startswith("ret"):
            exits.update(run)
        if re.match(r"(ret|jmp|b\s)", ins):
            run = []
    loops = []
    for address, _, full in insns:
        m = BRANCH.match(full)
        if m and int(m.group(2), 16) < address:
            loops.append((int(m.group(2), 16), address))
    found = collections.Counter()
    for head, tail in loops:
        for address, ins, _ in insns:
            if head <= address <= tail and address not in exits:
                found["instructions"] += 1
                if re.match(r"(call|bl\s|blr\s)", ins):
                    found["calls"] += 1
                if re.search(r"%rsp|%rbp|\[sp|\bx29\b", ins):
                    found["stack"] += 1
    return len(loops), found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.objects:
        listing = subprocess.run([args.objdump, "-d", "-C", "--no-show-raw-insn", path],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
        for name, insns in functions(listing):
            if not KERNELS.search(name):
                continue
            loops, found = check(name, insns)
            bad = found["calls"] or found["stack"] or loops == 0
            failed |= bool(bad)
            short = re.sub(r"\(anonymous namespace\)::|gffgene::|vector_block::", "", name)
            print(f"{'FAULT' if bad else 'ok   '} {path.rsplit('/', 1)[-1]}: loops {loops}, "
                  f"{found['instructions']} instructions, {found['calls']} calls, "
                  f"{found['stack']} stack; {short[:110]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
