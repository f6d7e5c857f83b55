# SPDX-License-Identifier: MIT
# What the package's tests share: the programs as the reference, files to
# scan, and a Python run in a child process (for preloaded shims, signals
# and memory). CTest passes the built tools' paths in the environment.
from __future__ import annotations

import gzip
import os
import random
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("GFFGENE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "example.gff3"
TEST_DATA = SOURCE_DIR / "tests" / "data"


def tool(variable: str) -> str:
    path = os.environ.get(variable, "")
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return path


def gffgene_program() -> str:
    return os.path.join(tool("GFFGENE_BIN_DIR"), "gffgene")


def batch_program() -> str:
    return os.path.join(tool("GFFGENE_BIN_DIR"), "gffgene-batch")


def program_lookup(name: bytes, path: os.PathLike | str) -> bytes | None:
    """The line `gffgene NAME FILE` writes, or None for status 255."""
    run = subprocess.run([gffgene_program(), name, path], capture_output=True)
    assert run.stderr == b""
    if run.returncode == 255:
        assert run.stdout == b""
        return None
    assert run.returncode == 0, run.returncode
    assert run.stdout.startswith(name + b"\t")
    return run.stdout[len(name) + 1:]


def batch_output(names: list[bytes], path: os.PathLike | str, tmp: Path) -> tuple[int, bytes]:
    list_file = tmp / "names.txt"
    list_file.write_bytes(b"".join(name + b"\n" for name in names))
    run = subprocess.run([batch_program(), list_file, path], capture_output=True)
    assert run.stderr == b""
    return run.returncode, run.stdout


def records_of(names: list[bytes], found: dict) -> bytes:
    """gffgene-batch's output for a lookup_many answer (raw lines)."""
    out = b""
    for name in names:
        if name in found:
            line = found[name]
            out += name + b"\t" + line
            if len(names) > 1 and not line.endswith(b"\n"):
                out += b"\n"
    return out


def random_gff(rng: random.Random, name: bytes, tokens: int) -> bytes:
    """Random bytes over a tiny alphabet where matches and near misses abound."""
    half = name[: len(name) // 2]
    alphabet = [b"\t", b",", b"=", b";", b"gene", b"\tgene\t", b"\tgene\t", name, name, half,
                b"gene=", b"\r", b"\n", b"\n", b"\0", b"x", b"e\t", b"\tg", b"g",
                b"gene=" + name + b";", b"," + name, b"=" + name + b",", name + b"1", b"\xff"]
    return b"".join(rng.choice(alphabet) for _ in range(tokens))


def bgzf(data: bytes) -> bytes:
    """BGZF as bgzip writes it: members of at most 64 KiB, then the empty one."""
    out = b""
    for start in range(0, len(data), 65280):
        out += bgzf_member(data[start:start + 65280])
    return out + bgzf_member(b"")


def bgzf_member(chunk: bytes) -> bytes:
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    deflated = compressor.compress(chunk) + compressor.flush()
    block_size = 18 + len(deflated) + 8
    header = (b"\x1f\x8b\x08\x04" + b"\0\0\0\0" + b"\0\xff" + struct.pack("<H", 6) +
              b"BC" + struct.pack("<HH", 2, block_size - 1))
    return header + deflated + struct.pack("<II", zlib.crc32(chunk), len(chunk))


def gzip_bytes(data: bytes) -> bytes:
    return gzip.compress(data, mtime=0)


def run_python(code: str, env: dict | None = None, **kwargs) -> subprocess.CompletedProcess:
    """`code` in a child interpreter that imports the package as this one does."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True,
                          env={**os.environ, **(env or {})}, **kwargs)


def preload(library: str) -> str:
    """LD_PRELOAD with `library` after what is already preloaded (a sanitizer's runtime)."""
    earlier = os.environ.get("LD_PRELOAD", "")
    return f"{earlier}:{library}" if earlier else library
