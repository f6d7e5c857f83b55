# SPDX-License-Identifier: MIT
"""Column 9 of a feature, parsed: one shape on every line."""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from typing import AnyStr, Generic, Union


class Attributes(Mapping[AnyStr, AnyStr], Generic[AnyStr]):
    """The attributes of one feature line, in the order their tags first appear.

    ``attributes[tag]`` and ``attributes.get(tag)`` give the tag's first
    value (a str; bytes with ``raw=True``) on every line, whether the tag has
    one value or several; ``attributes.get_all(tag)`` gives every value, as a
    list, on every line (``[]`` when the line has no such tag)::

        f.attributes["ID"]                   # 'gene-BRCA1'
        f.attributes.get("Name")             # 'BRCA1', or None
        for p in f.attributes.get_all("Parent"):
            ...

    Several values are a GFF3 list (``Parent=a,b``, split at unescaped
    commas, each percent-decoded) or a tag repeated on the line (``tag "a";
    tag "b";`` in GTF). ``to_dict()`` gives ``{tag: [values]}``.
    """

    # A tag's one value as itself, several as a list: most tags have one,
    # and the binding makes these for every feature it hands out.
    __slots__ = ("_values",)
    _values: dict[AnyStr, Union[AnyStr, list[AnyStr]]]

    def __init__(self, values: Mapping[AnyStr, list[AnyStr]] | None = None) -> None:
        self._values = {tag: held[0] if len(held) == 1 else list(held)
                        for tag, held in (values or {}).items() if held}

    def __getitem__(self, tag: AnyStr) -> AnyStr:
        held = self._values[tag]
        return held[0] if isinstance(held, list) else held

    def __iter__(self) -> Iterator[AnyStr]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __contains__(self, tag: object) -> bool:
        return tag in self._values

    def get_all(self, tag: AnyStr) -> list[AnyStr]:
        """Every value of `tag` in the order of the line; [] when it has none."""
        held = self._values.get(tag)
        if held is None:
            return []
        return list(held) if isinstance(held, list) else [held]

    def to_dict(self) -> dict[AnyStr, list[AnyStr]]:
        """``{tag: [values]}``, every value of every tag (a new dict)."""
        return {tag: list(held) if isinstance(held, list) else [held]
                for tag, held in self._values.items()}

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Attributes):
            return self._values == other._values
        return super().__eq__(other)

    def __repr__(self) -> str:
        return f"Attributes({self.to_dict()!r})"

    def __reduce__(self) -> tuple[type[Attributes[AnyStr]], tuple[dict[AnyStr, list[AnyStr]]]]:
        return (type(self), (self.to_dict(),))
