// SPDX-License-Identifier: MIT
// What an index records of the file it was built from, read from an open
// descriptor: its size, modification and change times in nanoseconds,
// device and inode, and the CRC-32 of its first and last 64 KiB.
#pragma once

#include <optional>
#include <string>

#include "index_format.h"

namespace gffgene::index {

// nullopt when fstat or a read fails (`problem` says which).
std::optional<SourceIdentity> identify_source(int fd, std::string& problem);

// What differs between the identity recorded and the file's, for a message.
std::string identity_difference(const SourceIdentity& recorded, const SourceIdentity& now);

}  // namespace gffgene::index
