# SPDX-License-Identifier: MIT
# The wheel route of python/README.md: a wheel built from a copy of the
# tree, without a network, installed into an environment of its own that
# has nothing else, where the package works.
from __future__ import annotations

import os
import shutil
import subprocess
import sys
import venv

import pytest

from conftest import EXAMPLE, SOURCE_DIR


@pytest.mark.skipif(os.environ.get("GFFGENE_SANITIZED") == "1",
                    reason="the compilers of the wheel's build cannot run under the sanitizers' preload")
def test_a_wheel_built_offline_installs_into_another_environment(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, symlinks=True,
                    ignore=shutil.ignore_patterns("build", ".git", "__pycache__", "dist", "venv"))
    offline = {**os.environ, "PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    offline.pop("LD_PRELOAD", None)
    wheels = tmp_path / "wheels"
    build = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps",
                            "--no-build-isolation", "-w", str(wheels), "."],
                           cwd=source, capture_output=True, text=True, env=offline)
    assert build.returncode == 0, build.stdout[-2000:] + build.stderr[-2000:]
    (wheel,) = wheels.glob("gffgene-*.whl")
    assert wheel.name.startswith(f"gffgene-{os.environ.get('GFFGENE_PROJECT_VERSION', '')}")
    environment = tmp_path / "env"
    try:
        venv.create(environment, with_pip=True)
    except (subprocess.CalledProcessError, OSError) as error:
        pytest.skip(f"no environment with pip can be made here ({error}): python3-venv")
    python = str(environment / "bin" / "python")
    install = subprocess.run([python, "-m", "pip", "install", str(wheel)], capture_output=True,
                             text=True, env=offline)
    assert install.returncode == 0, install.stdout[-2000:] + install.stderr[-2000:]
    # Out of the tree, with nothing on PYTHONPATH: the installed copy.
    clean = {key: value for key, value in offline.items() if key != "PYTHONPATH"}
    check = subprocess.run([python, "-c",
                            "import gffgene, sys\n"
                            "f = gffgene.find(sys.argv[1], 'BRCA1')\n"
                            "print(f.attributes['ID'], gffgene.__file__.startswith(sys.prefix))\n"
                            "from pathlib import Path\n"
                            "folder = Path(gffgene.__file__).parent\n"
                            "print(sorted(p.name for p in folder.iterdir()\n"
                            "             if p.suffix != '.so' and p.name != '__pycache__'))\n",
                            str(EXAMPLE)], cwd=tmp_path, capture_output=True, text=True, env=clean)
    # The types ship with it: py.typed and the module's stub.
    assert check.stdout == ("gene-BRCA1 True\n['__init__.py', '_attributes.py', '_errors.py', "
                            "'_gffgene.pyi', 'py.typed']\n"), check.stderr
