# SPDX-License-Identifier: MIT
# Every way a lookup fails, as the exception that tells it apart: the
# open's errno, a read that fails part-way (the read shim, the failing FUSE
# file), compressed data that cannot be decoded, bad arguments.
from __future__ import annotations

import errno
import os
import pickle
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pytest

import gffgene
from conftest import EXAMPLE, gzip_bytes, preload, program_lookup, run_python, tool

GENE = b"chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t"


def filler(size: int, first: bytes = b"") -> bytes:
    """`first`, then other gene lines to `size` bytes."""
    other = GENE + b"ID=x;gene=XYZ;y=z\n"
    data = first + other * ((size - len(first)) // len(other))
    return data + b"f" * (size - len(data) - 1) + b"\n"


@pytest.mark.parametrize("function", [gffgene.lookup, gffgene.lookup_many])
def test_an_open_that_fails_raises_what_open_raises(function, tmp_path):
    name = "TP53" if function is gffgene.lookup else ["TP53"]
    with pytest.raises(FileNotFoundError) as missing:
        function(name, tmp_path / "missing.gff3")
    assert missing.value.filename == tmp_path / "missing.gff3"
    with pytest.raises(IsADirectoryError):
        function(name, tmp_path)
    with pytest.raises(NotADirectoryError):
        function(name, EXAMPLE / "below")


PERMISSION_CHECK = """
import gffgene, sys
package, readable, locked = {paths!r}
# The copy beside the files, not the build tree, which this user may not enter.
assert gffgene.__file__.startswith(package), gffgene.__file__
# The same file readable is read: only its mode stands in the way below.
assert gffgene.lookup('TP53', readable) is not None
for call in (lambda path: gffgene.lookup('TP53', path),
             lambda path: gffgene.lookup_many(['TP53'], path),
             lambda path: gffgene.extract(path, ['TP53'])):
    try:
        call(locked)
        sys.exit(1)
    except PermissionError as error:
        if error.errno != 13:
            sys.exit(2)
"""


def test_a_file_that_cannot_be_read_for_its_mode_is_a_permission_error():
    # Root reads any file: there the check runs as nobody, who may enter
    # neither the checkout (a private home) nor pytest's folders (0700).
    # So it gets the package and both files in a folder of its own that it
    # can read, and runs from there.
    user = {}
    if os.geteuid() == 0:
        try:
            user = {"user": pwd.getpwnam("nobody").pw_uid}
        except KeyError:
            pytest.skip("no user nobody to run as")
    folder = Path(tempfile.mkdtemp(prefix="gffgene-permission-"))
    try:
        package = folder / "gffgene"
        shutil.copytree(Path(gffgene.__file__).parent, package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        for path in [folder, package, *package.iterdir()]:
            path.chmod(0o755)
        readable = folder / "readable.gff3"
        readable.write_bytes(EXAMPLE.read_bytes())
        readable.chmod(0o644)
        locked = folder / "locked.gff3"
        locked.write_bytes(EXAMPLE.read_bytes())
        locked.chmod(0)
        try:
            code = PERMISSION_CHECK.format(paths=[str(package), str(readable), str(locked)])
            run = run_python(code, {"PYTHONPATH": str(folder)}, cwd=folder, **user)
        except PermissionError as error:
            pytest.skip(f"cannot run as nobody here: {error}")
        assert run.returncode == 0, run.stderr
    finally:
        shutil.rmtree(folder)


def test_bad_arguments():
    with pytest.raises(ValueError):
        gffgene.lookup("TP53", "examples\0/example.gff3")
    with pytest.raises(TypeError):
        gffgene.lookup(53, EXAMPLE)
    with pytest.raises(TypeError):
        gffgene.lookup("TP53", 3.5)
    with pytest.raises(TypeError):
        gffgene.lookup_many("TP53", EXAMPLE)  # a str is not a list of names
    with pytest.raises(TypeError):
        gffgene.lookup_many(["TP53", 5], EXAMPLE)
    with pytest.raises(TypeError):
        gffgene.lookup("TP53", EXAMPLE, True)  # raw is keyword-only


def damaged_copies(plain: bytes) -> list[tuple[str, bytes, int]]:
    """(why, bytes, offset of the damage) for gzip data that cannot be decoded."""
    first = gzip_bytes(plain[: len(plain) // 2])
    second = gzip_bytes(plain[len(plain) // 2:])
    crc_broken = bytearray(second)
    crc_broken[-8] ^= 0xFF
    header_broken = bytearray(second)
    header_broken[3] = 0x20  # a reserved flag bit
    return [
        ("cut inside its second member", first + second[:-5], len(first)),
        ("a checksum that does not match", first + bytes(crc_broken), len(first)),
        ("a reserved flag in a header", first + bytes(header_broken), len(first)),
        ("bytes after the last member", first + second + b"\0\0junk", len(first + second) + 2),
    ]


def test_damaged_compressed_input_is_a_damaged_input_error_with_its_offset(tmp_path):
    plain = filler(200_000)
    for why, data, offset in damaged_copies(plain):
        path = tmp_path / "damaged.gz"
        path.write_bytes(data)
        assert program_lookup(b"ABSENT", path) is None
        with pytest.raises(gffgene.DamagedInputError) as damaged:
            gffgene.lookup("ABSENT", path)
        assert damaged.value.offset == offset, why
        assert damaged.value.errno is None
        assert damaged.value.filename == path
        assert isinstance(damaged.value, gffgene.ReadError) and isinstance(damaged.value, OSError)
        assert f"at byte {offset}" in str(damaged.value)
        # A line before the damage is still the answer, as gffgene gives it.
        assert gffgene.lookup("XYZ", path, raw=True) == program_lookup(b"XYZ", path)
        with pytest.raises(gffgene.DamagedInputError) as many:
            gffgene.lookup_many(["XYZ", "ABSENT"], path, raw=True)
        assert many.value.found == {"XYZ": program_lookup(b"XYZ", path)}, why
        # The extractor's calls give the damaged member's start too, not the
        # bytes read when the damage was met; from a pipe as from a file.
        run = run_python(EXTRACT_DAMAGED.format(path=str(path)))
        assert run.stdout.decode().split() == [str(offset)] * 2, (why, run.stderr)
        with open(path, "rb") as source:
            cat = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE)
            run = run_python(EXTRACT_DAMAGED.format(path="/dev/stdin"), stdin=cat.stdout)
            cat.stdout.close()
            cat.wait()
        assert run.stdout.decode().split() == [str(offset)], (why, "a pipe", run.stderr)


EXTRACT_DAMAGED = """
import gffgene
try:
    list(gffgene.extract({path!r}, ["ABSENT"]))
except gffgene.DamagedInputError as error:
    print(error.offset)
try:
    gffgene.find({path!r}, "ABSENT")
except gffgene.DamagedInputError as error:
    print(error.offset)
"""


def failures_in(call, path):
    """The exception `call(path)` raises, in this thread and in another one."""
    raised = []
    for in_thread in (False, True):
        def run():
            try:
                call(path)
                raised.append(None)
            except Exception as error:  # noqa: BLE001 - the kind is what is compared
                raised.append(error)
        if in_thread:
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
        else:
            run()
    return raised


def test_a_thread_other_than_the_main_one_raises_the_same_kinds(tmp_path):
    plain = filler(200_000)
    damaged = tmp_path / "damaged.gz"
    damaged.write_bytes(damaged_copies(plain)[1][1])
    calls = [
        lambda path: gffgene.lookup("ABSENT", path),
        lambda path: gffgene.lookup_many(["ABSENT", "NOPE"], path),
        lambda path: list(gffgene.extract(path, ["ABSENT"])),
        lambda path: gffgene.find(path, "ABSENT"),
    ]
    for number, call in enumerate(calls):
        for path, kind in ((damaged, gffgene.DamagedInputError), (tmp_path, IsADirectoryError)):
            main, other = failures_in(call, path)
            assert type(main) is kind and type(other) is kind, (number, path, main, other)
            assert (main.errno, main.filename, getattr(main, "offset", None)) == (
                other.errno, other.filename, getattr(other, "offset", None)), (number, path)


def test_lookup_many_of_no_names_reads_nothing(tmp_path):
    # Every read fails once the shim is armed: a lookup_many that read its
    # input would raise ReadError.
    shim = tool("GFFGENE_READ_FAULT_SHIM")
    code = ("import gffgene, os\n"
            "r, w = os.pipe()\n"
            f"os.write(w, {EXAMPLE.read_bytes()[:2000]!r})\n"
            "os.environ['GFFGENE_FAIL_READ_AFTER'] = '0'\n"
            "pipe = f'/dev/fd/{r}'\n"
            f"print(gffgene.lookup_many([], pipe), gffgene.lookup_many((), {str(EXAMPLE)!r}))\n"
            "try:\n"
            "    gffgene.lookup_many(['TP53'], pipe)\n"
            "except gffgene.ReadError as error:\n"
            "    print('then a read fails:', error.errno)\n")
    run = run_python(code, {"LD_PRELOAD": preload(shim)})
    assert run.stdout == b"{} {}\nthen a read fails: 5\n", run.stderr
    with pytest.raises(FileNotFoundError):
        gffgene.lookup_many([], tmp_path / "missing")


def test_the_exceptions_survive_pickling():
    error = gffgene.ReadError(5, "Input/output error", "f.gz", 1024, {"A": "line"})
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), again.errno, again.offset, again.found) == (
        gffgene.ReadError, 5, 1024, {"A": "line"})


SHIM_CHECK = """
import gffgene, os, sys
os.environ["GFFGENE_FAIL_READ_AFTER"] = "4000"
try:
    result = gffgene.{call}
except gffgene.ReadError as error:
    print(type(error).__name__, error.errno, error.offset, sorted(error.found or {{}}))
    sys.exit(0)
print("no error", repr(result)[:60])
sys.exit(1)
"""


def test_a_read_that_fails_part_way_is_a_read_error(tmp_path):
    # read() fails with EIO once 4,000 bytes have been read: a gzip file
    # (the compressed bytes are read), and a pipe.
    shim = tool("GFFGENE_READ_FAULT_SHIM")
    plain = filler(3_000_000, GENE + b"ID=early;gene=EARLY1;x\n") + GENE + b"ID=l;gene=LAST1;x\n"
    compressed = tmp_path / "input.gz"
    compressed.write_bytes(gzip_bytes(plain))
    environment = {"LD_PRELOAD": preload(shim)}
    cases = [
        (f"lookup('LAST1', {str(compressed)!r})", "ReadError 5 4000 []"),
        (f"lookup_many(['EARLY1', 'LAST1'], {str(compressed)!r})",
         "ReadError 5 4000 ['EARLY1']"),
    ]
    for call, expected in cases:
        run = run_python(SHIM_CHECK.format(call=call), environment)
        assert run.stdout.decode().strip() == expected, (call, run.stderr)
    # From a pipe the offset is not known.
    with open(compressed, "rb") as pipe_source:
        run = run_python(SHIM_CHECK.format(call="lookup('LAST1', '/dev/stdin')"), environment,
                         stdin=subprocess.Popen(["cat"], stdin=pipe_source,
                                                stdout=subprocess.PIPE).stdout)
    assert run.stdout.decode().strip() == "ReadError 5 None []", run.stderr


def test_a_bad_disk_range_is_a_read_error_at_its_offset(tmp_path):
    failing_fs = os.environ.get("GFFGENE_FAILING_FS", "")
    if not failing_fs or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        pytest.skip("FUSE is not available here")
    mib = 1 << 20
    source = tmp_path / "source.gff3"
    source.write_bytes(filler(8 * mib, GENE + b"ID=early;gene=EARLY1;x\n"))
    mountpoint = tmp_path / "mount"
    mountpoint.mkdir()
    server = subprocess.Popen([failing_fs, mountpoint, source, str(4 * mib), str(4 * mib + 4096)])
    try:
        data = mountpoint / "data"
        # However long a loaded machine takes to mount it; a server that
        # ends first could not.
        deadline = time.monotonic() + 120
        while not (data.exists() and data.stat().st_size == source.stat().st_size):
            if server.poll() is not None or time.monotonic() > deadline:
                pytest.skip("the failing filesystem did not mount")
            time.sleep(0.01)
        with pytest.raises(gffgene.ReadError) as failed:
            gffgene.lookup("ABSENT", data)
        assert (failed.value.errno, failed.value.offset) == (errno.EIO, 4 * mib)
        assert type(failed.value) is gffgene.ReadError
        assert gffgene.lookup("EARLY1", data) is not None
        with pytest.raises(gffgene.ReadError) as many:
            gffgene.lookup_many(["EARLY1", "ABSENT"], data, raw=True)
        assert list(many.value.found) == ["EARLY1"]
        with pytest.raises(gffgene.ReadError) as extracted:
            list(gffgene.extract(data, ["ABSENT"]))
        assert extracted.value.errno == errno.EIO
    finally:
        subprocess.run(["umount", "-l", mountpoint], capture_output=True)
        server.terminate()
        server.wait()


OUT_OF_MEMORY = """
import gffgene, resource, sys
# Room for the interpreter, not for a line that never ends.
with open("/proc/self/statm") as statm:
    size = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20),) * 2)
try:
    gffgene.{call}
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers cannot run under an address-space limit")
def test_a_line_too_long_for_memory_is_a_memory_error():
    for call in ("lookup('A', '/dev/stdin')", "lookup_many(['A', 'B'], '/dev/stdin')",
                 "extract('/dev/stdin', ['A']).__next__()"):
        endless = subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE)
        try:
            run = run_python(OUT_OF_MEMORY.format(call=call), stdin=endless.stdout, timeout=60)
        finally:
            endless.kill()
            endless.wait()
        assert run.stdout == b"MemoryError\n", (call, run.stderr[-300:])


COPY_OUT_OF_MEMORY = """
import gffgene, resource, sys
with open("/proc/self/statm") as statm:
    size = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (int(sys.argv[1]) << 20),) * 2)
try:
    print(sorted(gffgene.lookup_many(["A", "B"], sys.argv[2])))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers cannot run under an address-space limit")
def test_a_found_line_too_long_to_copy_is_a_memory_error_not_a_name_missing(tmp_path):
    # Room for the reader's buffer but not always for the copy of the line
    # it found: a limit either leaves the name found or raises, never drops
    # it. The line is shorter than those whose buffer is taken over rather
    # than copied (8 MiB).
    data = tmp_path / "long.gff3"
    data.write_bytes(GENE + b"P" * (6 << 20) + b";gene=A;\n")
    answers = set()
    for headroom in range(4, 80, 2):
        run = subprocess.run([sys.executable, "-c", COPY_OUT_OF_MEMORY, str(headroom), str(data)],
                             capture_output=True, timeout=60)
        assert run.stdout in (b"MemoryError\n", b"['A']\n"), (headroom, run.stdout, run.stderr[-300:])
        answers.add(run.stdout)
    assert answers == {b"MemoryError\n", b"['A']\n"}
