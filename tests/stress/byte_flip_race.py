#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A writer flips one byte of a file while a program (or the Python
package) looks the gene up, over and over; counts the runs that print a
line the rules do not accept.

The file is three in-place scans long (3 x 8 MiB: the read layer's
IN_PLACE_SCAN_SIZE in src/read/file_scan.h is 4 x 2 MiB) and holds at
11 MiB one gene line that names ABC1 only as the last element of a list
(`...;gene_synonym=P1,P2,ABC1`). The first scan's worth is always read, so
the line lies in the second, a block that can be scanned in place. Another
process flips that name's last byte between `1` and `2` with pwrite: same
size, same folios. A right run gives that line with `ABC1` or nothing; any
other output is a wrong record:

  gffgene          ABC1<TAB>line, status 0; or nothing, status 255
  batch            gffgene-batch with the one name: as gffgene
  extract          gffgene-extract --synonyms FILE ABC1: the line, status 0;
                   or nothing, status 1 with its "not found" note
  extract-c        the same with -c (--children)
  python           gffgene.extract(path, ["ABC1"], synonyms=True) in a loop
                   inside one interpreter (the build tree's package, with
                   the interpreter it was built for): one Feature whose line
                   is the line with ABC1, or none

The race matters where blocks are scanned in place, that is where the page
cache holds the file in 2 MiB folios: on ext4 and XFS after the file is
dropped and faulted back in through a mapping marked MADV_HUGEPAGE (done
here by default), on tmpfs mounted with huge=always. --small-pages instead
writes the file in 4 KiB writes and leaves it in the page cache as 4 KiB
pages, where the scan times both ways and may still take some blocks in
place. --mount tmpfs-huge makes such a tmpfs, --mount xfs an XFS loop image
(xfsprogs), in --dir; both need root. Each program gets a freshly written
file; before its runs the script prints the page cache's shape
(bench/page_cache_shape; on tmpfs its pmd_mapped_kib stays 0, as the kernel
counts shared memory's huge mappings apart) and, of sample scans by
gffgene's engine that found the line, how many took its block in place
(bench/scan_ways); `cmake --preset release` builds both. Exit status 1 when
any run gave a wrong record. Not part of CTest: file_fault_test runs a short
version of it.

Every program on each kind of place (one place a command; the places may
run side by side, each in a --dir of its own):

  P=gffgene,batch,extract,extract-c,python
  byte_flip_race.py --build build/release --dir /var/tmp --programs $P --small-pages
  byte_flip_race.py --build build/release --dir /var/tmp --programs $P
  byte_flip_race.py --build build/release --dir /var/tmp --programs $P --mount tmpfs-huge
  byte_flip_race.py --build build/release --dir /var/tmp --programs $P --mount xfs

  byte_flip_race.py ... --batch      gffgene-batch alone (--programs batch)
"""
import argparse
import json
import mmap
import os
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
IN_PLACE_SCAN = 8 * MIB  # the read layer's IN_PLACE_SCAN_SIZE
GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"
TARGET = GENE + "ID=race;gene_synonym=P1,P2,ABC1\n"
PROGRAMS = ["gffgene", "batch", "extract", "extract-c", "python"]
SAMPLE_SCANS = 20


def race_file_bytes():
    other = GENE + "ID=x;gene=XYZ;gene_synonym=Q1,Q2,XYZ9\n"
    head = other * ((IN_PLACE_SCAN + 3 * MIB) // len(other))
    body = head + TARGET
    tail = other * ((3 * IN_PLACE_SCAN - len(body)) // len(other))
    body += tail
    return body.encode(), len(head) + TARGET.index("ABC1") + 3


def shape_report(build, path):
    tool = os.path.join(build, "bench", "page_cache_shape")
    if not os.path.exists(tool):
        return "(no page_cache_shape tool)"
    return subprocess.run([tool, "report", path], stdout=subprocess.PIPE, text=True).stdout.strip()


def in_place_samples(build, path):
    """Of a few scans by gffgene's engine that found the line (and so
    stopped in its block), how many took that block in place."""
    tool = os.path.join(build, "bench", "scan_ways")
    if not os.path.exists(tool):
        return "(no scan_ways tool)"
    found = in_place = 0
    for _ in range(SAMPLE_SCANS):
        out = subprocess.run([tool, "ABC1", path], stdout=subprocess.PIPE, text=True).stdout
        counts = dict(field.split("=") for field in out.split())
        if counts.get("found") == "1":
            found += 1
            in_place += int(counts.get("blocks_in_place", "0")) > 0
    return f"{in_place} of {found} (of {SAMPLE_SCANS} sample scans, those that found it)"


def write_file(path, data, small_pages):
    with open(path, "wb", buffering=0) as f:
        if small_pages:
            # A buffered write of 4 KiB fills a 4 KiB folio; one large write
            # may fill large ones where the filesystem has them.
            for start in range(0, len(data), 4096):
                f.write(data[start:start + 4096])
        else:
            f.write(data)


def put_in_large_folios(path):
    """Drops the file's pages and faults them back through a mapping marked
    MADV_HUGEPAGE: readahead then fills 2 MiB folios (a read-back of a file
    this small ramps up to smaller ones)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        with mmap.mmap(fd, 0, prot=mmap.PROT_READ) as mapping:
            mapping.madvise(mmap.MADV_HUGEPAGE)
            sum(mapping[offset] for offset in range(0, len(mapping), 4096))
    finally:
        os.close(fd)


