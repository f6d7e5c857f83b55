// SPDX-License-Identifier: MIT
#include "index_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

namespace gffgene::index {

namespace {

constexpr std::size_t CHUNK = 32;
constexpr std::size_t CHUNK_DATA = CHUNK - 5;
constexpr unsigned FIRST_SLOT_BITS = 16;

const char* line_end(const char* at, const char* end) {
  const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return newline == nullptr ? end : static_cast<const char*>(newline) + 1;
}

// The index as it is written: a buffer flushed to the descriptor, the CRC
// of each body block taken on the way.
class BodyWriter {
 public:
  explicit BodyWriter(int fd) : fd_(fd) {}

  bool put(const void* bytes, std::size_t size) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
      const std::size_t room = static_cast<std::size_t>(BLOCK_SIZE - block_fill_);
      const std::size_t take = std::min(room, size);
      buffer_.append(reinterpret_cast<const char*>(from), take);
      block_fill_ += take;
      from += take;
      size -= take;
      written_ += take;
      if (block_fill_ == BLOCK_SIZE) end_block();
      // Flushed only at a block's end: its CRC is taken from the buffer.
      if (block_fill_ == 0 && buffer_.size() >= (std::size_t{1} << 20) && !flush()) return false;
    }
    return true;
  }
  bool put_u64(std::uint64_t value) {
    unsigned char bytes[8];
    index::put_u64(bytes, value);
    return put(bytes, 8);
  }
  // Zeros up to the next block boundary.
  bool pad_to_block() {
    static const unsigned char zeros[BLOCK_SIZE] = {};
    if (block_fill_ == 0) return true;
    return put(zeros, static_cast<std::size_t>(BLOCK_SIZE - block_fill_));
  }
  // Ends the checked body: the last block's CRC, then the CRC table.
  bool finish_body() {
    if (block_fill_ > 0) end_block();
    return true;
  }
  bool put_raw(const void* bytes, std::size_t size) {
    buffer_.append(static_cast<const char*>(bytes), size);
    written_ += size;
    return true;
  }
  bool flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
    return true;
  }
  std::uint64_t position() const { return HEADER_SIZE + written_; }
  const std::vector<std::uint32_t>& crcs() const { return crcs_; }

 private:
  void end_block() {
    const std::size_t start = buffer_.size() - static_cast<std::size_t>(block_fill_);
    crcs_.push_back(crc32_of(buffer_.data() + start, static_cast<std::size_t>(block_fill_)));
    block_fill_ = 0;
  }
  int fd_;
  std::string buffer_;
  std::uint64_t block_fill_ = 0;
  std::uint64_t written_ = 0;
  std::vector<std::uint32_t> crcs_;
};

}  // namespace

IndexBuilder::IndexBuilder()
    : slots_(std::size_t{1} << FIRST_SLOT_BITS), shift_(64 - FIRST_SLOT_BITS), chunks_(CHUNK) {}

bool IndexBuilder::add_block(std::string_view lines, std::uint64_t offset) {
  finish_pass();
  if (fasta_) return false;
  const char* pos = lines.data();
  const char* const end = pos + lines.size();
  pending_end_ = offset + lines.size();
  while (pos < end) {
    const char* next = line_end(pos, end);
    const std::string_view line(pos, static_cast<std::size_t>(next - pos));
    const std::uint64_t line_offset = offset + static_cast<std::uint64_t>(pos - lines.data());
    if (line.front() == '#') {
      if (extract::is_fasta_directive(line)) {
        pending_fasta_ = true;
        pending_end_ = line_offset;
        return false;
      }
    } else {
      bool keyed = false;
      for_each_line_key(line, scratch_, [&](KeyDomain domain, std::string_view value) {
        pending_.push_back({key_hash(domain, value), line_offset});
        keyed = true;
      });
      pending_lines_ += keyed ? 1 : 0;
    }
    pos = next;
  }
  return true;
}

void IndexBuilder::forget_block() {
  pending_.clear();
  pending_lines_ = 0;
  pending_fasta_ = false;
  pending_end_ = text_size_;
}

void IndexBuilder::finish_pass() {
  for (const Pending& posting : pending_) add_posting(posting.hash, posting.offset);
  pending_.clear();
  line_count_ += pending_lines_;
  pending_lines_ = 0;
  text_size_ = std::max(text_size_, pending_end_);
  fasta_ |= pending_fasta_;
  pending_fasta_ = false;
}

void IndexBuilder::grow() {
  std::vector<Slot> bigger(slots_.size() * 2);
  --shift_;
  const std::size_t mask = bigger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.first == EMPTY) continue;
    std::size_t at = home(slot.hash);
    while (bigger[at].first != EMPTY) at = (at + 1) & mask;
    bigger[at] = slot;
  }
  slots_ = std::move(bigger);
}

void IndexBuilder::append_delta(Slot& key, std::uint64_t delta) {
  do {
    unsigned char byte = static_cast<unsigned char>(delta & 0x7f);
    delta >>= 7;
    if (delta != 0) byte |= 0x80;
    if (key.tail == 0 || chunks_[key.tail * CHUNK + 4] == CHUNK_DATA) {
      const std::uint32_t chunk = static_cast<std::uint32_t>(chunks_.size() / CHUNK);
      chunks_.resize(chunks_.size() + CHUNK);
      if (key.tail == 0) {
        key.head = chunk;
      } else {
        put_u32(&chunks_[key.tail * CHUNK], chunk);
      }
      key.tail = chunk;
    }
    unsigned char* tail = &chunks_[key.tail * CHUNK];
    tail[5 + tail[4]] = byte;
    ++tail[4];
  } while (delta != 0);
}

