# SPDX-License-Identifier: MIT
# Scans in many threads at once (each its own file, each its own fault
# guard), scans that let other Python code run, and Ctrl-C during a scan
# of an endless pipe.
from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import gffgene
from conftest import EXAMPLE, gzip_bytes, run_python

GENE = b"chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"


def test_threads_scanning_different_files_at_once_agree_with_one_thread(tmp_path):
    # Files past two in-place scans (the first, 8 MiB, is always read), so
    # that each scan may map its file and hold a fault guard while the
    # others do.
    other = GENE + b"ID=x;gene=XYZ;y=z\n"
    paths, names = [], []
    for number in range(12):
        name = f"GENE{number}".encode()
        body = other * ((17 << 20) // len(other))
        data = body + GENE + b"ID=g;gene=" + name + b";x\n"
        path = tmp_path / f"file{number}.gff3"
        path.write_bytes(gzip_bytes(data) if number % 4 == 3 else data)
        paths.append(path)
        names.append(name.decode())
    expected = [gffgene.lookup(name, path) for name, path in zip(names, paths)]
    assert all(line is not None for line in expected)
    work = [(name, path) for _ in range(3) for name, path in zip(names, paths)]
    with ThreadPoolExecutor(max_workers=12) as pool:
        got = list(pool.map(lambda job: gffgene.lookup(*job), work))
        many = list(pool.map(lambda path: gffgene.lookup_many(names, path), paths))
    assert got == expected * 3
    for number, found in enumerate(many):
        assert found == {names[number]: expected[number]}


GIL_CHECK = """
import os, threading, gffgene
with open({path!r}, "rb") as source:
    data = memoryview(source.read())
read_end, write_end = os.pipe()
result = {{}}
scanner = threading.Thread(
    target=lambda: result.update(line=gffgene.lookup("TP53", f"/dev/fd/{{read_end}}")))
scanner.start()
# More than a pipe holds: this thread can write it all only while the scan
# reads, and go on only if the scan lets it have the GIL.
while data:
    data = data[os.write(write_end, data):]
os.close(write_end)
scanner.join()
print(result["line"][:40])
"""


def test_a_scan_lets_other_threads_run_python(tmp_path):
    # The lines before the match fill the pipe many times over, however the
    # two threads are scheduled; in a child, so that a scan that kept the
    # GIL (neither thread could go on) ends as a timeout, not a hang.
    other = GENE + b"ID=x;gene=XYZ;y=z\n"
    data = tmp_path / "long.gff3"
    data.write_bytes(other * ((4 << 20) // len(other)) + EXAMPLE.read_bytes())
    run = run_python(GIL_CHECK.format(path=str(data)), timeout=60)
    assert run.returncode == 0, run.stderr[-300:]
    assert run.stdout.startswith(b"NC_000017.11\tBestRefSeq\tgene\t7661779"), run.stdout


INTERRUPTED = """
import gffgene, sys
print("scanning", flush=True)
try:
    gffgene.{call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("ended", flush=True)
"""


def test_ctrl_c_ends_a_scan_of_an_endless_pipe():
    for call in ("lookup('BRCA1', '/dev/stdin')", "lookup_many(['BRCA1', 'TP53'], '/dev/stdin')"):
        endless = subprocess.Popen(["yes", "chr1\tx\tgene\t1\t2\t.\t+\t.\tID=a;gene=OTHER;x=y"],
                                   stdout=subprocess.PIPE)
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED.format(call=call)],
                                 stdin=endless.stdout, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        endless.stdout.close()
        try:
            assert child.stdout.readline() == b"scanning\n"
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            # Without the interrupt check the scan never ends.
            out, err = child.communicate(timeout=20)
        finally:
            child.kill()
            endless.kill()
            endless.wait()
        assert (child.returncode, out) == (3, b"interrupted\n"), err


SILENT_PIPE = """
import gffgene, os, sys
read_end, write_end = os.pipe()
print("scanning", flush=True)
try:
    gffgene.{call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
print("ended", flush=True)
"""


def test_ctrl_c_ends_a_scan_waiting_on_a_pipe_that_sends_nothing():
    for call in ("lookup('BRCA1', f'/dev/fd/{read_end}')",
                 "lookup_many(['BRCA1', 'TP53'], f'/dev/fd/{read_end}')"):
        child = subprocess.Popen([sys.executable, "-c", SILENT_PIPE.format(call=call)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            assert child.stdout.readline() == b"scanning\n"
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            # Without the interrupt check it waits for ever; the bound is
            # for a loaded machine, as above.
            out, err = child.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            out, err = b"", b"still waiting 20 s after SIGINT"
        finally:
            child.kill()
            child.wait()
        assert out == b"interrupted\n", (call, err[-300:])