def start_flipper(path, flip_at):
    return subprocess.Popen([sys.executable, "-c", f"""
import os
fd = os.open({path!r}, os.O_WRONLY)
while True:
    os.pwrite(fd, b"2", {flip_at})
    os.pwrite(fd, b"1", {flip_at})
"""])


def command_of(program, build, path, names):
    if program == "gffgene":
        return [os.path.join(build, "gffgene"), "ABC1", path]
    if program == "batch":
        return [os.path.join(build, "gffgene-batch"), names, path]
    children = ["-c"] if program == "extract-c" else []
    return [os.path.join(build, "gffgene-extract"), *children, "--synonyms", path, "ABC1"]


def classify(program, path, run):
    """'found', 'absent' or 'wrong' for one program run."""
    if program in ("gffgene", "batch"):
        if run.returncode == 0 and run.stdout == ("ABC1\t" + TARGET).encode() and not run.stderr:
            return "found"
        if run.returncode == 255 and not run.stdout and not run.stderr:
            return "absent"
        return "wrong"
    if run.returncode == 0 and run.stdout == TARGET.encode() and not run.stderr:
        return "found"
    note = f"gffgene-extract: {path}: not found (1 of 1 name): ABC1\n".encode()
    if run.returncode == 1 and not run.stdout and run.stderr in (b"", note):
        return "absent"
    return "wrong"


def race_programs(program, args, command, path):
    counts = {"found": 0, "absent": 0, "wrong": 0}
    examples = []
    for _ in range(args.runs):
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        outcome = classify(program, path, run)
        counts[outcome] += 1
        if outcome == "wrong" and len(examples) < 3:
            examples.append({"status": run.returncode, "stdout": run.stdout.decode("latin-1"),
                             "stderr": run.stderr.decode("latin-1")})
    return counts, examples


# One interpreter runs every call; it prints the counts as JSON.
PYTHON_LOOP = """
import json, sys
import gffgene
path, runs, target = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
counts = {"found": 0, "absent": 0, "wrong": 0}
examples = []
for _ in range(runs):
    try:
        lines = [f.line for f in gffgene.extract(path, ["ABC1"], synonyms=True, raw=True)]
    except Exception as error:
        lines = [repr(error).encode()]
    outcome = "found" if lines == [target] else "absent" if not lines else "wrong"
    counts[outcome] += 1
    if outcome == "wrong" and len(examples) < 3:
        examples.append({"lines": [line.decode("latin-1") for line in lines]})
print(json.dumps([counts, examples]))
"""


