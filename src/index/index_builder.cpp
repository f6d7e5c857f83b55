// SPDX-License-Identifier: MIT
#include "index_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

namespace gffgene::index {

namespace {

// Turns blocks of annotation lines into hashed keys with the offsets of their lines, and writes
// these out as a checksummed index. A block given to add_block stays pending until the next
// add_block or finish_pass commits it; until then forget_block can drop it. With one thread the
// caller parses and inserts; otherwise parse workers sort a job's postings by share and share
// workers move them into the tables, the queues guarded by one mutex. A worker that runs out of
// memory sets failed_, which the caller's thread turns into bad_alloc. write needs the finished
// tables and puts the header down last.
const char* line_end(const char* at, const char* end) {
  const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  return newline == nullptr ? end : static_cast<const char*>(newline) + 1;
}

// The index as it is written: a buffer flushed to the descriptor, the CRC
// of each body block taken on the way.
class BodyWriter {
 public:
  explicit BodyWriter(int fd) : fd_(fd) {}

  // Cuts the bytes at block boundaries, so that each CRC covers one block: with 10 bytes of room
  // left, 16 bytes go in as 10, which end the block, and 6, which begin the next.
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
  // For bytes after the checked body: they move the position but enter no block CRC. The CRC table
  // goes out this way and has its own CRC in the header.
  bool put_raw(const void* bytes, std::size_t size) {
    buffer_.append(static_cast<const char*>(bytes), size);
    written_ += size;
    return true;
  }
  // write may take fewer bytes than asked, so the loop goes on from `done`. On failure errno stays
  // as write set it, for the caller's message.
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

// The tables, share_threads_ and share_next_ must be in place before the first worker starts,
// since workers use them at once. 8 threads split into 4 parsers and 4 share threads, 3 into 2 and
// 1, and 40 into 24 and 16, as there are 16 shares to take.
IndexBuilder::IndexBuilder(unsigned threads) : threads_(std::max(1u, threads)) {
  tables_.reserve(SHARES);
  for (unsigned share = 0; share < SHARES; ++share) tables_.emplace_back(SHARE_BITS);
  if (threads_ == 1) return;
  // Half the threads parse, half take the postings into their shares.
  share_threads_ = std::min(SHARES, std::max(1u, threads_ / 2));
  const unsigned parsers = std::max(1u, threads_ - share_threads_);
  share_next_.assign(share_threads_, 0);
  for (unsigned parser = 0; parser < parsers; ++parser) {
    workers_.emplace_back([this] { parse_worker(); });
  }
  for (unsigned index = 0; index < share_threads_; ++index) {
    workers_.emplace_back([this, index] { share_worker(index, share_threads_); });
  }
}

IndexBuilder::~IndexBuilder() {
  if (pending_ != nullptr && threads_ > 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_->parsed || failed_; });
  }
  stop_threads();
}

// A hash belongs to one share, so the sum counts no key twice. It takes no lock: with threads,
// call it once they are joined.
std::uint64_t IndexBuilder::key_count() const {
  std::uint64_t count = 0;
  for (const KeyTable& table : tables_) count += table.key_count();
  return count;
}

void IndexBuilder::parse(Job& job) {
  const char* pos = job.lines.data();
  const char* const end = pos + job.lines.size();
  LineKeysScratch scratch;
  while (pos < end) {
    const char* next = line_end(pos, end);
    const std::string_view line(pos, static_cast<std::size_t>(next - pos));
    const std::uint64_t line_offset =
        job.offset + static_cast<std::uint64_t>(pos - job.lines.data());
    if (line.front() != '#') {
      bool keyed = false;
      for_each_line_key(line, scratch, [&](KeyDomain domain, std::string_view value) {
        const std::uint64_t hash = key_hash(domain, value);
        // The top 4 bits of the hash pick the share: a hash beginning 0xA3 goes to share 10. So
        // the hashes of one share all lie below those of the next, which write relies on for its
        // order.
        job.shares[hash >> (64 - SHARE_BITS)].push_back({hash, line_offset});
        keyed = true;
      });
      // Counts lines that gave at least one key; line_count is the sum of these, so comments and
      // keyless lines are not in it.
      job.keyed_lines += keyed ? 1 : 0;
    }
    pos = next;
  }
}

bool IndexBuilder::add_block(std::string_view lines, std::uint64_t offset) {
  commit_pending();
  if (fasta_) return false;
  // "##FASTA" at a line's start ends the annotation; what comes before it
  // in the block counts.
  std::size_t fasta = lines.starts_with("##FASTA") ? 0 : lines.find("\n##FASTA");
  // Steps past the newline, so that the last annotation line keeps its own: in "a\n##FASTA" the
  // find gives 1, and the first 2 bytes are kept.
  if (fasta != std::string_view::npos && fasta != 0) ++fasta;
  pending_fasta_ = fasta != std::string_view::npos;
  if (pending_fasta_) lines = lines.substr(0, fasta);
  pending_end_ = offset + lines.size();
  auto job = std::make_unique<Job>();
  job->offset = offset;
  if (threads_ == 1) {
    job->lines = lines;  // valid during this call only: parsed now
    parse(*job);
    job->parsed = true;
    pending_ = std::move(job);
  } else {
    // Workers read the lines after this call has returned, so the job owns a copy and `lines`
    // views it. The job stays at one heap address, so moving the unique_ptr keeps both the view
    // and the queued raw pointer good.
    job->bytes.assign(lines);
    job->lines = job->bytes;
    Job* const parse_me = job.get();
    pending_ = std::move(job);
    const std::lock_guard lock(mutex_);
    to_parse_.push_back(parse_me);
    changed_.notify_all();
  }
  return !pending_fasta_;
}

void IndexBuilder::forget_block() {
  if (pending_ != nullptr && threads_ > 1) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pending_->parsed || failed_; });
  }
  pending_.reset();
  pending_fasta_ = false;
  // Back to what is committed, so that the next commit_pending does not count the dropped block in
  // text_size_.
  pending_end_ = text_size_;
}

