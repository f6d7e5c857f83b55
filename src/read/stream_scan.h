// SPDX-License-Identifier: MIT
// Reading a byte stream (a pipe, a FIFO, decompressed data) into blocks of
// whole lines for a consumer.
#pragma once

#include <cstddef>

#include "block_consumer.h"
#include "byte_source.h"

namespace gffgene {

// 256 KiB reads: the block stays in L2 while it is searched; 4 MiB blocks
// measured 15-20% slower.
inline constexpr std::size_t STREAM_BLOCK_SIZE = 256 * 1024;

// Reads `read_some` to its end, or until the consumer wants no more, handing
// it every line in order. Returns false on a read failure or when a line is
// too long for memory; the lines before it have been handed out then, and
// the unfinished last one has not. The cause is noted in `failure` when
// given (a source that notes its own cause, such as read_from_fd, should
// note it there too).
bool scan_stream(const ReadFn& read_some, const BlockConsumer& consumer,
                 std::size_t block_size = STREAM_BLOCK_SIZE, ReadFailure* failure = nullptr);

}  // namespace gffgene
