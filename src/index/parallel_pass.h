// SPDX-License-Identifier: MIT
// The build's pass in pieces, side by side: a plain file cut into byte
// ranges (each piece the lines that start in its range, read by pread), a
// BGZF file into runs of members (each inflated and checked whole by the
// piece's thread). The pieces in text order are the index the one-block-
// at-a-time pass makes. Only for input read the ordinary way: where a read
// fails, a member does not check whole, or the file could be of a format
// the scan refuses, the pass says `irregular` and the caller reads it the
// one way that says what is wrong (engine_bridge.h).
#pragma once

#include <cstdint>
#include <vector>

#include "bgzf_members.h"
#include "index_builder.h"

namespace gffgene::index {

struct PassSettings {
  unsigned threads = 1;
  // Bytes of a plain file, members of a BGZF file, a piece (0: chosen for
  // the threads; the tests cut small ones).
  std::uint64_t piece_bytes = 0;
  std::uint64_t piece_members = 0;
};

enum class PassEnd { done, irregular };

struct PassOutcome {
  PassEnd end = PassEnd::irregular;
  std::uint64_t pieces = 0;  // parsed side by side
};

// The plain file `fd` of `size` bytes, its first bytes `head`.
PassOutcome index_plain_in_pieces(int fd, std::uint64_t size, std::string_view head,
                                  const PassSettings& settings, IndexBuilder& builder);
// The BGZF file `fd`, every member as walked.
PassOutcome index_bgzf_in_pieces(int fd, const std::vector<MemberSpan>& members,
                                 const PassSettings& settings, IndexBuilder& builder);

// The member `span` of `fd` inflated into `text` (room for its text) and
// checked whole (member_inflate.h).
bool inflate_member(int fd, const MemberSpan& span, std::string& compressed, char* text);

}  // namespace gffgene::index
