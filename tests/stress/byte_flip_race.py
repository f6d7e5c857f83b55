#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A writer flips one byte of a file while gffgene (or gffgene-batch) looks
the gene up, over and over; counts the runs that print a line the rules do
not accept.

The file (8 MiB) holds at 3 MiB one gene line that names ABC1 only as the
last element of a list (`...;gene_synonym=P1,P2,ABC1`). Another process
flips that name's last byte between `1` and `2` with pwrite: same size,
same folios. A right run prints that line with `ABC1` or nothing (status
255); any other output is a wrong record.

The race matters where blocks are scanned in place, that is where the page
cache holds the file in 2 MiB folios: on ext4 and XFS after the file is
dropped and faulted back in through a mapping marked MADV_HUGEPAGE (done
here), on tmpfs mounted with huge=always. --mount tmpfs-huge makes such a
tmpfs, --mount xfs an XFS loop image (xfsprogs), in --dir; both need root.
Exit status 1 when any run printed a wrong record. Not part of CTest:
file_fault_test runs a short version of it.

  byte_flip_race.py --build build/release --dir /var/tmp --runs 3000
  byte_flip_race.py --build build/release --dir /var/tmp --mount tmpfs-huge
  byte_flip_race.py ... --batch      gffgene-batch with the one name
"""
import argparse
import mmap
import os
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"
TARGET = GENE + "ID=race;gene_synonym=P1,P2,ABC1\n"


def race_file_bytes():
    other = GENE + "ID=x;gene=XYZ;gene_synonym=Q1,Q2,XYZ9\n"
    head = other * ((3 * MIB) // len(other))
    body = head + TARGET
    tail = other * ((8 * MIB - len(body)) // len(other))
    body += tail
    return body.encode(), len(head) + TARGET.index("ABC1") + 3


def shape_report(build, path):
    tool = os.path.join(build, "bench", "page_cache_shape")
    if not os.path.exists(tool):
        return "(no page_cache_shape tool)"
    return subprocess.run([tool, "report", path], stdout=subprocess.PIPE, text=True).stdout.strip()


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


def run_race(args, directory):
    path = os.path.join(directory, "race.gff3")
    data, flip_at = race_file_bytes()
    with open(path, "wb") as f:
        f.write(data)
    if args.mount != "tmpfs-huge":
        put_in_large_folios(path)
    print("shape before:", shape_report(args.build, path))
    programs = args.build
    if args.batch:
        names = os.path.join(directory, "names.txt")
        with open(names, "w") as f:
            f.write("ABC1\n")
        command = [os.path.join(programs, "gffgene-batch"), names, path]
    else:
        command = [os.path.join(programs, "gffgene"), "ABC1", path]
    right = ("ABC1\t" + TARGET).encode()
    flipper = subprocess.Popen([sys.executable, "-c", f"""
import os
import shutil
fd = os.open({path!r}, os.O_WRONLY)
while True:
    os.pwrite(fd, b"2", {flip_at})
    os.pwrite(fd, b"1", {flip_at})
"""])
    found = absent = wrong = 0
    examples = []
    try:
        for _ in range(args.runs):
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if run.returncode == 0 and run.stdout == right and not run.stderr:
                found += 1
            elif run.returncode == 255 and not run.stdout and not run.stderr:
                absent += 1
            else:
                wrong += 1
                if len(examples) < 3:
                    examples.append((run.returncode, run.stdout[-40:], run.stderr[:80]))
    finally:
        flipper.kill()
        flipper.wait()
    print("shape after: ", shape_report(args.build, path))
    print(f"{' '.join(os.path.basename(c) for c in command[:1])}: wrong {wrong} of {args.runs} "
          f"runs (right line {found}, nothing {absent})")
    for example in examples:
        print("  wrong:", example)
    os.remove(path)
    if args.batch:
        os.remove(names)
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--dir", required=True, help="where the file goes (or the mount)")
    parser.add_argument("--runs", type=int, default=3000)
    parser.add_argument("--mount", choices=["tmpfs-huge", "xfs"],
                        help="mount a filesystem in --dir (xfs: a 300 MiB loop image)")
    parser.add_argument("--batch", action="store_true", help="run gffgene-batch with one name")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if not args.mount:
        return 1 if run_race(args, args.dir) else 0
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
        return 1 if run_race(args, mountpoint) else 0
    finally:
        subprocess.run(["umount", mountpoint], check=True)
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
