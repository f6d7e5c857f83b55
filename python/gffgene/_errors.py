# SPDX-License-Identifier: MIT
"""The exceptions of a scan that could not read its file to the end."""

from __future__ import annotations

from typing import Any


class ReadError(OSError):
    """A read of the file failed part-way.

    ``errno`` and ``strerror`` say why when the system told (else ``errno``
    is None), ``filename`` is the path, and ``offset`` the byte offset in
    the file as stored (compressed bytes for a gzip file) of the failed read,
    or None when it is not known (a pipe). ``found`` holds what
    ``lookup_many`` had found before the failure (None for ``lookup``).
    """

    offset: int | None
    found: Any

    def __init__(self, errno: int | None, strerror: str, filename: Any,
                 offset: int | None = None, found: Any = None) -> None:
        super().__init__(errno, strerror, filename)
        self.offset = offset
        self.found = found

    def __str__(self) -> str:
        where = "" if self.offset is None else f" at byte {self.offset}"
        return f"{self.strerror}{where}: {self.filename!r}"

    def __reduce__(self) -> Any:
        return (type(self), (self.errno, self.strerror, self.filename, self.offset, self.found))


class DamagedInputError(ReadError):
    """Compressed data that cannot be decoded: a bad gzip header, bad deflate
    data, a checksum or size mismatch, a file cut inside a member, or bytes
    after the last member that are not one. ``offset`` is the compressed
    byte offset of the member (or of the trailing bytes) at fault; ``errno``
    is None."""


class ChildBeforeParentError(ReadError, ValueError):
    """``children=True`` met a line that names a parent only found after it,
    in an input that cannot be read again (a pipe): the records could not be
    made whole. Read the input from a regular file, or put parents first.
    A ValueError too, as it was before it had a class of its own; ``errno``
    and ``offset`` are None."""
