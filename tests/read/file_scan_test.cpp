// SPDX-License-Identifier: MIT
#include "file_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block_way_chooser.h"
#include "engine_run.h"
#include "gene_line_search.h"
#include "line_recorder.h"
#include "mapping_fault_guard.h"
#include "random_gff.h"
#include "scratch_mount.h"
#include "single_name_matcher.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::HandedLines;

// Small blocks, so that short inputs cross many of them: one read per
// page, a block of four pages.
FileScanSettings read_only() {
  FileScanSettings settings;
  settings.read_size = 4096;
  settings.in_place.block_size = 4 * 4096;
  settings.min_mapped_size = SIZE_MAX;
  return settings;
}

// Every block after the first scanned in place, whatever the page cache
// holds.
FileScanSettings in_place_always() {
  FileScanSettings settings = read_only();
  settings.in_place.huge_only = false;
  settings.min_mapped_size = 0;
  return settings;
}

// Each block after the first read or scanned in place as the scan times
// the two ways (small pages in place too), as a plain run does after its
// first blocks read.
FileScanSettings measured() {
  FileScanSettings settings = read_only();
  settings.min_mapped_size = 0;
  settings.first_read_blocks = 0;
  return settings;
}

// As a plain run: its first blocks read, each looked at in place, then the
// ways timed.
FileScanSettings plain_run() {
  FileScanSettings settings = read_only();
  settings.min_mapped_size = 0;
  return settings;
}

// A file of `bytes` in `directory` (the temporary directory when empty),
// open for reading and writing.
struct OpenFile {
  std::string path;
  int fd;
  explicit OpenFile(const std::string& bytes, const std::string& directory = "")
      : path(directory.empty() ? testing::unique_temp_path("scan")
                               : directory + "/" +
                                     std::filesystem::path(testing::unique_temp_path("scan"))
                                         .filename()
                                         .string()) {
    std::ofstream(path, std::ios::binary) << bytes;
    fd = open(path.c_str(), O_RDWR);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    close(fd);
    std::filesystem::remove(path);
  }
};

// Where a test's files live: the temporary directory, or a filesystem
// mounted for the tests, whose page cache holds folios of other sizes
// (tmpfs with huge pages; XFS, whose folios are large on every write).
enum class Place { temp_dir, tmpfs_huge, xfs };

class ScanFile : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    if (GetParam() == Place::temp_dir) return;
    const auto& mount = testing::scratch_mount(
        GetParam() == Place::xfs ? testing::ScratchKind::xfs : testing::ScratchKind::tmpfs_huge);
    if (!mount.mounted()) GTEST_SKIP() << mount.name() << ": " << mount.reason();
    directory = mount.mountpoint();
  }
  std::string directory;  // empty: the temporary directory
};

INSTANTIATE_TEST_SUITE_P(Filesystems, ScanFile,
                         ::testing::Values(Place::temp_dir, Place::tmpfs_huge, Place::xfs),
                         [](const ::testing::TestParamInfo<Place>& place) {
                           return place.param == Place::temp_dir     ? "TempDir"
                                  : place.param == Place::tmpfs_huge ? "TmpfsHuge"
                                                                     : "Xfs";
                         });

HandedLines scan_all(const std::string& bytes, const FileScanSettings& settings,
                     const std::string& directory) {
  const OpenFile file(bytes, directory);
  HandedLines handed;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(handed), settings));
  return handed;
}

// Lines of every length from 0 to a block and a half, so that newlines
// fall on, just before and just after every block and read edge.
std::string lines_of_growing_length(std::size_t total) {
  std::string bytes;
  for (std::size_t length = 0; bytes.size() < total; length = (length + 37) % 24600) {
    bytes += std::string(length, 'x') + "\n";
  }
  return bytes.substr(0, total);
}

// As a plain run, its first read shorter than a page and not a whole
// number of them.
FileScanSettings short_first_read() {
  FileScanSettings settings = plain_run();
  settings.first_read_size = 1000;
  return settings;
}

