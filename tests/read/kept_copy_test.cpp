// SPDX-License-Identifier: MIT
// Every program's core keeps the engine's copy of a line, decided on the
// copy: another process changes the file's bytes, scanned in place, just
// before the engine copies a candidate line, just after, or both (changed,
// then changed back). The answer must follow the copy: a copy that names
// another gene is never kept, even when the page cache holds the name
// again by the time the rules would look; a good copy is kept, even when
// the bytes scanned have changed since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract.h"
#include "gene_field_search.h"
#include "in_place_blocks.h"
#include "kept_lines.h"
#include "name_list_matcher.h"
#include "name_match.h"
#include "scan_engine.h"
#include "single_name_matcher.h"
#include "test_io.h"

namespace gffgene {
namespace {

const std::string GENE = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\t";
const std::string TARGET = GENE + "ID=race;gene=ABC1;x=y\n";
const std::string LATER = GENE + "ID=later;gene=ABC1;x=y\n";

// Blocks of 16 KiB, each after the first scanned in place whatever the page
// cache holds; the target lies in the third block, the later line in the
// fifth.
ScanOptions in_place_options(FileScanStats& stats, const CopyHooks& hooks) {
  ScanOptions options;
  options.file.read_size = 4096;
  options.file.in_place.block_size = 4 * 4096;
  options.file.in_place.huge_only = false;
  options.file.min_mapped_size = 0;
  options.file.stats = &stats;
  options.hooks = &hooks;
  return options;
}

std::string race_file_bytes() {
  const std::string filler = GENE + "ID=o;gene=XYZ;x=y\n";
  std::string bytes;
  while (bytes.size() < 40000) bytes += filler;
  bytes += TARGET;
  while (bytes.size() < 70000) bytes += filler;
  bytes += LATER;
  while (bytes.size() < 100000) bytes += filler;
  return bytes;
}

// What another process does to the name's last byte, once, around the copy
// of the target line.
struct Writer {
  int fd = -1;
  off_t name_end = 0;     // file offset of ABC1's '1'
  char before = 0;        // written just before the copy, or 0
  char after = 0;         // written just after, or 0
  int calls = 0;          // copies of the target line
  bool in_place = false;  // the target's bytes were the mapping's, not a buffer's
};

bool is_target(std::string_view line) { return line.find("ID=race;") != std::string_view::npos; }

void write_byte(const Writer& writer, char byte) {
  ASSERT_EQ(pwrite(writer.fd, &byte, 1, writer.name_end), 1);
}

void before_copy(std::string_view line, void* context) {
  auto& writer = *static_cast<Writer*>(context);
  if (!is_target(line) || writer.calls++ > 0) return;
  // pwrite reaches a mapping of the page cache at once; a read buffer
  // keeps the bytes it was given.
  const char seen = line[line.find("ABC") + 3];
  if (writer.before != 0) write_byte(writer, writer.before);
  writer.in_place = writer.before != 0 && line[line.find("ABC") + 3] != seen;
}

void after_copy(std::string_view line, void* context) {
  auto& writer = *static_cast<Writer*>(context);
  if (!is_target(line) || writer.calls > 1) return;
  if (writer.after != 0) write_byte(writer, writer.after);
  if (writer.before == 0) {
    writer.in_place = writer.after != 0 && line[line.find("ABC") + 3] == writer.after;
  }
}

struct Case {
  const char* why;
  char before, after;
  std::vector<std::string> lines;  // what the extractor writes, in order
};

const Case CASES[] = {
    {"changed before the copy", '2', 0, {LATER}},
    {"changed after the copy", 0, '2', {TARGET, LATER}},
    {"changed before the copy and back after it", '2', '1', {LATER}},
};

// The core under test, over the open file: the lines it would write.
using Core = std::vector<std::string> (*)(int fd, const ScanOptions& options);

std::vector<std::string> first_line_core(int fd, const ScanOptions& options) {
  const NamePatterns patterns = build_name_patterns("ABC1");
  KeptLines kept;
  const ScanEnd end =
      scan_input(fd, first_line_matcher(patterns, select_gene_field_search().find), kept, options);
  EXPECT_FALSE(end.failed);
  if (kept.empty()) return {};
  return {std::string(kept[0].bytes)};
}

std::vector<std::string> name_list_core(int fd, const ScanOptions& options) {
  const std::vector<std::string_view> names = {"ABC1"};
  NameListSearch search = start_name_list_search(names, select_gene_field_search().find);
  KeptLines kept;
  const ScanEnd end = scan_input(fd, name_list_line_matcher(search), kept, options);
  EXPECT_FALSE(end.failed);
  const auto line = found_line(search, kept, 0);
  if (!line) return {};
  return {std::string(*line)};
}

std::vector<std::string> extract_core(int fd, const ScanOptions& options, bool children) {
  extract::ExtractOptions extract_options;
  extract_options.names = {"ABC1"};
  extract_options.children = children;
  std::vector<std::string> lines;
  const extract::ExtractResult result = extract::extract_fd(
      fd, extract_options,
      [&](const extract::ExtractedLine& line) {
        lines.emplace_back(line.line);
        return extract::LineAction::go_on;
      },
      options);
  EXPECT_EQ(result.failure, extract::FailureKind::none) << result.message;
  return lines;
}

std::vector<std::string> extract_plain_core(int fd, const ScanOptions& options) {
  return extract_core(fd, options, false);
}

std::vector<std::string> extract_children_core(int fd, const ScanOptions& options) {
  return extract_core(fd, options, true);
}

struct CoreCase {
  const char* name;
  Core run;
  bool first_only;  // writes the first line of the gene only
};

class KeptCopy : public ::testing::TestWithParam<CoreCase> {};

TEST_P(KeptCopy, FollowsTheCopyWhateverTheFileHoldsBeforeOrAfterIt) {
  const std::string bytes = race_file_bytes();
  const std::string path = testing::unique_temp_path("kept-copy");
  for (const Case& c : CASES) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Writer writer;
    writer.fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(writer.fd, 0);
    writer.name_end = static_cast<off_t>(bytes.find(TARGET) + TARGET.find("ABC1") + 3);
    writer.before = c.before;
    writer.after = c.after;
    const CopyHooks hooks{before_copy, after_copy, &writer};
    FileScanStats stats;
    const ScanOptions options = in_place_options(stats, hooks);
    if (!map_in_place(writer.fd, bytes.size(), options.file.in_place)) {
      close(writer.fd);
      GTEST_SKIP() << "the kernel cannot tell how blocks are mapped here";
    }
    std::vector<std::string> expected = c.lines;
    if (GetParam().first_only) expected.resize(1);
    EXPECT_EQ(GetParam().run(writer.fd, options), expected) << c.why;
    EXPECT_GE(writer.calls, 1) << c.why << ": the target line was copied";
    EXPECT_TRUE(writer.in_place) << c.why << ": the change reached the bytes scanned";
    EXPECT_GT(stats.blocks_in_place, 0U) << c.why;
    close(writer.fd);
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, KeptCopy,
    ::testing::Values(CoreCase{"gffgene", first_line_core, true},
                      CoreCase{"batch", name_list_core, true},
                      CoreCase{"extract", extract_plain_core, false},
                      CoreCase{"extract_children", extract_children_core, false}),
    [](const ::testing::TestParamInfo<CoreCase>& core) { return std::string(core.param.name); });

}  // namespace
}  // namespace gffgene
