# SPDX-License-Identifier: MIT
"""Gene lookups in GFF3 and GTF annotation files, at the speed the machine reads.

The same C++ core as the ``gffgene``, ``gffgene-batch`` and
``gffgene-extract`` programs, called in-process: one streaming pass over a
plain, gzip or BGZF file (or a pipe), no database to build, no data frame
to fill.

    >>> import gffgene
    >>> f = gffgene.find("genes.gff3.gz", "BRCA1")      # the first feature, or None
    >>> for f in gffgene.extract("genes.gtf.gz", ["TP53", "BRCA1"], children=True):
    ...     f.seqid, f.type, f.start, f.end, f.strand, f.attributes["gene_id"], f.line
    >>> gffgene.lookup("BRCA1", "refseq.gff3.gz")       # RefSeq's gene= lines: the line, or None
    >>> gffgene.lookup_many(names, "refseq.gff3.gz")    # {name: line} for names found

find(path, name, *, attributes=, types=, ignore_case=, synonyms=, raw=)
    The first feature whose attributes name the name, parsed, or None, on
    ``gffgene-extract``'s rules: every layout (RefSeq, Ensembl, FlyBase, GTF).
extract(path, names, *, attributes=, types=, ignore_case=, first=, children=, synonyms=, raw=)
    The features whose attributes name one of the names, parsed, in file
    order, as ``gffgene-extract`` selects them (GFF3 and GTF).
lookup(name, path, *, raw=False)
    The first gene feature line that names the gene, as ``gffgene`` finds it.
lookup_many(names, path, *, raw=False)
    The first such line of every name, in one pass, as ``gffgene-batch``.

Mind the order: find and extract take the path first, lookup and
lookup_many the name first (a call that looks swapped says so).

For lookup and lookup_many, a gene feature line has a field that is
exactly ``gene``; it names the gene NAME when it holds ``gene=NAME;``,
``=NAME,``, ``,NAME,`` or ``,NAME`` at its end, case-sensitively: RefSeq's
layout (the README's "Which lines match" has the rules). On other layouts
they find nothing; find and extract serve every layout.
Names and paths are str (UTF-8) or bytes. Lines come back as read, newline
included, as str (bytes that are not UTF-8 kept by ``surrogateescape``, so
``line.encode("utf-8", "surrogateescape")`` gives the bytes back) or, with
``raw=True``, as bytes. A Feature's attributes are an ``Attributes``
mapping with one shape on every line: ``attributes[tag]`` the first value,
``attributes.get_all(tag)`` every value as a list.

Not found is None, or a missing key, never an exception. A file that cannot
be opened raises what ``open()`` raises (FileNotFoundError, PermissionError,
IsADirectoryError); a read that fails part-way raises ``ReadError``,
compressed data that cannot be decoded ``DamagedInputError`` (both OSError
subclasses with the byte ``offset`` where it is known), and a child before
its parent in a pipe read with ``children=True`` ``ChildBeforeParentError``.
Scans release the GIL, so threads may scan files side by side, and Ctrl-C
ends a long scan.
"""

import types as _types

from ._attributes import Attributes
from ._errors import ChildBeforeParentError, DamagedInputError, ReadError
from ._gffgene import Feature, FeatureIterator, extract, find, index, lookup, lookup_many

# Feature[str] and Feature[bytes], as the stub types them, work at run time too.
Feature.__class_getitem__ = classmethod(_types.GenericAlias)  # type: ignore[attr-defined]
FeatureIterator.__class_getitem__ = classmethod(_types.GenericAlias)  # type: ignore[attr-defined]

__version__ = "1.0.0"

__all__ = [
    "Attributes",
    "ChildBeforeParentError",
    "DamagedInputError",
    "Feature",
    "FeatureIterator",
    "ReadError",
    "extract",
    "find",
    "index",
    "lookup",
    "lookup_many",
]