TEST_P(ScanFile, HandsOutEveryByteOnceInWholeLinesAtEveryEdge) {
  const std::string base = lines_of_growing_length(200000);
  for (const auto& [why, settings] :
       {std::pair{"read", read_only()}, std::pair{"in place", in_place_always()},
        std::pair{"measured", measured()}, std::pair{"plain run", plain_run()},
        std::pair{"short first read", short_first_read()}}) {
    for (std::size_t edge = 0; edge <= 12 * 4096; edge += 4096) {
      for (const std::size_t cut : {edge, edge + 1, edge + 4095}) {
        // Ending on every side of an edge, with and without a last newline.
        for (const std::string& tail : {std::string(), std::string("\n"), std::string("z")}) {
          const std::string input = base.substr(0, cut) + tail;
          ASSERT_TRUE(testing::handed_all_of(scan_all(input, settings, directory), input))
              << why << " size " << input.size();
        }
      }
    }
    const std::string whole = base + "last";
    EXPECT_TRUE(testing::handed_all_of(scan_all(whole, settings, directory), whole)) << why;
  }
}

// Whether this kernel faults pages in ahead on request (not so under
// qemu-user, nor before Linux 5.14).
bool kernel_populates() {
#if defined(MADV_POPULATE_WRITE)
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  const bool populates = madvise(page, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(page, 4096);
  return populates;
#else
  return false;
#endif
}

// The first block's pages are faulted in ahead of its reads for the bytes
// the file holds there, whole pages of them, and no further; the first
// read is the short one; the lines are the same.
TEST_P(ScanFile, FaultsInTheFirstBlocksPagesForTheBytesTheFileHolds) {
  if (!kernel_populates()) GTEST_SKIP() << "the kernel does not fault pages in on request";
  const FileScanSettings defaults;
  const std::size_t read = defaults.read_size;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, read - 1, read, read + 1, 3 * read}) {
    const std::string input = lines_of_growing_length(size);
    FileScanSettings settings = defaults;
    FileScanStats stats;
    settings.stats = &stats;
    ASSERT_TRUE(testing::handed_all_of(scan_all(input, settings, directory), input))
        << "size " << size;
    const std::size_t expected = (std::min(size, read) + 4095) / 4096 * 4096;
    EXPECT_EQ(stats.bytes_populated, expected) << "size " << size;
    EXPECT_EQ(stats.first_read, defaults.first_read_size) << "size " << size;
  }
  // Without a short first read, the first asks for a whole one.
  {
    const std::string input = lines_of_growing_length(2 * read);
    FileScanSettings settings = defaults;
    settings.first_read_size = 0;
    FileScanStats stats;
    settings.stats = &stats;
    ASSERT_TRUE(testing::handed_all_of(scan_all(input, settings, directory), input));
    EXPECT_EQ(stats.first_read, read);
    EXPECT_EQ(stats.bytes_populated, read);
  }
  // An empty file: nothing to read, nothing faulted in.
  FileScanSettings settings = defaults;
  FileScanStats stats;
  settings.stats = &stats;
  EXPECT_TRUE(testing::handed_all_of(scan_all("", settings, directory), ""));
  EXPECT_EQ(stats.bytes_populated, 0U);
}

TEST_P(ScanFile, ReadsALineLongerThanSeveralBlocks) {
  const std::string input = "a\n" + std::string(100000, 'n') + "\nb\n" + std::string(70000, 'm');
  for (const auto& settings : {read_only(), in_place_always(), measured()}) {
    EXPECT_TRUE(testing::handed_all_of(scan_all(input, settings, directory), input));
  }
}

TEST_P(ScanFile, FindsTheFirstLineOfTheGeneWhereverItLies) {
  std::mt19937 rng(5);
  const NamePatterns patterns = build_name_patterns("AB1");
  for (int round = 0; round < 150; ++round) {
    std::string input;
    // Random small-alphabet text: spurious fields, cut patterns, zero bytes.
    while (input.size() < 70000) input += testing::random_gff_bytes(rng, "AB1", 400);
    const auto expected = find_first_gene_line_per_line(input, patterns);
    for (const auto& settings : {read_only(), in_place_always(), measured()}) {
      const OpenFile file(input, directory);
      const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
      scan_file(file.fd, run.consumer, settings);
      ASSERT_EQ(run.first(), expected ? std::optional<std::string>(*expected) : std::nullopt)
          << "round " << round;
    }
  }
}

