// SPDX-License-Identifier: MIT
#include "index_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "work_threads.h"

namespace gffgene::index {

namespace {

// A partition's share of the index: its postings as written, and its keys
// with where their lists start within those.
struct PartitionIndex {
  // The lists stand back to back in key order, with no length stored between them.
  std::string postings;
  // Each pair is a key's hash and the byte in postings where its list starts. A list ends where
  // the next one starts, so the order of the pairs has to stay that of the lists.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
};

// Check values are taken this many blocks a job.
constexpr std::size_t CRC_BLOCKS_A_JOB = 1024;

// Loops because pwrite may take fewer bytes than asked. The offset is passed on each call, so the
// descriptor's own position is neither used nor moved. Zero bytes succeed without a call.
bool write_all(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // If 4 of 10 bytes for offset 100 were taken, the next call writes the other 6 at 104.
    const ssize_t wrote = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace

IndexBuilder::IndexBuilder(unsigned threads) : threads_(std::max(1u, threads)) {}

bool IndexBuilder::add_block(std::string_view lines, std::uint64_t offset) {
  // The block before counts from here on. This has to come first: it empties pending_ for the new
  // keys, and it sets fasta_, which the next line tests.
  commit_pending();
  if (fasta_) return false;
  const ParsedLines parsed =
      parse_lines(lines, offset, scratch_, [this](std::uint64_t hash, std::uint64_t line_offset) {
        pending_.push_back({hash, line_offset});
      });
  pending_keyed_lines_ = parsed.keyed_lines;
  pending_fasta_ = parsed.fasta;
  pending_end_ = offset + parsed.size;
  // A block that reached "##FASTA" gives false but stays pending: its keys still count at the next
  // commit unless forget_block drops them.
  return !pending_fasta_;
}

void IndexBuilder::forget_block() {
  pending_.clear();
  pending_keyed_lines_ = 0;
  pending_fasta_ = false;
  // With the end set back to the committed size, the max in commit_pending leaves text_size_ as it
  // was. fasta_ needs no reset, since it only changes on commit.
  pending_end_ = text_size_;
}

void IndexBuilder::commit_pending() {
  // Made even when no block ever came, so the pass ends with one piece, if an empty one.
  if (pieces_.empty()) pieces_.push_back(std::make_unique<PieceKeys>());
  PieceKeys& piece = *pieces_.back();
  for (const Posting& posting : pending_) piece.add(posting.hash, posting.offset);
  pending_.clear();
  line_count_ += pending_keyed_lines_;
  pending_keyed_lines_ = 0;
  // pending_end_ is not cleared after a commit. Taking the larger value makes a second commit with
  // nothing pending change nothing.
  text_size_ = std::max(text_size_, pending_end_);
  fasta_ |= pending_fasta_;
  pending_fasta_ = false;
}

void IndexBuilder::finish_pass() { commit_pending(); }

void IndexBuilder::take_pieces(std::vector<std::unique_ptr<PieceKeys>> pieces) {
  // Nothing after the piece "##FASTA" ended is annotation.
  std::size_t used = 0;
  // The increment happens as the piece is tested, so the one that ended at "##FASTA" is itself
  // kept. With three pieces and the mark in the second, used ends at 2 and the third is dropped.
  while (used < pieces.size() && !pieces[used++]->fasta) {
  }
  pieces.resize(used);
  // The totals are taken anew from the pieces kept, after the cut, so dropped pieces add neither
  // lines nor text.
  text_size_ = 0;
  line_count_ = 0;
  for (const auto& piece : pieces) {
    text_size_ = std::max(text_size_, piece->text_end);
    line_count_ += piece->keyed_lines;
  }
  pieces_ = std::move(pieces);
}

// Works in four steps: group the postings by key, compute where each section goes, fill the body
// in memory, then take check values and write. The pieces are used up by the first step, so a
// second call would find no keys.
bool IndexBuilder::write(int fd, const SourceIdentity& source, SourceForm form,
                         const std::vector<BgzfMember>& members) {
  // Each partition grouped by key in a table of its own, its keys in hash
  // order: the partitions in order are the keys in hash order.
  std::vector<PartitionIndex> partitions(PieceKeys::PARTITIONS);
  // One table a worker, made when that worker takes its first partition and reused for its later
  // ones. Indexing by worker lets the jobs go without a lock.
  std::vector<std::unique_ptr<KeyTable>> tables(threads_);
  run_in_threads(threads_, PieceKeys::PARTITIONS, [&](unsigned worker, std::size_t index) {
    auto& table = tables[worker];
    if (table == nullptr) {
      table = std::make_unique<KeyTable>(PieceKeys::PARTITION_BITS);
    } else {
      // Without this the keys of the worker's previous partition would be written again in this
      // one.
      table->clear();
    }
    const auto partition = static_cast<unsigned>(index);
    // Pieces are walked in text order, so the offsets of a key found in several pieces reach the
    // table piece by piece in that order. The reader refuses a list that does not ascend.
    for (const auto& piece : pieces_) {
      piece->for_each(partition,
                      [&](const Posting& posting) { table->add(posting.hash, posting.offset); });
    }
    PartitionIndex& out = partitions[index];
    const auto keys = table->sorted_keys();
    out.keys.reserve(keys.size());
    for (const KeyTable::Key& key : keys) {
      // The start is the size before encode appends, so this line must precede it. Lists of 3 and
      // 5 bytes get starts 0 and 3.
      out.keys.emplace_back(key.hash, out.postings.size());
      table->encode(key, out.postings);
    }
  });
  // Tables and pieces are no longer needed once encoded. They are freed before the body is
  // allocated, to keep the peak of memory down.
  tables.clear();
  pieces_.clear();

  // The sections' places, from the partitions' sizes.
  std::vector<std::uint64_t> postings_before(PieceKeys::PARTITIONS + 1, 0);
  // Running sums with one slot more than there are partitions: slot n is what comes before
  // partition n, the last slot the total. Sizes 5, 0 and 7 give 0, 5, 5, 12.
  std::vector<std::uint64_t> keys_before(PieceKeys::PARTITIONS + 1, 0);
  for (unsigned partition = 0; partition < PieceKeys::PARTITIONS; ++partition) {
    postings_before[partition + 1] =
        postings_before[partition] + partitions[partition].postings.size();
    keys_before[partition + 1] = keys_before[partition] + partitions[partition].keys.size();
  }
  const std::uint64_t postings_offset = HEADER_SIZE;
  const std::uint64_t postings_size = postings_before.back();
  const std::uint64_t key_count = keys_before.back();
  // Rounded up so that the keys start on a check block's boundary, which IndexFile::parse
  // requires. Postings of one block and one byte take up two blocks.
  const std::uint64_t keys_offset =
      postings_offset + (postings_size + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
  const std::uint64_t directory_offset = keys_offset + key_count * KEY_ENTRY_SIZE;
  // One entry for each started group of keys: KEYS_PER_BLOCK + 1 keys need two, no keys need none.
  const std::uint64_t directory_count = (key_count + KEYS_PER_BLOCK - 1) / KEYS_PER_BLOCK;
  const std::uint64_t members_offset = directory_offset + directory_count * 8;
  const std::uint64_t crc_table_offset = members_offset + members.size() * MEMBER_ENTRY_SIZE;
  // Blocks are counted from the end of the header, which has a CRC of its own. The last one may be
  // short.
  const std::uint64_t block_count = (crc_table_offset - HEADER_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE;
  const std::uint64_t file_size = crc_table_offset + 4 * block_count;

  // The body laid out in memory, each partition's part by a thread.
  const LargeBuffer body(static_cast<std::size_t>(crc_table_offset - HEADER_SIZE));
  // Where file offset `offset` of the body is held.
  const auto at = [&body](std::uint64_t offset) {
    return body.data() + static_cast<std::size_t>(offset - HEADER_SIZE);
  };
  // The padding is covered by a check value and written out like the rest, so it is given fixed
  // bytes. Postings that end on a boundary leave no gap.
  if (keys_offset > postings_offset + postings_size) {
    std::memset(at(postings_offset + postings_size), 0,
                static_cast<std::size_t>(keys_offset - postings_offset - postings_size));
  }
  // The running sums give each partition ranges that no other one touches, so the threads fill the
  // same buffer without a lock.
  run_in_threads(threads_, PieceKeys::PARTITIONS, [&](unsigned, std::size_t partition) {
    PartitionIndex& part = partitions[partition];
    if (!part.postings.empty()) {
      std::memcpy(at(postings_offset + postings_before[partition]), part.postings.data(),
                  part.postings.size());
    }
    std::uint64_t entry = keys_before[partition];
    for (const auto& [hash, list] : part.keys) {
      unsigned char* const key = at(keys_offset + entry * KEY_ENTRY_SIZE);
      put_u64(key, hash);
      // The list's start was relative to its partition and becomes relative to the whole postings
      // section: 20 in a partition with 500 bytes before it is stored as 520.
      put_u64(key + 8, postings_before[partition] + list);
      // entry counts through all partitions, so a group of keys may span two of them. Its
      // directory slot is filled by whichever job holds the group's first key.
      if (entry % KEYS_PER_BLOCK == 0)
        put_u64(at(directory_offset + entry / KEYS_PER_BLOCK * 8), hash);
      ++entry;
    }
    // Frees the partition as soon as it is copied, rather than holding all of them beside the full
    // body.
    part = PartitionIndex{};
  });
  for (std::size_t member = 0; member < members.size(); ++member) {
    unsigned char* const entry = at(members_offset + member * MEMBER_ENTRY_SIZE);
    put_u64(entry, members[member].file_offset);
    put_u64(entry + 8, members[member].text_offset);
  }
  std::vector<unsigned char> table(static_cast<std::size_t>(4 * block_count));
  // Runs only after postings, padding, keys, directory and members are all in place: a byte
  // changed later would no longer match its block's check value.
  run_in_threads(
      threads_, static_cast<std::size_t>((block_count + CRC_BLOCKS_A_JOB - 1) / CRC_BLOCKS_A_JOB),
      [&](unsigned, std::size_t job) {
        const std::uint64_t first = job * CRC_BLOCKS_A_JOB;
        const std::uint64_t last = std::min<std::uint64_t>(first + CRC_BLOCKS_A_JOB, block_count);
        for (std::uint64_t block = first; block < last; ++block) {
          const std::uint64_t start = HEADER_SIZE + block * BLOCK_SIZE;
          const std::uint64_t stop = std::min(start + BLOCK_SIZE, crc_table_offset);
          put_u32(table.data() + 4 * block,
                  crc32_of(at(start), static_cast<std::size_t>(stop - start)));
        }
      });
  key_count_ = key_count;

  // Zeroed so that bytes no field covers are the same in each index and in its CRC.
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
  put_u64(header + HeaderField::key_count, key_count);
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
  // Covers the bytes before its own field, the table's CRC among them, so it is taken after they
  // are set.
  put_u32(header + HeaderField::header_crc, crc32_of(header, HeaderField::header_crc));
  // The header goes last, and only once body and table were written. A write that fails earlier
  // leaves this index's header off the file.
  return write_all(fd, body.data(), body.size(), HEADER_SIZE) &&
         write_all(fd, table.data(), table.size(), crc_table_offset) &&
         write_all(fd, header, sizeof header, 0);
}

}  // namespace gffgene::index