void IndexBuilder::commit_pending() {
  if (pending_ != nullptr) {
    if (threads_ == 1) {
      for (unsigned share = 0; share < SHARES; ++share) {
        for (const Pending& posting : pending_->shares[share]) {
          tables_[share].add(posting.hash, posting.offset);
        }
      }
      line_count_ += pending_->keyed_lines;
      pending_.reset();
    } else {
      std::unique_lock lock(mutex_);
      // Committed even if not yet parsed: the place in this queue fixes the file order, and the
      // share workers wait for `parsed`.
      committed_.push_back(std::move(pending_));
      changed_.notify_all();
      // A few blocks ahead at most: the copies stay few.
      changed_.wait(lock, [&] { return committed_.size() <= 4 * threads_ || failed_; });
      if (failed_) throw std::bad_alloc();
    }
  }
  text_size_ = std::max(text_size_, pending_end_);
  fasta_ |= pending_fasta_;
  pending_fasta_ = false;
}

// The order matters: the last block must be queued before ending_ is set, and failed_ is read
// without the lock only once the threads are joined.
void IndexBuilder::finish_pass() {
  commit_pending();
  stop_threads();
  if (failed_) throw std::bad_alloc();
}

void IndexBuilder::stop_threads() {
  {
    const std::lock_guard lock(mutex_);
    // ending_ drops no queued work: parsers leave once to_parse_ is empty, share workers once they
    // have taken every committed job. failed_ is what makes them leave early.
    ending_ = true;
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void IndexBuilder::parse_worker() {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !to_parse_.empty() || ending_ || failed_; });
      if (failed_ || to_parse_.empty()) return;
      job = to_parse_.front();
      to_parse_.pop_front();
    }
    bool ok = true;
    // An exception leaving a thread's function would end the program, so running out of memory is
    // passed on as a flag.
    try {
      parse(*job);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    const std::lock_guard lock(mutex_);
    job->parsed = true;
    failed_ |= !ok;
    changed_.notify_all();
  }
}