TEST_P(ScanFile, TimesBothWaysAndHandsOutTheSameLines) {
  // Long enough for the first blocks to be read, the ways timed, one
  // kept, and timed again.
  const std::string input = lines_of_growing_length((FileScanSettings{}.first_read_blocks +
                                                     2 * BlockWayChooser::SAMPLES_PER_WAY +
                                                     BlockWayChooser::KEPT_BLOCKS + 8) *
                                                    4 * 4096);
  const OpenFile file(input, directory);
  FileScanSettings settings = plain_run();
  FileScanStats stats;
  settings.stats = &stats;
  HandedLines handed;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(handed), settings));
  EXPECT_TRUE(testing::handed_all_of(handed, input));
  if (!map_in_place(file.fd, input.size(), in_place_always().in_place)) {
    GTEST_SKIP() << "the kernel cannot tell how blocks are mapped here";
  }
  EXPECT_GE(stats.blocks_read, BlockWayChooser::SAMPLES_PER_WAY);
  EXPECT_GE(stats.blocks_in_place, BlockWayChooser::SAMPLES_PER_WAY);
  // Told not to time them, the scan takes no block of small pages in place
  // (a block of four pages is never mapped by one 2 MiB entry).
  FileScanStats untimed;
  settings.measure_ways = false;
  settings.stats = &untimed;
  HandedLines again;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(again), settings));
  EXPECT_TRUE(testing::handed_all_of(again, input));
  EXPECT_EQ(untimed.blocks_in_place, 0U);
  EXPECT_EQ(untimed.blocks_read, stats.blocks_in_place + stats.blocks_read);
}

// A matcher that records what it is handed and does `act` on its n-th call
// (counting from 1), as another process would at that moment.
struct ActingRecorder {
  HandedLines handed;
  std::size_t before_last_call = 0;
  int calls = 0;
  int forgotten = 0;
  int act_on_call;
  std::function<void(std::string_view lines)> act;

  BlockConsumer matcher() {
    return {[this](std::string_view lines) {
              before_last_call = handed.bytes.size();
              if (++calls == act_on_call) act(lines);
              // Read every byte after acting, as the rules would.
              handed.bytes.append(lines.data(), lines.size());
              return false;
            },
            [this] {
              ++forgotten;
              handed.bytes.resize(before_last_call);
            },
            {}};
  }
};

TEST_P(ScanFile, ReadsLinesAppendedDuringTheScan) {
  const std::string input = lines_of_growing_length(120000);
  const std::string appended = "chr1\tR\tgene\t1\t2\t.\t+\t.\tgene=AB1;\nmore";
  for (const auto& settings : {read_only(), in_place_always(), measured()}) {
    const OpenFile file(input, directory);
    ActingRecorder recorder;
    recorder.act_on_call = 2;
    recorder.act = [&](std::string_view) {
      ASSERT_EQ(pwrite(file.fd, appended.data(), appended.size(), static_cast<off_t>(input.size())),
                static_cast<ssize_t>(appended.size()));
    };
    EXPECT_TRUE(scan_file(file.fd, recorder.matcher(), settings));
    EXPECT_EQ(recorder.handed.bytes, input + appended);
  }
}

TEST_P(ScanFile, AFileThatShrinksUnderAScanInPlaceIsReadAnewToItsNewEnd) {
  const std::string input = lines_of_growing_length(300000);
  int forgotten = 0;
  for (int call = 2; call <= 12; ++call) {
    const OpenFile file(input, directory);
    ActingRecorder recorder;
    recorder.act_on_call = call;
    std::size_t cut = 0;
    recorder.act = [&](std::string_view lines) {
      // Cut the file in the middle of the lines being scanned: the rest of
      // them is no longer the file's.
      cut = recorder.handed.bytes.size() + lines.size() / 2;
      ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(cut)), 0);
    };
    EXPECT_TRUE(scan_file(file.fd, recorder.matcher(), in_place_always()));
    // Bytes read before the cut were the file's then and stand; bytes
    // scanned in place after it were zeros, which must be forgotten and read
    // anew, up to the new end. Either way what was handed is the file's
    // start, through the cut at least.
    const std::string& handed = recorder.handed.bytes;
    EXPECT_GE(handed.size(), cut) << "cut at call " << call;
    EXPECT_TRUE(input.starts_with(handed)) << "cut at call " << call;
    forgotten += recorder.forgotten;
  }
  // The cuts met scans in place, not only reads, wherever the kernel can
  // tell how a block is mapped (qemu-user cannot pass that question on).
  const OpenFile probe(input, directory);
  if (map_in_place(probe.fd, input.size(), in_place_always().in_place)) {
    EXPECT_GT(forgotten, 0);
  }
}

