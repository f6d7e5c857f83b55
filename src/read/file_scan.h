// SPDX-License-Identifier: MIT
// Reading a regular file into blocks of whole lines for a matcher: read()
// where the page cache holds small pages, in place where it maps the file
// in 2 MiB pieces, and on to the file's end as it is when the scan gets
// there.
#pragma once

#include <cstddef>

#include "byte_source.h"
#include "in_place_blocks.h"
#include "line_matcher.h"

namespace gffgene {

struct FileScanSettings {
  // 256 KiB reads, as for streams; they divide the in-place block, so that
  // reads from the file's start meet every block edge.
  std::size_t read_size = std::size_t{256} << 10;
  InPlaceSettings in_place;
  // Files shorter than this are only read: mapping them costs more than
  // the blocks it could save (and a lookup that stops near the top of a
  // file never maps).
  std::size_t min_mapped_size = std::size_t{4} << 20;
};

// Hands the matcher every line of the regular file `fd` in order, from
// offset 0, until the file's end or until the matcher wants no more. A read
// error ends the scan: returns false then, after the lines before it (the
// unfinished one excepted); true otherwise. A file that grows is read to
// its new end; one that shrinks ends where read() finds its end. The cause
// of a failure (errno and file offset of the read) is noted in `failure`
// when given.
bool scan_file(int fd, const LineMatcher& matcher, const FileScanSettings& settings = {},
               ReadFailure* failure = nullptr);

}  // namespace gffgene
