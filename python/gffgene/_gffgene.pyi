# SPDX-License-Identifier: MIT
# Types of the extension module; the docstrings live in the module itself.
import os
from collections.abc import Iterable
from typing import Literal, overload

_Name = str | bytes
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

@overload
def lookup(name: _Name, path: _Path, *, raw: Literal[False] = ...) -> str | None: ...
@overload
def lookup(name: _Name, path: _Path, *, raw: Literal[True]) -> bytes | None: ...
@overload
def lookup_many(names: Iterable[str], path: _Path, *,
                raw: Literal[False] = ...) -> dict[str, str]: ...
@overload
def lookup_many(names: Iterable[bytes], path: _Path, *,
                raw: Literal[False] = ...) -> dict[bytes, str]: ...
@overload
def lookup_many(names: Iterable[_Name], path: _Path, *,
                raw: Literal[True]) -> dict[_Name, bytes]: ...