TEST_P(ScanFile, AFileCutBeneathTheBytesReadEndsItsLastLineAtTheCut) {
  // The last line has no newline and crosses the first read's end (4 KiB);
  // the file is cut behind that read, so the scan's next read finds its end
  // where the file no longer holds the bytes read before it.
  const std::string filler = std::string(99, 'f') + "\n";
  std::string head;
  while (head.size() < 4000) head += filler;
  const std::string input =
      head + "chr1\tR\tgene\t1\t2\t.\t+\t.\tgene=AB1;x=" + std::string(200, 'y');
  for (const std::size_t cut :
       {std::size_t{1000}, head.size(), head.size() + 1, std::size_t{4095}, std::size_t{4096}}) {
    const OpenFile file(input, directory);
    ActingRecorder recorder;
    recorder.act_on_call = 1;
    recorder.act = [&](std::string_view) {
      ASSERT_EQ(ftruncate(file.fd, static_cast<off_t>(cut)), 0);
    };
    EXPECT_TRUE(scan_file(file.fd, recorder.matcher(), read_only())) << "cut " << cut;
    // The whole lines read before the cut were the file's then and stand;
    // the last line ends at the cut, not where the first read left it.
    EXPECT_EQ(recorder.handed.bytes.size(), std::max(cut, head.size())) << "cut " << cut;
    EXPECT_TRUE(input.starts_with(recorder.handed.bytes)) << "cut " << cut;
  }
}

TEST_P(ScanFile, ALineFoundInPlaceIsForgottenWhenTheFileIsCutBeforeIt) {
  // Blocks of 16 KiB: the match lies at 40,000 in the third, scanned in
  // place; the cut at 36 KiB is in that block, before the match.
  const std::string filler = std::string(99, 'f') + "\n";
  std::string input;
  while (input.size() < 40000) input += filler;
  input += "chr1\tR\tgene\t1\t2\t.\t+\t.\tgene=AB1;x\n";
  while (input.size() < 64 * 1024) input += filler;
  constexpr off_t CUT = 9 * 4096;
  const OpenFile file(input, directory);
  if (!map_in_place(file.fd, input.size(), in_place_always().in_place)) {
    GTEST_SKIP() << "the kernel cannot tell how blocks are mapped (no PAGEMAP_SCAN)";
  }
  const NamePatterns patterns = build_name_patterns("AB1");
  const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
  bool cut = false;
  // The cut comes as another process would make it: after the matcher has
  // its line, before the reader checks the block it scanned.
  const BlockConsumer cutting{[&](std::string_view lines) {
                                const bool done = run.take(lines);
                                if (done && !cut) cut = ftruncate(file.fd, CUT) == 0;
                                return done;
                              },
                              [&] { run.forget(); }, run.consumer.next_block_from};
  EXPECT_TRUE(scan_file(file.fd, cutting, in_place_always()));
  EXPECT_TRUE(cut);
  // The line is no longer the file's: what was found in place is forgotten,
  // and the file's start, read anew, names no gene.
  EXPECT_EQ(run.first(), std::nullopt);
}

// Only tmpfs with huge pages maps a file just written by PMD at once.
class ScanHugeTmpfsFile : public ScanFile {};
INSTANTIATE_TEST_SUITE_P(Filesystems, ScanHugeTmpfsFile, ::testing::Values(Place::tmpfs_huge),
                         [](const ::testing::TestParamInfo<Place>&) { return "TmpfsHuge"; });

// A file scanned as `settings` say (timing the ways), then without timing,
// only blocks mapped by 2 MiB entries in place: the counts of each.
struct TwoScans {
  FileScanStats timed, untimed;
};

TwoScans scan_timed_and_untimed(const OpenFile& file, const std::string& input,
                                FileScanSettings settings) {
  settings.min_mapped_size = 0;
  TwoScans scans;
  settings.stats = &scans.timed;
  HandedLines handed;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(handed), settings));
  EXPECT_TRUE(testing::handed_all_of(handed, input));
  FileScanSettings huge_only = settings;
  huge_only.measure_ways = false;
  huge_only.stats = &scans.untimed;
  HandedLines again;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(again), huge_only));
  EXPECT_TRUE(testing::handed_all_of(again, input));
  return scans;
}

