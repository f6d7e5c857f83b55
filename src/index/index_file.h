// SPDX-License-Identifier: MIT
// An index file read by mapping it: the header checked at open (its CRC,
// the version, every section inside the file and in order), each body
// block's CRC checked the first time a lookup reads it. Whatever the bytes
// hold, a lookup ends with an answer read from checked blocks or with
// `corrupt`; it never reads outside the mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index_builder.h"
#include "index_format.h"
#include "mapping_fault_guard.h"

namespace gffgene::index {

class IndexFile {
 public:
  IndexFile() = default;
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // not_mapped: no fault guard was free to map it under (many scans at
  // once in one process): the caller scans.
  enum class OpenResult { opened, missing, unreadable, corrupt, other_version, not_mapped };
  // Maps the index at `path`; `problem` says what is wrong otherwise.
  OpenResult open(const std::string& path, std::string& problem);
  // The same over bytes the caller keeps alive (the fuzz target).
  OpenResult open_bytes(const unsigned char* bytes, std::size_t size, std::string& problem);

  const SourceIdentity& source() const { return source_; }
  SourceForm form() const { return form_; }
  std::uint64_t text_size() const { return text_size_; }
  std::uint64_t line_count() const { return line_count_; }
  std::uint64_t key_count() const { return key_count_; }
  std::uint64_t file_size() const { return size_; }

  // The text offsets of the lines that hold the key, ascending (none when
  // it is not there); nullopt when a block read is corrupt.
  std::optional<std::vector<std::uint64_t>> postings(KeyDomain domain, std::string_view value);
  // The BGZF members, in order; nullopt when corrupt.
  std::optional<std::vector<BgzfMember>> members();

  // Once a lookup has read what it needs: true when the file still has its
  // size and every block read still its check value, so that what was read
  // was the index as checked (another process may write or cut the file
  // while it is mapped; a cut maps zero pages, under the fault guard).
  bool still_as_checked();

  // For the tests: how many blocks were checked so far, and whether
  // still_as_checked took them again in threads (a large lookup's).
  std::size_t blocks_checked() const { return blocks_checked_; }
  bool rechecked_in_threads() const { return rechecked_in_threads_; }

 private:
  // [begin, end) of the file, each block it touches checked; null when a
  // block's CRC does not match or the range is outside the body.
  const unsigned char* checked(std::uint64_t begin, std::uint64_t end);
  std::uint64_t key_hash_at(std::uint64_t entry);
  OpenResult parse(std::string& problem);

  const unsigned char* bytes_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  int fd_ = -1;
  std::unique_ptr<MappingFaultGuard> guard_;
  std::vector<std::uint8_t> block_state_;  // 0 unchecked, 1 good, 2 bad
  std::size_t blocks_checked_ = 0;
  bool rechecked_in_threads_ = false;
  SourceIdentity source_;
  SourceForm form_ = SourceForm::plain;
  std::uint64_t text_size_ = 0, line_count_ = 0, key_count_ = 0, member_count_ = 0;
  std::uint64_t postings_offset_ = 0, postings_size_ = 0, keys_offset_ = 0;
  std::uint64_t directory_offset_ = 0, directory_count_ = 0, members_offset_ = 0;
  std::uint64_t crc_table_offset_ = 0;
};

}  // namespace gffgene::index