// Takes shares first_share, first_share + share_step and so on: with 4 threads, thread 1 has 1, 5,
// 9 and 13. No table has two writers, so insertion needs no lock. Jobs are taken in sequence
// order, which brings each table its offsets in file order.
void IndexBuilder::share_worker(unsigned first_share, unsigned share_step) {
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      std::uint64_t& next = share_next_[first_share];
      changed_.wait(lock, [&] {
        // Turns a job number into an index in the queue: job 7 with committed_first_ 5 is
        // committed_[2]. It cannot go below 0, since a job leaves the queue only after each share
        // thread has moved past it.
        const std::uint64_t at = next - committed_first_;
        return failed_ || (at < committed_.size() && committed_[at]->parsed) ||
               (ending_ && at == committed_.size());
      });
      const std::uint64_t at = next - committed_first_;
      if (failed_ || at == committed_.size()) return;
      job = committed_[at].get();
    }
    bool ok = true;
    try {
      for (unsigned share = first_share; share < SHARES; share += share_step) {
        for (const Pending& posting : job->shares[share]) {
          tables_[share].add(posting.hash, posting.offset);
        }
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    const std::lock_guard lock(mutex_);
    failed_ |= !ok;
    ++share_next_[first_share];
    // The last share thread to finish adds the lines, so each job counts once. `inserted` also
    // tells when no thread needs the job any more and it may be freed.
    if (++job->inserted == share_threads_) line_count_ += job->keyed_lines;
    while (!committed_.empty() && committed_.front()->inserted == share_threads_) {
      committed_.pop_front();
      ++committed_first_;
    }
    changed_.notify_all();
  }
}

bool IndexBuilder::write(int fd, const SourceIdentity& source, SourceForm form,
                         const std::vector<BgzfMember>& members) {
  if (lseek(fd, static_cast<off_t>(HEADER_SIZE), SEEK_SET) < 0) return false;
  // The shares in order are the keys in hash order.
  std::vector<std::span<KeyTable::Key>> shares;
  std::uint64_t keys_total = 0;
  for (KeyTable& table : tables_) {
    shares.push_back(table.sorted_keys());
    keys_total += shares.back().size();
  }
  BodyWriter out(fd);
  const std::uint64_t postings_offset = out.position();
  std::string list;
  for (unsigned share = 0; share < SHARES; ++share) {
    for (KeyTable::Key& key : shares[share]) {
      tables_[share].encode(key, list);
      // Relative to the section's start. A list's length is not stored: the reader ends it where
      // the next key's list starts, so lists must go out in the order of the keys, without gaps.
      key.last = out.position() - postings_offset;  // now where its list starts
      if (!out.put(list.data(), list.size())) return false;
    }
  }
  const std::uint64_t postings_size = out.position() - postings_offset;
  if (!out.pad_to_block()) return false;
  const std::uint64_t keys_offset = out.position();
  for (const auto& keys : shares) {
    for (const KeyTable::Key& key : keys) {
      if (!out.put_u64(key.hash) || !out.put_u64(key.last)) return false;
    }
  }
  const std::uint64_t directory_offset = out.position();
  std::uint64_t directory_count = 0;
  std::uint64_t entry = 0;
  for (const auto& keys : shares) {
    for (const KeyTable::Key& key : keys) {
      // Takes the first hash of each run of KEYS_PER_BLOCK keys, counting across shares; the
      // reader searches these to find which run to read.
      if (entry++ % KEYS_PER_BLOCK != 0) continue;
      if (!out.put_u64(key.hash)) return false;
      ++directory_count;
    }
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
  put_u64(header + HeaderField::key_count, keys_total);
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
  // Filled in after the other fields, since it covers the header bytes before its own place.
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
