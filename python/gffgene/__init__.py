# SPDX-License-Identifier: MIT
"""Gene lookups in GFF3 annotation files, at the speed the machine reads.

The same C++ core as the ``gffgene`` and ``gffgene-batch`` programs, called
in-process: one streaming pass over a plain, gzip or BGZF file (or a pipe),
no database to build, no data frame to fill.

    >>> import gffgene
    >>> gffgene.lookup("BRCA1", "genes.gff3.gz")        # the line, or None
    >>> gffgene.lookup_many(names, "genes.gff3.gz")     # {name: line} for names found
    >>> for f in gffgene.extract("genes.gtf.gz", ["TP53", "BRCA1"], children=True):
    ...     f.seqid, f.type, f.start, f.end, f.strand, f.attributes["gene_id"], f.line

lookup(name, path, *, raw=False)
    The first gene feature line that names the gene, as ``gffgene`` finds it.
lookup_many(names, path, *, raw=False)
    The first such line of every name, in one pass, as ``gffgene-batch``.
extract(path, names, *, attributes=, types=, ignore_case=, first=, children=, synonyms=, raw=)
    The features whose attributes name one of the names, parsed, in file
    order, as ``gffgene-extract`` selects them (GFF3 and GTF).

For lookup and lookup_many, a gene feature line has a field that is
exactly ``gene``; it names the gene NAME when it holds ``gene=NAME;``,
``=NAME,``, ``,NAME,`` or ``,NAME`` at its end, case-sensitively (the
README's "Which lines match" has the rules).
Names and paths are str (UTF-8) or bytes. Lines come back as read, newline
included, as str (bytes that are not UTF-8 kept by ``surrogateescape``, so
``line.encode("utf-8", "surrogateescape")`` gives the bytes back) or, with
``raw=True``, as bytes.

Not found is None, or a missing key, never an exception. A file that cannot
be opened raises what ``open()`` raises (FileNotFoundError, PermissionError,
IsADirectoryError); a read that fails part-way raises ``ReadError``, and
compressed data that cannot be decoded ``DamagedInputError``, both OSError
subclasses with the byte ``offset`` where it is known. Scans release the
GIL, so threads may scan files side by side, and Ctrl-C ends a long scan.
"""

from ._errors import DamagedInputError, ReadError
from ._gffgene import Feature, FeatureIterator, extract, lookup, lookup_many

__version__ = "1.0.0"

__all__ = [
    "DamagedInputError",
    "Feature",
    "FeatureIterator",
    "ReadError",
    "extract",
    "lookup",
    "lookup_many",
]