def python_executable(build):
    """The interpreter the build's extension module was made for."""
    wrapper = os.path.join(build, "python", "bin", "python3")
    return wrapper if os.path.exists(wrapper) else sys.executable


def race_python(args, path):
    package_dir = os.path.join(args.build, "python")
    if not os.path.exists(os.path.join(package_dir, "gffgene")):
        sys.exit(f"no Python package in {package_dir}: build the release or test preset")
    command = [python_executable(args.build), "-c", PYTHON_LOOP, path, str(args.runs), TARGET]
    environment = {**os.environ, "PYTHONPATH": package_dir}
    run = subprocess.run(command, stdout=subprocess.PIPE, env=environment, text=True, check=True)
    counts, examples = json.loads(run.stdout)
    return counts, examples, ["PYTHONPATH=" + package_dir, "python3", "-c", "<loop>", path,
                              str(args.runs)]


def run_race(program, args, directory):
    path = os.path.join(directory, "race.gff3")
    data, flip_at = race_file_bytes()
    write_file(path, data, args.small_pages)
    if args.mount != "tmpfs-huge" and not args.small_pages:
        put_in_large_folios(path)
    names = os.path.join(directory, "names.txt")
    with open(names, "w") as f:
        f.write("ABC1\n")
    shape_before = shape_report(args.build, path)
    flipper = start_flipper(path, flip_at)
    try:
        in_place = in_place_samples(args.build, path)
        if program == "python":
            counts, examples, command = race_python(args, path)
        else:
            command = command_of(program, args.build, path, names)
            counts, examples = race_programs(program, args, command, path)
    finally:
        flipper.kill()
        flipper.wait()
    shape_after = shape_report(args.build, path)
    print(f"{program}: runs {args.runs} found {counts['found']} absent {counts['absent']} "
          f"wrong {counts['wrong']}")
    print("  shape before:", shape_before)
    print("  shape after: ", shape_after)
    print("  line's block in place:", in_place)
    if counts["wrong"]:
        print("  command:", " ".join(command))
    for example in examples:
        print("  wrong:", json.dumps(example))
    sys.stdout.flush()
    os.remove(path)
    os.remove(names)
    return counts["wrong"]


def run_all(args, directory):
    wrong = 0
    for program in args.programs:
        wrong += run_race(program, args, directory)
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--dir", required=True, help="where the file goes (or the mount)")
    parser.add_argument("--runs", type=int, default=3000)
    parser.add_argument("--mount", choices=["tmpfs-huge", "xfs"],
                        help="mount a filesystem in --dir (xfs: a 300 MiB loop image)")
    parser.add_argument("--programs", default="gffgene",
                        help="comma-separated, of " + ",".join(PROGRAMS) + " (default gffgene)")
    parser.add_argument("--batch", action="store_true", help="run gffgene-batch with one name")
    parser.add_argument("--small-pages", action="store_true",
                        help="leave the file in 4 KiB pages, not in 2 MiB folios")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.programs = ["batch"] if args.batch else args.programs.split(",")
    for program in args.programs:
        if program not in PROGRAMS:
            parser.error(f"unknown program {program!r}: one of {', '.join(PROGRAMS)}")
    print(f"place: {args.mount or 'dir'} in {args.dir}, "
          f"{'4 KiB pages' if args.small_pages else 'large folios'}")
    if not args.mount:
        return 1 if run_all(args, args.dir) else 0
    scratch = tempfile.mkdtemp(dir=args.dir)
    mountpoint = os.path.join(scratch, "mnt")
    os.mkdir(mountpoint)
    if args.mount == "tmpfs-huge":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "huge=always,size=64m", "tmpfs",
                        mountpoint], check=True)
    else:
        image = os.path.join(scratch, "xfs.img")
        with open(image, "wb") as f:
            f.truncate(300 * MIB)
        subprocess.run(["mkfs.xfs", "-q", "-f", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, mountpoint], check=True)
    try:
        return 1 if run_all(args, mountpoint) else 0
    finally:
        subprocess.run(["umount", mountpoint], check=True)
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