void IndexBuilder::add_posting(std::uint64_t hash, std::uint64_t offset) {
  if ((key_count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = home(hash);
  while (slots_[at].first != EMPTY) {
    Slot& key = slots_[at];
    if (key.hash == hash) {
      if (key.last == offset) return;  // the line holds the key twice
      append_delta(key, offset - key.last);
      key.last = offset;
      return;
    }
    at = (at + 1) & mask;
  }
  slots_[at] = {hash, offset, offset, 0, 0};
  ++key_count_;
}

bool IndexBuilder::write(int fd, const SourceIdentity& source, SourceForm form,
                         const std::vector<BgzfMember>& members) {
  if (lseek(fd, static_cast<off_t>(HEADER_SIZE), SEEK_SET) < 0) return false;
  // The keys in hash order, moved to the front of the slots. In slot order
  // they are already, but for keys a probe carried past a neighbour (a few
  // places) and those it carried round the end to the start.
  std::vector<Slot> wrapped;
  std::size_t count = 0;
  for (std::size_t at = 0; at < slots_.size(); ++at) {
    const Slot slot = slots_[at];
    if (slot.first == EMPTY) continue;
    if (home(slot.hash) > at) {
      wrapped.push_back(slot);
    } else {
      slots_[count++] = slot;
    }
  }
  for (std::size_t at = 1; at < count; ++at) {
    for (std::size_t back = at; back > 0 && slots_[back].hash < slots_[back - 1].hash; --back) {
      std::swap(slots_[back], slots_[back - 1]);
    }
  }
  std::sort(wrapped.begin(), wrapped.end(),
            [](const Slot& a, const Slot& b) { return a.hash < b.hash; });
  for (const Slot& slot : wrapped) slots_[count++] = slot;
  wrapped = {};
  const std::span<Slot> keys(slots_.data(), count);
  BodyWriter out(fd);
  const std::uint64_t postings_offset = out.position();
  std::string list;
  for (Slot& key : keys) {
    list.clear();
    put_varint(list, key.first);
    for (std::uint32_t chunk = key.head; chunk != 0;) {
      const unsigned char* at = &chunks_[chunk * CHUNK];
      list.append(reinterpret_cast<const char*>(at + 5), at[4]);
      chunk = get_u32(at);
    }
    key.last = out.position() - postings_offset;  // now where its list starts
    if (!out.put(list.data(), list.size())) return false;
  }
  const std::uint64_t postings_size = out.position() - postings_offset;
  if (!out.pad_to_block()) return false;
  const std::uint64_t keys_offset = out.position();
  for (const Slot& key : keys) {
    if (!out.put_u64(key.hash) || !out.put_u64(key.last)) return false;
  }
  const std::uint64_t directory_offset = out.position();
  std::uint64_t directory_count = 0;
  for (std::size_t entry = 0; entry < keys.size(); entry += KEYS_PER_BLOCK) {
    if (!out.put_u64(keys[entry].hash)) return false;
    ++directory_count;
  }
  const std::uint64_t members_offset = out.position();
  for (const BgzfMember& member : members) {
    if (!out.put_u64(member.file_offset) || !out.put_u64(member.text_offset)) return false;
  }
  out.finish_body();
  const std::uint64_t crc_table_offset = out.position();
  std::string table(out.crcs().size() * 4, '\0');
  for (std::size_t block = 0; block < out.crcs().size(); ++block) {
    put_u32(reinterpret_cast<unsigned char*>(table.data()) + 4 * block, out.crcs()[block]);
  }
  out.put_raw(table.data(), table.size());
  if (!out.flush()) return false;
  const std::uint64_t file_size = out.position();

  unsigned char header[HEADER_SIZE] = {};
  std::memcpy(header + HeaderField::magic, MAGIC, sizeof MAGIC);
  put_u32(header + HeaderField::version, FORMAT_VERSION);
  put_u32(header + HeaderField::header_size, static_cast<std::uint32_t>(HEADER_SIZE));
  put_u64(header + HeaderField::source_size, source.size);
  put_u64(header + HeaderField::source_mtime_ns, static_cast<std::uint64_t>(source.mtime_ns));
  put_u64(header + HeaderField::source_ctime_ns, static_cast<std::uint64_t>(source.ctime_ns));
  put_u64(header + HeaderField::source_dev, source.dev);
  put_u64(header + HeaderField::source_inode, source.inode);
  put_u32(header + HeaderField::first_crc, source.first_crc);
  put_u32(header + HeaderField::last_crc, source.last_crc);
  put_u32(header + HeaderField::form, static_cast<std::uint32_t>(form));
  put_u32(header + HeaderField::block_size, static_cast<std::uint32_t>(BLOCK_SIZE));
  put_u64(header + HeaderField::text_size, text_size_);
  put_u64(header + HeaderField::line_count, line_count_);
  put_u64(header + HeaderField::key_count, keys.size());
  put_u64(header + HeaderField::member_count, members.size());
  put_u64(header + HeaderField::postings_offset, postings_offset);
  put_u64(header + HeaderField::postings_size, postings_size);
  put_u64(header + HeaderField::keys_offset, keys_offset);
  put_u64(header + HeaderField::directory_offset, directory_offset);
  put_u64(header + HeaderField::directory_count, directory_count);
  put_u64(header + HeaderField::members_offset, members_offset);
  put_u64(header + HeaderField::crc_table_offset, crc_table_offset);
  put_u64(header + HeaderField::file_size, file_size);
  put_u32(header + HeaderField::crc_table_crc, crc32_of(table.data(), table.size()));
  put_u32(header + HeaderField::header_crc, crc32_of(header, HeaderField::header_crc));
  std::size_t done = 0;
  while (done < sizeof header) {
    const ssize_t wrote = pwrite(fd, header + done, sizeof header - done, static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace gffgene::index