// The same for a file of `blocks` 2 MiB blocks.
TwoScans scan_timed_and_untimed(std::size_t blocks, const std::string& directory,
                                FileScanSettings settings) {
  const std::string input = lines_of_growing_length(blocks * IN_PLACE_BLOCK_SIZE);
  const OpenFile file(input, directory);
  settings.in_place.block_size = IN_PLACE_BLOCK_SIZE;
  return scan_timed_and_untimed(file, input, settings);
}

// Leaves the 2 MiB piece of the file at `offset` in small pages, as
// readahead leaves a file's first megabytes: a page punched out of its huge
// page splits it, and the page written back is a small one.
void split_huge_page_at(int fd, std::size_t offset) {
  std::string page(4096, '\0');
  const auto at = static_cast<off_t>(offset);
  ASSERT_EQ(pread(fd, page.data(), page.size(), at), 4096);
  ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, 4096), 0);
  ASSERT_EQ(pwrite(fd, page.data(), page.size(), at), 4096);
}

// The KiB of this process's file pages mapped by PMD entries (tmpfs
// counts its own apart).
long pmd_mapped_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  long kib = 0;
  while (std::getline(rollup, line)) {
    for (const std::string_view field : {"FilePmdMapped:", "ShmemPmdMapped:"}) {
      if (line.starts_with(field)) kib += std::stol(line.substr(field.size()));
    }
  }
  return kib;
}

// Whether the kernel maps each 2 MiB piece of the file's first `pieces` by
// one PMD entry, asked apart from the scan: each piece mapped alone,
// 2 MiB-aligned, its first page faulted in.
std::vector<bool> pieces_mapped_by_pmd(int fd, std::size_t pieces) {
  std::vector<bool> by_pmd;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    void* reserved =
        mmap(nullptr, 2 * IN_PLACE_BLOCK_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return {};
    auto* aligned = reinterpret_cast<char*>(
        (reinterpret_cast<std::uintptr_t>(reserved) + IN_PLACE_BLOCK_SIZE - 1) &
        ~(IN_PLACE_BLOCK_SIZE - 1));
    const long before = pmd_mapped_kib();
    const bool mapped = mmap(aligned, IN_PLACE_BLOCK_SIZE, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd,
                             static_cast<off_t>(piece * IN_PLACE_BLOCK_SIZE)) != MAP_FAILED &&
                        madvise(aligned, 4096, MADV_POPULATE_READ) == 0;
    by_pmd.push_back(mapped && pmd_mapped_kib() - before == 2048);
    munmap(reserved, 2 * IN_PLACE_BLOCK_SIZE);
  }
  return by_pmd;
}

TEST_P(ScanHugeTmpfsFile, TakesBlocksMappedIn2MibPiecesInPlaceWithoutTimingRead) {
  // 2 MiB blocks of a file in huge pages: every block after the first is
  // scanned in place and none is read to be timed, in a plain run (its
  // first blocks looked at) and where the ways are timed from the start
  // (as when they are timed again later in a file).
  for (const std::size_t first_read_blocks :
       {FileScanSettings{}.first_read_blocks, std::size_t{0}}) {
    FileScanSettings settings;
    settings.first_read_blocks = first_read_blocks;
    const TwoScans scans = scan_timed_and_untimed(6, directory, settings);
    if (scans.untimed.blocks_in_place == 0) {
      GTEST_SKIP() << "the kernel did not map the file by PMD";
    }
    EXPECT_EQ(scans.timed.blocks_read, scans.untimed.blocks_read) << first_read_blocks;
    EXPECT_EQ(scans.timed.blocks_in_place, scans.untimed.blocks_in_place) << first_read_blocks;
  }
}

TEST_P(ScanHugeTmpfsFile, LooksInPlaceWhileReadIsKeptAndTakesBlocksMappedIn2MibPieces) {
  // As where read() won on a file's first blocks, held in small folios:
  // the scan still looks at blocks in place, and where the kernel maps
  // one by 2 MiB entries, it goes on in place.
  FileScanSettings settings;
  settings.start_with_read_kept = true;
  const TwoScans scans = scan_timed_and_untimed(16, directory, settings);
  if (scans.untimed.blocks_in_place == 0) GTEST_SKIP() << "the kernel did not map the file by PMD";
  EXPECT_LE(scans.timed.blocks_read, settings.look_in_place_every - 1);
  EXPECT_GE(scans.timed.blocks_in_place, 15 - (settings.look_in_place_every - 1));
}

