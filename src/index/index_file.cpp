// SPDX-License-Identifier: MIT
#include "index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "member_inflate.h"
#include "work_threads.h"

namespace gffgene::index {

namespace {

// Past this many blocks a lookup is a large one: its checks take the
// faster CRC, and the check that they still hold runs in threads.
constexpr std::size_t MANY_BLOCKS = 256;
constexpr std::size_t RECHECK_BLOCKS_A_JOB = 1024;
// A ceiling on top of the CPUs at hand: 32 usable ones still give 8 threads.
constexpr unsigned MOST_RECHECK_THREADS = 8;

}  // namespace

// The guard goes first, as it watches the mapping about to be removed. Bytes given to open_bytes
// belong to the caller and are not unmapped.
IndexFile::~IndexFile() {
  guard_.reset();
  if (mapped_) munmap(const_cast<unsigned char*>(bytes_), size_);
  if (fd_ >= 0) close(fd_);
}

// Until fd_ and bytes_ are set, each failing path closes the descriptor itself; after that the
// destructor does. problem is left alone for missing and not_mapped.
IndexFile::OpenResult IndexFile::open(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return OpenResult::missing;
    problem = std::string("cannot open it: ") + std::strerror(errno);
    return OpenResult::unreadable;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    problem = "not a regular file";
    return OpenResult::unreadable;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // Tested before mapping: mmap refuses a length of zero, and parse reads the header without
  // looking at the size again.
  if (size < HEADER_SIZE) {
    close(fd);
    problem = "cut short (" + std::to_string(size) + " bytes)";
    return OpenResult::corrupt;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    problem = std::string("cannot map it: ") + std::strerror(errno);
    return OpenResult::unreadable;
  }
  // A lookup reads a few scattered blocks: no read-ahead around them.
  madvise(map, size, MADV_RANDOM);
  // The descriptor stays open past the mapping because still_as_checked asks it for the file's
  // size. Handing both over before the guard is tried means a not_mapped return still gets them
  // released.
  fd_ = fd;
  bytes_ = static_cast<const unsigned char*>(map);
  size_ = size;
  mapped_ = true;
  // Has to be in place before parse, the first to read the mapping: touching a page past the end
  // of a file cut meanwhile raises a fault.
  guard_ = std::make_unique<MappingFaultGuard>(reinterpret_cast<const char*>(bytes_), size_);
  if (!guard_->guarding()) return OpenResult::not_mapped;
  return parse(problem);
}

// No descriptor, mapping or guard here, so the destructor releases nothing and still_as_checked
// skips its look at the file's size.
IndexFile::OpenResult IndexFile::open_bytes(const unsigned char* bytes, std::size_t size,
                                            std::string& problem) {
  bytes_ = bytes;
  size_ = size;
  if (size < HEADER_SIZE) {
    problem = "cut short (" + std::to_string(size) + " bytes)";
    return OpenResult::corrupt;
  }
  return parse(problem);
}

// Each test relies on those before it. The header's CRC comes ahead of the version, so a damaged
// version number is reported as corrupt and not as another version. Section offsets are used only
// after they were found to fit together.
IndexFile::OpenResult IndexFile::parse(std::string& problem) {
  const unsigned char* header = bytes_;
  if (std::memcmp(header + HeaderField::magic, MAGIC, sizeof MAGIC) != 0) {
    problem = "not an index of this program";
    return OpenResult::corrupt;
  }
  if (crc32_of(header, HeaderField::header_crc) != get_u32(header + HeaderField::header_crc)) {
    problem = "its header is damaged";
    return OpenResult::corrupt;
  }
  if (get_u32(header + HeaderField::version) != FORMAT_VERSION) {
    problem = "format version " + std::to_string(get_u32(header + HeaderField::version)) +
              ", this program reads version " + std::to_string(FORMAT_VERSION);
    return OpenResult::other_version;
  }
  const std::uint64_t file_size = get_u64(header + HeaderField::file_size);
  // size_ is what was mapped or handed in, so later bounds taken against it hold for the bytes
  // really there.
  if (file_size != size_) {
    problem = "cut short or grown (" + std::to_string(size_) + " bytes, written as " +
              std::to_string(file_size) + ")";
    return OpenResult::corrupt;
  }
  source_.size = get_u64(header + HeaderField::source_size);
  source_.mtime_ns = static_cast<std::int64_t>(get_u64(header + HeaderField::source_mtime_ns));
  source_.ctime_ns = static_cast<std::int64_t>(get_u64(header + HeaderField::source_ctime_ns));
  source_.dev = get_u64(header + HeaderField::source_dev);
  source_.inode = get_u64(header + HeaderField::source_inode);
  source_.first_crc = get_u32(header + HeaderField::first_crc);
  source_.last_crc = get_u32(header + HeaderField::last_crc);
  // Kept as the raw number until the layout test has limited it to 0 or 1.
  const std::uint32_t form = get_u32(header + HeaderField::form);
  text_size_ = get_u64(header + HeaderField::text_size);
  line_count_ = get_u64(header + HeaderField::line_count);
  key_count_ = get_u64(header + HeaderField::key_count);
  member_count_ = get_u64(header + HeaderField::member_count);
  postings_offset_ = get_u64(header + HeaderField::postings_offset);
  postings_size_ = get_u64(header + HeaderField::postings_size);
  keys_offset_ = get_u64(header + HeaderField::keys_offset);
  directory_offset_ = get_u64(header + HeaderField::directory_offset);
  directory_count_ = get_u64(header + HeaderField::directory_count);
  members_offset_ = get_u64(header + HeaderField::members_offset);
  crc_table_offset_ = get_u64(header + HeaderField::crc_table_offset);
  // Each section where the ones before it end, sizes from the counts: no
  // product can overflow once the counts are below the file's size.
  const bool laid_out = get_u32(header + HeaderField::header_size) == HEADER_SIZE &&
                        get_u32(header + HeaderField::block_size) == BLOCK_SIZE && form <= 1 &&
                        (form == 1 || member_count_ == 0) && postings_offset_ == HEADER_SIZE &&
                        key_count_ < size_ && member_count_ < size_ && directory_count_ < size_ &&
                        postings_size_ < size_ &&
                        keys_offset_ >= postings_offset_ + postings_size_ &&
                        keys_offset_ - (postings_offset_ + postings_size_) < BLOCK_SIZE &&
                        (keys_offset_ - HEADER_SIZE) % BLOCK_SIZE == 0 &&
                        directory_offset_ == keys_offset_ + key_count_ * KEY_ENTRY_SIZE &&
                        directory_count_ == (key_count_ + KEYS_PER_BLOCK - 1) / KEYS_PER_BLOCK &&
                        members_offset_ == directory_offset_ + directory_count_ * 8 &&
                        crc_table_offset_ == members_offset_ + member_count_ * MEMBER_ENTRY_SIZE &&
                        crc_table_offset_ <= size_ &&
                        size_ - crc_table_offset_ ==
                            (crc_table_offset_ - HEADER_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE * 4 &&
                        (key_count_ == 0) == (postings_size_ == 0);
  // The order of the conditions matters, as && stops at the first false one: counts are bounded
  // before they are multiplied, and crc_table_offset_ is known to be within size_ before it is
  // subtracted. Having keys without postings, or postings without keys, is refused too.
  if (!laid_out) {
    problem = "its sections do not fit together";
    return OpenResult::corrupt;
  }
  form_ = form == 1 ? SourceForm::bgzf : SourceForm::plain;
  const std::size_t table_size = size_ - static_cast<std::size_t>(crc_table_offset_);
  // checked compares blocks with this table, so the table itself is verified first, in full.
  if (crc32_of(bytes_ + crc_table_offset_, table_size) !=
      get_u32(header + HeaderField::crc_table_crc)) {
    problem = "its table of check values is damaged";
    return OpenResult::corrupt;
  }
  // The table holds 4 bytes a block, so this makes one state a block, all unchecked.
  block_state_.assign(table_size / 4, 0);
  return OpenResult::opened;
}

// Gives a pointer into the bytes at begin once each block the range touches has matched. A block's
// result is remembered, so later lookups do not take its CRC again, and a bad one stays bad. The
// bounds are tested first because the subtractions below would wrap for a begin inside the header.
const unsigned char* IndexFile::checked(std::uint64_t begin, std::uint64_t end) {
  if (begin > end || begin < HEADER_SIZE || end > crc_table_offset_) return nullptr;
  // An empty range touches no block. Without this return, one at HEADER_SIZE would make the
  // subtraction for last wrap to a huge block number.
  if (begin == end) return bytes_ + begin;
  const std::uint64_t first = (begin - HEADER_SIZE) / BLOCK_SIZE;
  // Uses the last byte, not the end: a range ending exactly at HEADER_SIZE + BLOCK_SIZE lies in
  // block 0 alone.
  const std::uint64_t last = (end - 1 - HEADER_SIZE) / BLOCK_SIZE;
  for (std::uint64_t block = first; block <= last; ++block) {
    std::uint8_t& state = block_state_[block];
    if (state == 0) {
      const std::uint64_t start = HEADER_SIZE + block * BLOCK_SIZE;
      const std::uint64_t stop = std::min(start + BLOCK_SIZE, crc_table_offset_);
      const std::uint32_t want = get_u32(bytes_ + crc_table_offset_ + 4 * block);
      const std::size_t size = static_cast<std::size_t>(stop - start);
      // The first MANY_BLOCKS blocks take the plain function, the ones after it the bulk one. Both
      // are held against the same stored value, so they must compute the same CRC.
      const std::uint32_t got = blocks_checked_ >= MANY_BLOCKS ? bulk_crc32(bytes_ + start, size)
                                                               : crc32_of(bytes_ + start, size);
      state = got == want ? 1 : 2;
      ++blocks_checked_;
    }
    if (state != 1) return nullptr;
  }
  return bytes_ + begin;
}

// Takes the check values again for the header and for the blocks read so far, stopping at the
// first mismatch. Call it after the last read whose answer is to be relied on: blocks read later
// are not covered.
bool IndexFile::still_as_checked() {
  if (fd_ >= 0) {
    struct stat status {};
    if (fstat(fd_, &status) != 0 || static_cast<std::size_t>(status.st_size) != size_) return false;
  }
  if (crc32_of(bytes_, HeaderField::header_crc) != get_u32(bytes_ + HeaderField::header_crc)) {
    return false;
  }
  const bool many = blocks_checked_ >= MANY_BLOCKS;
  // Goes from true to false only. Relaxed loads are enough, since a thread that sees the change
  // late merely checks a block too many.
  std::atomic<bool> held{true};
  const auto recheck = [&](std::size_t first, std::size_t last) {
    for (std::size_t block = first; block < last && held.load(std::memory_order_relaxed); ++block) {
      // Unread blocks had no part in an answer, and a bad block already made its lookup fail.
      if (block_state_[block] != 1) continue;
      const std::uint64_t start = HEADER_SIZE + block * BLOCK_SIZE;
      const std::size_t size =
          static_cast<std::size_t>(std::min(start + BLOCK_SIZE, crc_table_offset_) - start);
      const std::uint32_t got =
          many ? bulk_crc32(bytes_ + start, size) : crc32_of(bytes_ + start, size);
      if (got != get_u32(bytes_ + crc_table_offset_ + 4 * block)) held = false;
    }
  };
  if (!many) {
    recheck(0, block_state_.size());
  } else {
    // Jobs span all blocks of the index, read or not, and rounding up covers the rest: 2500 blocks
    // make 3 jobs, the last one for blocks 2048 to 2499.
    const std::size_t jobs =
        (block_state_.size() + RECHECK_BLOCKS_A_JOB - 1) / RECHECK_BLOCKS_A_JOB;
    rechecked_in_threads_ = true;
    run_in_threads(std::min(usable_cpus(), MOST_RECHECK_THREADS), jobs,
                   [&](unsigned, std::size_t job) {
                     recheck(job * RECHECK_BLOCKS_A_JOB,
                             std::min(block_state_.size(), (job + 1) * RECHECK_BLOCKS_A_JOB));
                   });
  }
  return held;
}

// Goes from the value's hash to the directory, from there to one group of keys, and from the key
// found to its list of offsets. An empty vector means the hash is not there, nullopt that the
// index cannot be believed. Only hashes are stored, so values that share one also share a list.
std::optional<std::vector<std::uint64_t>> IndexFile::postings(KeyDomain domain,
                                                              std::string_view value) {
  std::vector<std::uint64_t> offsets;
  if (key_count_ == 0) return offsets;
  const std::uint64_t hash = key_hash(domain, value);
  // The block whose first hash is the last at or below `hash`.
  const unsigned char* directory =
      checked(directory_offset_, directory_offset_ + directory_count_ * 8);
  if (directory == nullptr) return std::nullopt;
  std::uint64_t low = 0, high = directory_count_;  // first entry above hash
  // Finds how many groups start at or below the hash. With first hashes 10, 40 and 90, looking for
  // 50 ends with low at 2, so group 1 is searched.
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (get_u64(directory + middle * 8) <= hash) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // The hash is below the first key of the index, so no group can hold it.
  if (low == 0) return offsets;
  const std::uint64_t block = low - 1;
  const std::uint64_t first_entry = block * KEYS_PER_BLOCK;
  // The last group may hold fewer than KEYS_PER_BLOCK keys.
  const std::uint64_t entries = std::min(KEYS_PER_BLOCK, key_count_ - first_entry);
  // The block and the entry after it: where this key's postings end.
  const std::uint64_t span = entries + (first_entry + entries < key_count_ ? 1 : 0);
  const unsigned char* keys = checked(keys_offset_ + first_entry * KEY_ENTRY_SIZE,
                                      keys_offset_ + (first_entry + span) * KEY_ENTRY_SIZE);
  if (keys == nullptr) return std::nullopt;
  // Both copies of the group's first hash can pass their CRCs and still differ if the index was
  // written wrongly. The search would then be in the wrong group.
  if (get_u64(keys) != get_u64(directory + block * 8)) return std::nullopt;
  // Each hash once, ascending: else the search below could miss a key.
  for (std::uint64_t entry = 1; entry < span; ++entry) {
    if (get_u64(keys + entry * KEY_ENTRY_SIZE) <= get_u64(keys + (entry - 1) * KEY_ENTRY_SIZE)) {
      return std::nullopt;
    }
  }
  // Finds the first key not below the hash, among entries and not span: the extra key belongs to
  // the next group, whose first hash is already known to be above the one sought.
  std::uint64_t at = 0, stop = entries;
  while (at < stop) {
    const std::uint64_t middle = at + (stop - at) / 2;
    if (get_u64(keys + middle * KEY_ENTRY_SIZE) < hash) {
      at = middle + 1;
    } else {
      stop = middle;
    }
  }
  if (at == entries || get_u64(keys + at * KEY_ENTRY_SIZE) != hash) return offsets;
  const std::uint64_t list_begin = get_u64(keys + at * KEY_ENTRY_SIZE + 8);
  // Lists carry no length, so the next key's start is this list's end. The very last key has no
  // next one, and its list runs to the end of the section.
  const std::uint64_t list_end =
      at + 1 < span ? get_u64(keys + (at + 1) * KEY_ENTRY_SIZE + 8) : postings_size_;
  // A key has at least one posting, so an empty list counts as corrupt, as does one that runs past
  // the section.
  if (list_begin >= list_end || list_end > postings_size_) return std::nullopt;
  const unsigned char* pos = checked(postings_offset_ + list_begin, postings_offset_ + list_end);
  if (pos == nullptr) return std::nullopt;
  const unsigned char* const end = pos + (list_end - list_begin);
  // Each number is the distance from the offset before. In a text of 100 bytes, 0, 40 and 15 give
  // offsets 0, 40 and 55, and a further 45 is refused because it would reach 100. Only the first
  // may be 0, for a line at the start of the text. As offset stays below text_size_, the
  // subtraction cannot wrap.
  std::uint64_t offset = 0;
  while (pos < end) {
    std::uint64_t delta = 0;
    if (!get_varint(pos, end, delta)) return std::nullopt;
    // Ascending, each below the text's end.
    if ((delta == 0 && !offsets.empty()) || delta >= text_size_ - offset) return std::nullopt;
    offset += delta;
    offsets.push_back(offset);
  }
  return offsets;
}

// Reads the whole table at once. Plain text has no members: its empty range passes checked and
// gives an empty vector, not nullopt.
std::optional<std::vector<BgzfMember>> IndexFile::members() {
  const unsigned char* table =
      checked(members_offset_, members_offset_ + member_count_ * MEMBER_ENTRY_SIZE);
  if (table == nullptr) return std::nullopt;
  // The count can be used as a size here because parse made sure that a table of that many entries
  // lies inside the file.
  std::vector<BgzfMember> members(static_cast<std::size_t>(member_count_));
  for (std::size_t index = 0; index < members.size(); ++index) {
    members[index] = {get_u64(table + index * MEMBER_ENTRY_SIZE),
                      get_u64(table + index * MEMBER_ENTRY_SIZE + 8)};
    // File offsets must rise, while text offsets may repeat, since a member can hold no text:
    // {300, 5000} followed by {328, 5000} is valid.
    if (index > 0 && (members[index].file_offset <= members[index - 1].file_offset ||
                      members[index].text_offset < members[index - 1].text_offset)) {
      return std::nullopt;
    }
  }
  // The first member starts both the file and the text, so other values there mean a corrupt
  // table.
  if (!members.empty() && (members.front().file_offset != 0 || members.front().text_offset != 0)) {
    return std::nullopt;
  }
  return members;
}

}  // namespace gffgene::index
