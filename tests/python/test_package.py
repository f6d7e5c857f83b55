# SPDX-License-Identifier: MIT
# The package as a user meets it: its reference, its types (mypy --strict
# over the documented examples), its version, its build's requirements, and
# memory that stays flat over many calls.
from __future__ import annotations

import gc
import importlib.util
import os
import pydoc
import re
import subprocess
import sys
from pathlib import Path

import pytest

import gffgene
from conftest import EXAMPLE, SOURCE_DIR, gzip_bytes

# The documents whose Python examples mypy --strict checks.
DOCUMENTED = ["README.md", "python/README.md", "docs/*.md"]


def test_help_reads_as_a_reference():
    text = pydoc.render_doc(gffgene, renderer=pydoc.plaintext)
    for expected in ("lookup(name, path, *, raw=False)", "lookup_many(names, path, *, raw=False)",
                     "extract(path, names, *, attributes=None", "class Feature",
                     "class ReadError", "class DamagedInputError", "surrogateescape",
                     "FileNotFoundError", "KeyboardInterrupt", "find(path, name, *, attributes=",
                     "class Attributes", "get_all(self, tag", "class ChildBeforeParentError",
                     "to_dict()"):
        assert expected in text, expected
    assert gffgene.lookup.__doc__.startswith("lookup(name, path, *, raw=False)")
    # The RefSeq-only calls say so, and point to the calls for every layout.
    for call in (gffgene.lookup, gffgene.lookup_many):
        assert "RefSeq" in call.__doc__ and "every layout" in call.__doc__
        assert "find(path, name)" in call.__doc__ and "extract(" in call.__doc__


def test_types_and_version_ship_with_the_package():
    folder = Path(gffgene.__file__).parent
    assert (folder / "py.typed").exists()
    assert (folder / "_gffgene.pyi").exists()
    version = os.environ.get("GFFGENE_PROJECT_VERSION")
    if version:
        assert gffgene.__version__ == version
    assert sorted(gffgene.__all__) == sorted(name for name in dir(gffgene)
                                             if not name.startswith("_") and
                                             name in gffgene.__all__)


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the sanitizers' allocator keeps freed memory aside")
def test_memory_does_not_grow_over_ten_thousand_calls(tmp_path):
    damaged = tmp_path / "damaged.gz"
    damaged.write_bytes(gzip_bytes(EXAMPLE.read_bytes())[:-3])
    missing = tmp_path / "missing"

    def calls():
        gffgene.lookup("TP53", EXAMPLE)
        gffgene.lookup(b"NOPE", EXAMPLE, raw=True)
        gffgene.lookup_many(["BRCA1", "TP53", "NOPE"], EXAMPLE)
        for path in (missing, damaged):
            try:
                gffgene.lookup("NOPE", path)
            except OSError:
                pass

    for _ in range(1000):
        calls()
    gc.collect()
    before = resident_bytes()
    for _ in range(10_000):
        calls()
    gc.collect()
    # A line, a name or an exception kept per call would be megabytes.
    assert resident_bytes() - before < 1 << 20


def python_examples() -> list[tuple[str, str]]:
    """(where, code) of every Python example that imports gffgene in the documents."""
    examples = []
    for pattern in DOCUMENTED:
        for document in sorted(SOURCE_DIR.glob(pattern)):
            text = document.read_text()
            blocks = re.findall(r"```python\n(.*?)```", text, re.S)
            blocks += re.findall(r"python3 - [^\n]*<<'EOF'\n(.*?)\nEOF\n", text, re.S)
            for number, block in enumerate(blocks):
                if "import gffgene" in block:
                    examples.append((f"{document.relative_to(SOURCE_DIR)}#{number}", block))
    return examples


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                    reason="mypy is not installed (Debian: apt-get install mypy)")
def test_mypy_strict_passes_on_the_documented_examples(tmp_path):
    examples = python_examples()
    assert any(where.startswith("python/README.md") for where, _ in examples)
    files = [str(Path(__file__).with_name("typed_usage.py"))]
    for number, (where, code) in enumerate(examples):
        files.append(str(tmp_path / f"example{number}.py"))
        Path(files[-1]).write_text(f"# {where}\n{code}")
    package_root = str(Path(gffgene.__file__).parent.parent)
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                          "--cache-dir", str(tmp_path / "cache"), *files],
                         capture_output=True, text=True,
                         env={**os.environ, "MYPYPATH": package_root})
    assert run.returncode == 0, run.stdout + run.stderr
    # The typed calls also run, and give what their types say.
    run = subprocess.run([sys.executable, files[0], str(EXAMPLE)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_a_wrong_type_is_what_mypy_finds(tmp_path):
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed (Debian: apt-get install mypy)")
    # The check above must be able to fail: bytes from raw=True used as str.
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import gffgene\n"
                     "f = gffgene.find('x.gff3', 'A', raw=True)\n"
                     "if f is not None:\n"
                     "    print(f.seqid + 'x')\n"
                     "    print(f.attributes.get_all(b'Parent')[0] + 'x')\n")
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                          "--cache-dir", str(tmp_path / "cache"), str(wrong)],
                         capture_output=True, text=True,
                         env={**os.environ, "MYPYPATH": str(Path(gffgene.__file__).parent.parent)})
    assert run.returncode == 1 and run.stdout.count("Unsupported operand types") == 2, run.stdout


def setup_script():
    found = importlib.util.spec_from_file_location("gffgene_setup", SOURCE_DIR / "setup.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)  # not as __main__: setup() does not run
    return module


def test_the_build_says_what_it_lacks_and_how_to_get_it(tmp_path, monkeypatch):
    setup = setup_script()
    # Here, where the suite built the module, nothing is missing.
    assert setup.missing_requirements(["bdist_wheel"]) == []
    empty = tmp_path / "bin"
    empty.mkdir()
    missing = setup.missing_requirements(["bdist_wheel"], {"PATH": str(empty)})
    assert [item.split(":")[0] for item in missing] == ["cmake (3.25 or newer)", "pkg-config"]
    assert "apt-get install cmake" in missing[0]
    # Metadata alone (egg_info) needs none of the build's tools.
    assert setup.missing_requirements(["egg_info"], {"PATH": str(empty)}) == []
    # A setuptools without bdist_wheel of its own, and no wheel package:
    # what pyenv's and conda's Pythons often have.
    real_find_spec = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec",
                        lambda name, *args: None if name in ("wheel", "setuptools.command.bdist_wheel")
                        else real_find_spec(name, *args))
    for command in ("dist_info", "bdist_wheel"):
        (wheel,) = setup.missing_requirements([command])
        assert wheel.startswith("wheel") and "pip install wheel" in wheel, command
    monkeypatch.undo()
    # Before building anything, in the words a user reads.
    run = subprocess.run([sys.executable, str(SOURCE_DIR / "setup.py"), "bdist_wheel"],
                         cwd=tmp_path, capture_output=True, text=True,
                         env={**os.environ, "PATH": str(empty)})
    assert run.returncode == 1 and run.stdout == "", run.stdout
    assert run.stderr.startswith("gffgene cannot be built here; missing:\n  - cmake"), run.stderr
    assert not (tmp_path / "build").exists()