TEST_P(ScanHugeTmpfsFile, GoesInPlaceSoonAfterTheSmallFoliosOfAFilesStart) {
  // The file's first blocks in small pages, the rest in huge pages. A plain
  // run reads its first blocks, looking at each in place, and goes on in
  // place from the first block mapped by 2 MiB entries, none timed; where
  // read() is kept (as after timings), the scan reads no further past the
  // small blocks than the looks' gap has grown while it met them (doubling
  // from one block).
  struct Row {
    std::size_t small_blocks;
    bool read_kept;
    std::size_t most_read;
  };
  const Row rows[] = {{1, false, 0}, {3, false, 2}, {5, false, 4},
                      {1, true, 0},  {3, true, 4},  {5, true, 8}};
  for (const Row& row : rows) {
    // As below: judged only where the split pieces stayed split.
    std::optional<TwoScans> judged;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
      const std::string input = lines_of_growing_length(16 * IN_PLACE_BLOCK_SIZE);
      const OpenFile file(input, directory);
      for (std::size_t block = 0; block < row.small_blocks; ++block) {
        split_huge_page_at(file.fd, block * IN_PLACE_BLOCK_SIZE);
      }
      std::vector<bool> expected(16, true);
      std::fill_n(expected.begin(), row.small_blocks, false);
      if (pieces_mapped_by_pmd(file.fd, 16) != expected) {
        GTEST_SKIP() << "the kernel did not map the file's huge pages by PMD";
      }
      FileScanSettings settings;
      settings.in_place.block_size = IN_PLACE_BLOCK_SIZE;
      settings.start_with_read_kept = row.read_kept;
      const TwoScans scans = scan_timed_and_untimed(file, input, settings);
      if (pieces_mapped_by_pmd(file.fd, 16) == expected) judged = scans;
    }
    if (!judged) GTEST_SKIP() << "the kernel gathered the split pages back during every scan";
    const TwoScans& scans = *judged;
    const std::string why =
        std::to_string(row.small_blocks) + " small" + (row.read_kept ? ", read kept" : "");
    EXPECT_LE(scans.timed.blocks_read, row.most_read) << why;
    EXPECT_EQ(scans.timed.blocks_read + scans.timed.blocks_in_place, 15U) << why;
    if (!row.read_kept) {
      // Every block read was looked at, the last of them found in place.
      EXPECT_EQ(scans.timed.blocks_read, row.small_blocks - 1) << why;
      EXPECT_EQ(scans.timed.looks, row.small_blocks) << why;
    }
  }
}

TEST_P(ScanHugeTmpfsFile, TakesABlockOfSeveral2MibPiecesInPlaceOnlyWhenEachIsMappedByOneEntry) {
  // Blocks of four 2 MiB pieces, untimed: a block is scanned in place when
  // all four are mapped by 2 MiB entries, read when one is in small pages.
  struct Row {
    const char* why;
    std::optional<std::size_t> small_piece;  // of the file, split into small pages
    std::size_t in_place, read;
  };
  const Row rows[] = {
      {"every piece huge", std::nullopt, 3, 0},
      {"the last piece of block 2 small", 2 * 4 + 3, 2, 1},
      {"the first piece of block 1 small", 4, 2, 1},
  };
  for (const Row& row : rows) {
    // The kernel may gather a split piece back into a huge page at any
    // time (khugepaged, under load): a scan is judged only where the
    // pieces were mapped as expected both before and after it.
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
      const std::string input = lines_of_growing_length(4 * IN_PLACE_SCAN_SIZE);
      const OpenFile file(input, directory);
      std::vector<bool> expected(16, true);
      if (row.small_piece) {
        split_huge_page_at(file.fd, *row.small_piece * IN_PLACE_BLOCK_SIZE);
        expected[*row.small_piece] = false;
      }
      if (pieces_mapped_by_pmd(file.fd, 16) != expected) {
        GTEST_SKIP() << "the kernel did not map the file's huge pages by PMD";
      }
      FileScanSettings settings;
      settings.in_place.block_size = IN_PLACE_SCAN_SIZE;
      const TwoScans scans = scan_timed_and_untimed(file, input, settings);
      if (pieces_mapped_by_pmd(file.fd, 16) != expected) continue;
      judged = true;
      EXPECT_EQ(scans.untimed.blocks_in_place, row.in_place) << row.why;
      EXPECT_EQ(scans.untimed.blocks_read, row.read) << row.why;
    }
    if (!judged) GTEST_SKIP() << "the kernel gathered the split pages back during every scan";
  }
}

