// SPDX-License-Identifier: MIT
// The members of a BGZF file, found by walking their headers: each one's
// file offset and where its text starts. A gzip file whose members do not
// all say their size (plain gzip) cannot be read from the middle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index_builder.h"

namespace gffgene::index {

enum class MemberWalk { bgzf, not_bgzf, read_failed };

// Every member as the walk found it, empty ones too: where it is, its size
// as its header gives it, where its text starts and its size as its
// trailer gives it.
struct MemberSpan {
  std::uint64_t file_offset;
  std::uint32_t size;
  std::uint32_t text_size;
  std::uint64_t text_offset;
};

// Walks the members of the gzip file `fd` of `size` bytes (zero bytes after
// the last one are padding). Empty members are left out. Sizes are taken
// from the headers and trailers as they stand; the decompressing pass checks
// them, and a lookup checks every line it reads.
// `every`, when given, gets every member.
MemberWalk walk_bgzf_members(int fd, std::uint64_t size, std::vector<BgzfMember>& members,
                             std::string& problem, std::vector<MemberSpan>* every = nullptr);

}  // namespace gffgene::index