TEST_P(ScanFile, ALookInPlaceThatMeetsSmallPagesReadsTheBlock) {
  // Read kept, as where read() won: the looks find blocks of small pages
  // (a file this short is never mapped by 2 MiB entries) and read them,
  // for every block of the kept stretch.
  const std::string input = lines_of_growing_length(20 * 4 * 4096);
  const OpenFile file(input, directory);
  if (!map_in_place(file.fd, input.size(), in_place_always().in_place)) {
    GTEST_SKIP() << "the kernel cannot tell how blocks are mapped (no PAGEMAP_SCAN)";
  }
  FileScanSettings settings = measured();
  settings.start_with_read_kept = true;
  FileScanStats stats;
  settings.stats = &stats;
  HandedLines handed;
  EXPECT_TRUE(scan_file(file.fd, testing::recording_matcher(handed), settings));
  EXPECT_TRUE(testing::handed_all_of(handed, input));
  EXPECT_GE(stats.looks, 19U / settings.look_in_place_every);
  EXPECT_EQ(stats.blocks_in_place, 0U);
  EXPECT_EQ(stats.blocks_read, 19U);
}

TEST(MappingFaultGuard, GivesZeroBytesWhereTheFileNoLongerReaches) {
  const long page = sysconf(_SC_PAGESIZE);
  const OpenFile file(std::string(static_cast<std::size_t>(3 * page), 'x'));
  auto* bytes = static_cast<const volatile char*>(
      mmap(nullptr, static_cast<std::size_t>(3 * page), PROT_READ, MAP_PRIVATE, file.fd, 0));
  ASSERT_NE(bytes, MAP_FAILED);
  ASSERT_EQ(ftruncate(file.fd, page), 0);
  {
    const MappingFaultGuard guard(const_cast<const char*>(bytes),
                                  static_cast<std::size_t>(3 * page));
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(bytes[2 * page + 5], '\0');
  }
  munmap(const_cast<char*>(bytes), static_cast<std::size_t>(3 * page));
}

TEST(MappingFaultGuardDeathTest, LeavesEveryOtherBusErrorItsDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const long page = sysconf(_SC_PAGESIZE);
  const OpenFile file(std::string(static_cast<std::size_t>(2 * page), 'x'));
  const auto size = static_cast<std::size_t>(2 * page);
  auto* guarded = static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0));
  auto* other =
      static_cast<const volatile char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0));
  ASSERT_NE(guarded, MAP_FAILED);
  ASSERT_NE(other, MAP_FAILED);
  // The children of the death tests end with _exit: nothing of theirs may
  // need removing.
  std::filesystem::remove(file.path);
  // A SIGBUS sent by a process: its si_addr is the sender's choice.
  // The default action was there before the guard (a sanitizer's runtime
  // installs a handler of its own, which the guard would call instead).
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_DFL);
        const MappingFaultGuard guard(guarded, size);
        kill(getpid(), SIGBUS);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  // A SIGBUS queued by a process with an address inside the guarded range:
  // only the kernel's own faults may steer the mapping.
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_DFL);
        const MappingFaultGuard guard(guarded, size);
        siginfo_t info{};
        info.si_signo = SIGBUS;
        info.si_code = SI_QUEUE;
        info.si_addr = const_cast<char*>(guarded + 1);
        syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  // Ignored before the guard, a SIGBUS that a process sends stays
  // ignored while the guard lives, as it would without it.
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_IGN);
        const MappingFaultGuard guard(guarded, size);
        kill(getpid(), SIGBUS);
        siginfo_t info{};
        info.si_signo = SIGBUS;
        info.si_code = SI_QUEUE;
        info.si_addr = const_cast<char*>(guarded + 1);
        syscall(SYS_rt_sigqueueinfo, getpid(), SIGBUS, &info);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // A real fault, but in a mapping the guard does not cover.
  EXPECT_EXIT(
      {
        signal(SIGBUS, SIG_DFL);
        const MappingFaultGuard guard(guarded, size);
        if (ftruncate(file.fd, 0) != 0) _exit(1);
        _exit(other[page + 1]);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace gffgene
