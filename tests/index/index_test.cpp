// SPDX-License-Identifier: MIT
// Lookups served from the index against the scan they stand in for: random
// files of every layout, plain and BGZF, every option; and the index made
// stale or damaged in every way, each of which must give the scan's answer
// (the caller scans) with one note.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "build_index.h"
#include "extract.h"
#include "gzip_fixtures.h"
#include "index_format.h"
#include "indexed_extract.h"
#include "random_annotation.h"
#include "test_io.h"
#include "work_threads.h"

namespace {

using gffgene::extract::ExtractedLine;
using gffgene::extract::ExtractOptions;
using gffgene::extract::LineAction;

// What one lookup gives, in a form that compares whole. Both the scan and the index fill it, and
// the defaulted equality covers the lines, their offsets and bytes, the name numbers, the found
// flags, the failure and the stop.
struct Answer {
  struct Line {
    std::uint64_t offset;
    std::string bytes;
    std::vector<std::uint32_t> matched, records;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines;
  std::vector<bool> found;
  gffgene::extract::FailureKind failure = gffgene::extract::FailureKind::none;
  bool stopped = false;
  bool operator==(const Answer&) const = default;
};

// Lets the test library print an Answer when a comparison fails. The bytes of a line are left out,
// so two answers that differ only there print alike; the offsets then show which line to look at.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  out << "found";
  for (const bool found : answer.found) out << ' ' << found;
  out << " failure " << static_cast<int>(answer.failure) << " stopped " << answer.stopped;
  for (const Answer::Line& line : answer.lines) {
    out << "\n  @" << line.offset << " matched";
    for (const auto name : line.matched) out << ' ' << name;
    out << " records";
    for (const auto name : line.records) out << ' ' << name;
  }
  return out;
}

// The callback keeps a reference to `answer`, which must outlive the call it is passed to. It
// fills `lines` and nothing else; the caller copies the found flags, the failure and the stop from
// the result afterwards.
gffgene::extract::LineCallback collect(Answer& answer, std::size_t stop_after = SIZE_MAX) {
  return [&answer, stop_after](const ExtractedLine& line) {
    // The text and the name numbers are copied into owned strings and vectors, so the answer can
    // be compared after the lookup has returned.
    answer.lines.push_back({line.offset,
                            std::string(line.line),
                            {line.matched.begin(), line.matched.end()},
                            {line.records.begin(), line.records.end()}});
    // Counted after the line is stored: with stop_after 2 the second line is kept and then the
    // stop is asked for. The default of SIZE_MAX is out of reach, so such a lookup runs to its
    // end.
    return answer.lines.size() >= stop_after ? LineAction::stop : LineAction::go_on;
  };
}

// The reference answer: the plain scan of the file, with no index involved. Tests hold the index's
// answer against this one rather than against lines written out by hand.
Answer scanned(const std::string& path, const ExtractOptions& options,
               std::size_t stop_after = SIZE_MAX) {
  Answer answer;
  const auto result = gffgene::extract::extract_path(path, options, collect(answer, stop_after));
  answer.found = result.found;
  answer.failure = result.failure;
  answer.stopped = result.stopped;
  return answer;
}

// An index lookup as the tests see it: whether the index answered, the note for the user, and the
// answer, which has a meaning only when `served` is true.
struct Served {
  bool served = false;
  std::string note;
  Answer answer;
};

// The counterpart of scanned(), with the same options and stop_after, so that the two answers can
// be compared field by field.
Served from_index(const std::string& path, const ExtractOptions& options,
                  const gffgene::index::IndexLookupSettings& settings = {},
                  std::size_t stop_after = SIZE_MAX) {
  Served served;
  const auto lookup = gffgene::index::extract_with_index(
      path, options, collect(served.answer, stop_after), settings);
  served.served = lookup.served;
  served.note = lookup.note;
  served.answer.found = lookup.result.found;
  served.answer.failure = lookup.result.failure;
  served.answer.stopped = lookup.result.stopped;
  // Whatever the callback collected before a refusal is dropped, as the caller scans in that case.
  // A test that finds `served` false therefore sees a default Answer.
  if (!served.served) served.answer = {};
  return served;
}

// Makes the separators of an annotation visible in a failure message. A backslash in the text is
// passed through as it is, so the result is for reading and cannot be turned back without doubt.
std::string escaped(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    if (byte == '\n') {
      text += "\\n";
    } else if (byte == '\t') {
      text += "\\t";
    } else if (byte == '\0') {
      text += "\\0";
    } else if (byte == '\r') {
      text += "\\r";
    } else {
      text += byte;
    }
  }
  return text;
}

// An annotation file and its index, removed with the object.
struct IndexedFile {
  std::string path;
  // Writes the annotation but builds no index; a test calls build() when it wants one. The stream
  // is a temporary, closed at the end of its statement, so the bytes are in the file before the
  // constructor returns.
  explicit IndexedFile(const std::string& bytes, const std::string& label = "annotation")
      : path(gffgene::testing::unique_temp_path(label)) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~IndexedFile() {
    std::filesystem::remove(path);
    // Removing a path that does not exist is no error, so this also suits the tests where no index
    // was written.
    std::filesystem::remove(index_path());
  }
  // A copy would name the same two files, and the first of the pair to go would delete them under
  // the other.
  IndexedFile(const IndexedFile&) = delete;
  IndexedFile& operator=(const IndexedFile&) = delete;
  std::string index_path() const { return gffgene::index::index_path_for(path); }
  gffgene::index::BuildOutcome build() const { return gffgene::index::build_index(path); }
};

// Random options, but with the attributes replaced by lists the index can answer, so that the
// caller may assert that the lookup is served. Two of the six lists are empty, which gives the
// default attributes about a third of the time.
ExtractOptions servable_options(std::mt19937& rng) {
  ExtractOptions options = gffgene::testing::random_options(rng);
  const std::vector<std::vector<std::string>> attributes = {
      {}, {}, {"Name"}, {"ID", "gene"}, {"Alias"}, {"gene_id", "gene_synonym"}};
  options.attributes =
      attributes[std::uniform_int_distribution<std::size_t>(0, attributes.size() - 1)(rng)];
  return options;
}

TEST(IndexedExtract, RandomFilesPlainAndBgzfAreServedExactlyAsScanned) {
  // A fixed seed: a failing round comes back on the next run with the same text, member size and
  // options.
  std::mt19937 rng(20261219);
  std::size_t served_with_lines = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string text = gffgene::testing::random_annotation(rng);
    // BGZF members cut lines anywhere, down to a byte.
    const std::size_t member_size = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    // One text in both layouts, six questions for each: 600 rounds make 7200 comparisons.
    for (const bool bgzf : {false, true}) {
      const IndexedFile file(bgzf ? gffgene::testing::bgzf_file(text, member_size) : text);
      const auto built = file.build();
      ASSERT_TRUE(built.written) << built.message;
      for (int ask = 0; ask < 6; ++ask) {
        const ExtractOptions options = servable_options(rng);
        // Stopping early, too, as a closed pipe does.
        const std::size_t stop_after = gffgene::testing::chance(rng, 20) ? 1 + rng() % 3 : SIZE_MAX;
        // Not const, since the found flags are overwritten below when both lookups stopped early.
        Answer want = scanned(file.path, options, stop_after);
        Served got = from_index(file.path, options, {}, stop_after);
        // After a stop the found flags cover what the scan had read, which
        // depends on its reads: the lines handed out must be the same.
        if (want.stopped && got.answer.stopped) want.found = got.answer.found;
        // A refusal would leave nothing to compare, so it ends the test. Printing the first name
        // relies on random_options giving at least one.
        ASSERT_TRUE(got.served) << got.note << "\n"
                                << escaped(text) << "\nnames: " << options.names.front()
                                << " children " << options.children;
        ASSERT_EQ(got.note, "");
        ASSERT_EQ(got.answer, want)
            << (bgzf ? "BGZF, members of " + std::to_string(member_size) : std::string("plain"))
            << "\n"
            << escaped(text) << "\nnames: " << options.names.front() << " children "
            << options.children << " first " << options.first << " fold " << options.ignore_case;
        // Counts the questions whose answer holds a line. The bound after the loops keeps the test
        // from passing on empty answers alone.
        served_with_lines += want.lines.empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(served_with_lines, 500u);
}

// The records of --children in the shapes that take the scan more than a
// pass: children before parents down a chain, a line of two parents, a
// bare token's gene with GTF and GFF3 lines, a GTF transcript without its
// gene_id; each served as scanned.
TEST(IndexedExtract, RecordsOfEveryShapeAreServedAsScanned) {
  std::string chain;  // c9 before c8 ... before c0, the gene
  // Writes c9 with parent c8 first and c1 with parent c0 last, nine exons, then the gene c0. A
  // reader going forward meets c9 eight lines before the one that ties c1 to the gene, so one pass
  // cannot tell that c9 belongs to G.
  for (int depth = 9; depth > 0; --depth) {
    chain += "c1\ts\texon\t1\t9\t.\t+\t.\tID=c" + std::to_string(depth) + ";Parent=c" +
             std::to_string(depth - 1) + "\n";
  }
  chain += "c1\ts\tgene\t1\t9\t.\t+\t.\tID=c0;Name=G\n";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {chain, {"G"}},
      {"c1\ts\tgene\t1\t9\t.\t+\t.\tID=a;Name=A\n"
       "c1\ts\tgene\t1\t9\t.\t+\t.\tID=b;Name=B\n"
       "c1\ts\tmRNA\t1\t9\t.\t+\t.\tID=m;Parent=a,b\n"
       "c1\ts\texon\t1\t9\t.\t+\t.\tParent=m\n",
       {"A", "B"}},
      {"c1\ts\tgene\t1\t9\t.\t+\t.\tg7\n"
       "c1\ts\ttranscript\t1\t9\t.\t+\t.\tgene_id \"g7\"; transcript_id \"t\";\n"
       "c1\ts\tCDS\t1\t9\t.\t+\t.\tParent=g7\n",
       {"g7"}},
      {"c1\ts\texon\t1\t9\t.\t+\t.\ttranscript_id \"t9\";\n"
       "c1\ts\ttranscript\t1\t9\t.\t+\t.\ttranscript_id \"t9\"; gene_name \"N\";\n"
       "c1\ts\texon\t1\t9\t.\t+\t.\ttranscript_id \"t9\";\n",
       {"N"}},
  };
  for (const auto& [text, names] : cases) {
    for (const bool bgzf : {false, true}) {
      const IndexedFile file(bgzf ? gffgene::testing::bgzf_file(text, 30) : text);
      ASSERT_TRUE(file.build().written);
      // No types, the type "any", and one type that is present in just two of the four texts, so
      // that a filter which leaves nothing is compared as well.
      for (const std::vector<std::string>& types :
           std::vector<std::vector<std::string>>{{}, {"any"}, {"transcript"}}) {
        ExtractOptions options;
        options.names = names;
        options.children = true;
        options.types = types;
        const Answer want = scanned(file.path, options);
        const Served got = from_index(file.path, options);
        ASSERT_TRUE(got.served) << got.note;
        EXPECT_EQ(got.answer, want) << escaped(text);
        // The last two texts have exactly three lines, so for them this asks for the whole text.
        // Without it, a scan and an index that both lost the children would agree and pass.
        if (types == std::vector<std::string>{"any"}) {
          EXPECT_GE(want.lines.size(), 3u) << escaped(text);  // a record, not a line
        }
      }
    }
  }
}

TEST(IndexedExtract, OptionsTheIndexDoesNotHoldAreLeftToTheScan) {
  const IndexedFile file("c1\ts\tgene\t1\t9\t.\t+\t.\tID=g1;Note=A\n");
  ASSERT_TRUE(file.build().written);
  // The middle list pairs a tag the index holds, ID, with one it does not, Parent: one such tag is
  // enough to leave the question to the scan.
  for (const std::vector<std::string>& attributes :
       std::vector<std::vector<std::string>>{{"Note"}, {"ID", "Parent"}, {"transcript_id"}}) {
    ExtractOptions options;
    options.names = {"A"};
    options.attributes = attributes;
    const Served got = from_index(file.path, options);
    EXPECT_FALSE(got.served);
    EXPECT_EQ(got.note, "");  // nothing wrong: the index holds other tags
  }
  // The same file and index do serve the default attributes, which shows that the refusals above
  // came from the attribute lists.
  ExtractOptions options;
  options.names = {"g1"};
  EXPECT_TRUE(from_index(file.path, options).served);
}

TEST(IndexedExtract, NoIndexIsAScanWithoutANote) {
  const std::string path = gffgene::testing::unique_temp_path("bare");
  std::ofstream(path) << "c1\ts\tgene\t1\t9\t.\t+\t.\tID=g1\n";
  ExtractOptions options;
  options.names = {"g1"};
  const Served got = from_index(path, options);
  EXPECT_FALSE(got.served);
  // Having no index is an ordinary state, not a fault to report, so the user is told nothing.
  EXPECT_EQ(got.note, "");
  std::filesystem::remove(path);
}

TEST(IndexedExtract, SoManyNamesThatAScanIsFasterAreLeftToTheScan) {
  // Names beyond the bound are left to the scan (no note); distinct names
  // count, as folded, and records lower the bound.
  std::string text;
  // More genes than the 1001 names asked for below, so every name asked exists and the number of
  // names is what decides.
  for (int gene = 1; gene <= 1200; ++gene) {
    text += "c1\ts\tgene\t1\t9\t.\t+\t.\tID=g" + std::to_string(gene) + "\n";
  }
  const IndexedFile file(text);
  ASSERT_TRUE(file.build().written);
  // With `twice`, each name is listed in both cases, g1 and G1. The list for 1000 then has 2000
  // entries, but folding case leaves 1000 distinct names.
  const auto names = [](int count, bool twice) {
    std::vector<std::string> list;
    for (int name = 1; name <= count; ++name) {
      list.push_back("g" + std::to_string(name));
      if (twice) list.push_back("G" + std::to_string(name));
    }
    return list;
  };
  // One name past 1000 turns the lookup away, while 2000 spellings of 1000 names are served: the
  // bound is on distinct folded names, not on the length of the list.
  const struct {
    int names;
    bool twice_as_folded;
    bool served;
  } rows[] = {{1000, false, true}, {1001, false, false}, {1000, true, true}};
  for (const auto& row : rows) {
    ExtractOptions options;
    options.names = names(row.names, row.twice_as_folded);
    const Served got = from_index(file.path, options);
    EXPECT_EQ(got.served, row.served) << row.names << " names";
    EXPECT_EQ(got.note, "");
    if (got.served) {
      EXPECT_EQ(got.answer, scanned(file.path, options));
    }
  }
  // Both sides of the bound, asked of the function directly because a text of 2 GiB is too large
  // to build here. 16384 names in 2^31 bytes is one name to 128 KiB; with children it is 4096, one
  // to 512 KiB. The last row shows the floor: 1 MiB at 512 KiB a name would allow 2, yet 1000
  // still pass.
  const struct {
    std::size_t names;
    std::uint64_t text;
    bool children;
    bool faster;
  } bounds[] = {
      {1000, 0, false, true},
      {1001, 0, false, false},
      {16384, std::uint64_t{2} << 30, false, true},
      {16385, std::uint64_t{2} << 30, false, false},
      {4096, std::uint64_t{2} << 30, true, true},
      {4097, std::uint64_t{2} << 30, true, false},
      {1000, std::uint64_t{1} << 20, true, true},
  };
  for (const auto& bound : bounds) {
    EXPECT_EQ(gffgene::index::index_is_faster(bound.names, bound.text, bound.children),
              bound.faster)
        << bound.names << " names, " << bound.text << " bytes, -c " << bound.children;
  }
}

// A file of genes with their records; GN2 and GN3 (GN1000 and GN1001) have
// lines of the same length.
std::string genes_text(int genes = 40) {
  std::string text = "##gff-version 3\n";
  // Three lines a gene, linked by ID and Parent, so the default 40 genes give 121 lines with the
  // header. Gene numbers start at 1, and there is no GN0.
  for (int gene = 1; gene <= genes; ++gene) {
    const std::string name = "GN" + std::to_string(gene);
    text += "c1\ts\tgene\t1\t9\t.\t+\t.\tID=gene-" + name + ";Name=" + name + "\n";
    text += "c1\ts\tmRNA\t1\t9\t.\t+\t.\tID=rna-" + name + ";Parent=gene-" + name + "\n";
    text += "c1\ts\texon\t1\t9\t.\t+\t.\tParent=rna-" + name + "\n";
  }
  return text;
}

// Puts back the access and modification times after a rewrite. The status change time cannot be
// set this way, and the call itself moves it on, which leaves a lookup one time by which to notice
// the write. The function returns void because a fatal assertion needs that.
void set_times(const std::string& path, const struct stat& from) {
  const timespec times[2] = {from.st_atim, from.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// One way to spoil a good index. `make_stale` gets a file whose index has just been served, and
// `note_part` is a piece of the note that the next lookup must give.
struct StaleCase {
  std::string label;
  std::function<void(const IndexedFile&)> make_stale;
  std::string note_part;
};

// Opened without truncation and written from offset 0, so the file stays the same file, and keeps
// its size when `bytes` is as long as the old content. Only the content and the times change.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

std::string swapped(std::string text, const std::string& from, const std::string& to) {
  // Every whole occurrence of `from` and `to` changes places.
  const std::string marker = "\x01\x02";
  // Three passes through a marker: `from` becomes the marker, `to` becomes `from`, the marker
  // becomes `to`. Replacing directly would merge the two names in the first pass and leave no way
  // to tell them apart.
  for (const auto& [a, b] : {std::pair{from, marker}, std::pair{to, from}, std::pair{marker, to}}) {
    // Looking for the name with the newline after it keeps GN2 from matching inside GN20. The
    // newline itself is not replaced, and the step of b.size() goes past the new text, so it is
    // not searched again in this pass.
    for (std::size_t at = 0; (at = text.find(a + "\n", at)) != std::string::npos; at += b.size()) {
      text.replace(at, a.size(), b);
    }
    // The same for names that end at a semicolon, as in ID=gene-GN2;Name=GN2, where the first GN2
    // is found here and the second by the loop above.
    for (std::size_t at = 0; (at = text.find(a + ";", at)) != std::string::npos; at += b.size()) {
      text.replace(at, a.size(), b);
    }
  }
  return text;
}

TEST(IndexedExtract, EveryKindOfStaleIndexGivesTheScansAnswerWithOneNote) {
  // Past twice the edges checked: a change in the middle shows only in the
  // file's times.
  const std::string text = genes_text(2000);
  // GN1000 stands about halfway through the 2000 genes. With a text of more than four edges it
  // lies well away from both checked ends, which the third case below depends on.
  ASSERT_GT(text.size(), 4 * gffgene::index::CHECKED_EDGE);
  const std::vector<StaleCase> cases = {
      {"appended",
       [&](const IndexedFile& file) {
         // The new line carries a name that the lookup asks for, so an answer from the old index
         // would lack a line.
         std::ofstream(file.path, std::ios::app)
             << "c1\ts\tgene\t1\t9\t.\t+\t.\tID=gene-GN2b;Name=GN2\n";
       },
       "size changed"},
      {"truncated",
       [&](const IndexedFile& file) { std::filesystem::resize_file(file.path, text.size() / 2); },
       "size changed"},
      {"rewritten with the same size and times",
       [&](const IndexedFile& file) {
         struct stat before {};
         ASSERT_EQ(stat(file.path.c_str(), &before), 0);
         // Names of equal length change places, so the size stays, and they lie outside the
         // checked ends, so the content check sees nothing. With the modification time restored
         // too, the status change time is what is left to give the write away.
         rewrite_in_place(file.path, swapped(text, "GN1000", "GN1001"));
         set_times(file.path, before);
       },
       "written to or its times were set"},
      {"rewritten at its start with the same size and times",
       [&](const IndexedFile& file) {
         struct stat before {};
         ASSERT_EQ(stat(file.path.c_str(), &before), 0);
         // GN2 and GN3 stand in the first lines, within the checked start. The times differ here
         // as in the case above, yet the note must speak of the bytes, which is the more exact
         // finding.
         rewrite_in_place(file.path, swapped(text, "GN2", "GN3"));
         set_times(file.path, before);
       },
       "first or last bytes changed"},
      {"replaced by another file",
       [&](const IndexedFile& file) {
         // Written beside the file and renamed over it: the path and the size are the same, but it
         // now leads to a different file.
         const std::string other = file.path + ".other";
         std::ofstream(other) << swapped(text, "GN2", "GN3");
         std::filesystem::rename(other, file.path);
       },
       "another file"},
      {"index cut short",
       [&](const IndexedFile& file) {
         // A single byte off the end is the smallest cut, and must already be told apart from a
         // whole index.
         std::filesystem::resize_file(file.index_path(),
                                      std::filesystem::file_size(file.index_path()) - 1);
       },
       "cut short"},
      {"index bytes flipped",
       [&](const IndexedFile& file) {
         const int fd = open(file.index_path().c_str(), O_RDWR);
         ASSERT_GE(fd, 0);
         unsigned char byte = 0;
         // The directory of the keys, which every lookup reads.
         unsigned char header[gffgene::index::HeaderField::end];
         ASSERT_EQ(pread(fd, header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
         // The place of the directory depends on the index's content, so it is read from the
         // header instead of being assumed.
         const off_t at = static_cast<off_t>(
             gffgene::index::get_u64(header + gffgene::index::HeaderField::directory_offset));
         ASSERT_EQ(pread(fd, &byte, 1, at), 1);
         // Flips one bit of the directory's first byte, and leaves the stored check values as they
         // were, so the block no longer agrees with its own.
         byte ^= 0x10;
         ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
         close(fd);
       },
       "damaged"},
      {"index of another version",
       [&](const IndexedFile& file) {
         std::string bytes(std::filesystem::file_size(file.index_path()), '\0');
         std::ifstream(file.index_path(), std::ios::binary).read(bytes.data(), bytes.size());
         auto* header = reinterpret_cast<unsigned char*>(bytes.data());
         gffgene::index::put_u32(header + gffgene::index::HeaderField::version, 99);
         // The header's check value is computed again over the changed version. Otherwise the
         // lookup could report damage, and the case would not show that the version is looked at.
         // The field's offset doubles as the length covered: the check runs over the header bytes
         // before it.
         gffgene::index::put_u32(
             header + gffgene::index::HeaderField::header_crc,
             gffgene::index::crc32_of(header, gffgene::index::HeaderField::header_crc));
         std::ofstream(file.index_path(), std::ios::binary) << bytes;
       },
       "another format"},
  };
  for (const StaleCase& stale : cases) {
    SCOPED_TRACE(stale.label);
    const IndexedFile file(text);
    ASSERT_TRUE(file.build().written);
    ExtractOptions options;
    options.names = {"GN2", "GN1000"};
    // The index must be served before it is spoiled; otherwise a refusal afterwards would prove
    // nothing about the change.
    ASSERT_TRUE(from_index(file.path, options).served);
    stale.make_stale(file);
    const Served got = from_index(file.path, options);
    EXPECT_FALSE(got.served);
    EXPECT_NE(got.note.find(stale.note_part), std::string::npos) << got.note;
    // No newline in the note: the user gets one line, however the index went bad.
    EXPECT_EQ(got.note.find('\n'), std::string::npos);
  }
}

// With the source's identity not compared, only the check of each line read
// stands between a changed file and a wrong answer.
TEST(IndexedExtract, ALineThatNoLongerHoldsItsNameIsStale) {
  const std::string text = genes_text();
  struct Change {
    std::string label;
    std::string bytes;
  };
  // The names change places; a byte moves from a comment to the end, so
  // that every line after it starts one byte earlier and each recorded
  // offset points inside a line that still holds its name.
  std::string shifted = text;
  // Takes the first g out of "##gff-version 3", so the comment line is one byte shorter and the
  // lines after it move up by one.
  shifted.erase(2, 1);
  // The x goes in before the final newline, so the last line ends in GN40x. The size is the same
  // again, and GN2, the name asked for below, is untouched.
  shifted.insert(shifted.size() - 1, "x");
  const std::vector<Change> changes = {{"names swapped", swapped(text, "GN2", "GN3")},
                                       {"lines shifted", shifted}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.label);
    // Equal sizes keep both changes to what the test is about: offsets that are still inside the
    // file but no longer lead to the right line.
    ASSERT_EQ(change.bytes.size(), text.size());
    const IndexedFile file(text);
    ASSERT_TRUE(file.build().written);
    rewrite_in_place(file.path, change.bytes);
    ExtractOptions options;
    options.names = {"GN2"};
    // With the source check switched off, size, times and edges cannot refuse the file first, so
    // the refusal has to come from reading the line itself.
    const Served got = from_index(file.path, options, {.check_source = false});
    EXPECT_FALSE(got.served);
    EXPECT_NE(got.note.find("no longer holds"), std::string::npos) << got.note;
  }
}

TEST(IndexedExtract, EveryByteOfTheIndexFlippedGivesTheScansAnswer) {
  const std::string text = genes_text();
  const IndexedFile file(text);
  ASSERT_TRUE(file.build().written);
  // The index is read once, and each round starts from this copy, so there is one flipped bit at a
  // time and the flips do not add up.
  std::string bytes(std::filesystem::file_size(file.index_path()), '\0');
  std::ifstream(file.index_path(), std::ios::binary).read(bytes.data(), bytes.size());
  ExtractOptions options;
  options.names = {"GN2", "GN33"};
  options.first = true;
  const Answer want = scanned(file.path, options);
  // Every lookup reads the whole directory of keys: a flip there is always
  // seen.
  const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint64_t directory =
      gffgene::index::get_u64(header + gffgene::index::HeaderField::directory_offset);
  // The directory has one 8-byte entry for a block of keys, so its end is its start plus eight
  // times its count.
  const std::uint64_t directory_end =
      directory +
      8 * gffgene::index::get_u64(header + gffgene::index::HeaderField::directory_count);
  ASSERT_GT(directory_end, directory);
  std::size_t noted = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    // One bit in each byte, a different one from byte to byte: byte 10 has bit 2 flipped, byte 15
    // bit 7. Over the file this reaches each bit position without eight rounds a byte.
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    {
      // The inner scope closes the stream, so the flipped index is wholly written before the
      // lookup opens it.
      std::ofstream out(file.index_path(), std::ios::binary | std::ios::trunc);
      out << flipped;
    }
    const Served got = from_index(file.path, options);
    // Being served is allowed when the flip lies in a part this lookup did not read, but then the
    // answer must be right. A refusal must come with a note.
    if (got.served) {
      ASSERT_EQ(got.answer, want) << "byte " << at;
      ASSERT_FALSE(at >= directory && at < directory_end) << "byte " << at << " of the directory";
    } else {
      ASSERT_NE(got.note, "") << "byte " << at;
      // Counts the refusals, so that the bound below fails if lookups stop looking at their check
      // values.
      ++noted;
    }
  }
  // The header's fields, the table of check values and the blocks read.
  EXPECT_GT(noted, 176u);
}

// Every check value made right again after an edit, as the builder
// would have written them.
void make_checks_right(std::string& bytes) {
  using namespace gffgene::index;
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  const std::uint64_t table = get_u64(data + HeaderField::crc_table_offset);
  // The blocks cover the bytes from the end of the header to the table, rounded up: a body of
  // BLOCK_SIZE + 1 bytes gives 2 blocks, an empty one gives 0.
  const std::uint64_t blocks = (table - HEADER_SIZE + BLOCK_SIZE - 1) / BLOCK_SIZE;
  for (std::uint64_t block = 0; block < blocks; ++block) {
    const std::uint64_t start = HEADER_SIZE + block * BLOCK_SIZE;
    // The last block may be short. It ends where the table begins, so that the table's own bytes
    // are not taken into a block's check value.
    const std::uint64_t stop = std::min(start + BLOCK_SIZE, table);
    put_u32(data + table + 4 * block, crc32_of(data + start, stop - start));
  }
  // The order runs from the inside out. The table's check covers the block values just written,
  // and the header's check covers the header bytes before it, so computing either sooner would
  // seal old bytes.
  put_u32(data + HeaderField::crc_table_crc, crc32_of(data + table, blocks * 4));
  put_u32(data + HeaderField::header_crc, crc32_of(data, HeaderField::header_crc));
}

// A key block out of order, though every check value holds (a builder's
// fault): a search there could miss a key, so it is damage, not an answer.
TEST(IndexedExtract, KeysOutOfOrderAreDamagedEvenWithTheirCheckValues) {
  using namespace gffgene::index;
  const IndexedFile file(genes_text(200));
  ASSERT_TRUE(file.build().written);
  std::string bytes(std::filesystem::file_size(file.index_path()), '\0');
  std::ifstream(file.index_path(), std::ios::binary).read(bytes.data(), bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::uint64_t keys = get_u64(data + HeaderField::keys_offset);
  const std::uint64_t count = get_u64(data + HeaderField::key_count);
  // The block that holds GN5's key.
  const std::uint64_t hash = key_hash(KeyDomain::name, "gn5");
  // A plain walk over the 16-byte entries, comparing the hash in the first 8 bytes. It does not
  // lean on the order of the keys, which is what this test is about to break.
  std::uint64_t at = 0;
  while (at < count && get_u64(data + keys + 16 * at) != hash) ++at;
  ASSERT_LT(at, count);
  // The division drops the remainder, which gives the first entry of the block that holds `at`.
  // The end is capped by the key count, as the last block may not be full.
  const std::uint64_t first = at / KEYS_PER_BLOCK * KEYS_PER_BLOCK;
  const std::uint64_t last = std::min(count, first + KEYS_PER_BLOCK);
  // At least three keys, so there is a swap that leaves the block's first key alone as well as the
  // one that moves it.
  ASSERT_GT(last - first, 2u);
  ExtractOptions options;
  options.names = {"GN5"};
  ASSERT_TRUE(from_index(file.path, options).served);
  // Each key of the block in turn changes places with the one after.
  for (std::uint64_t entry = first; entry + 1 < last; ++entry) {
    std::string edited = bytes;
    const auto from = edited.begin() + static_cast<std::ptrdiff_t>(keys + 16 * entry);
    // Exchanges two neighbouring entries whole, hash and payload together, so the keys themselves
    // stay valid and their order is the one thing wrong.
    std::swap_ranges(from, from + 16, from + 16);
    // After the swap `from` points at the new first key, and its 8 hash bytes go into the
    // directory. Left alone, the directory would disagree with the block, and the lookup might
    // refuse for that instead of for the order.
    if (entry == first) {
      // The directory names the block by its first key.
      std::copy_n(from, 8,
                  edited.begin() +
                      static_cast<std::ptrdiff_t>(get_u64(data + HeaderField::directory_offset) +
                                                  8 * (first / KEYS_PER_BLOCK)));
    }
    // With the check values made to fit the edit, they can no longer reveal it, and the refusal
    // has to come from looking at the order of the keys.
    make_checks_right(edited);
    std::ofstream(file.index_path(), std::ios::binary | std::ios::trunc) << edited;
    const Served got = from_index(file.path, options);
    ASSERT_FALSE(got.served) << entry;
    ASSERT_NE(got.note.find("damaged"), std::string::npos) << entry << ": " << got.note;
  }
}

TEST(IndexedExtract, AnIndexCutAtEverySizeIsNotedAsDamaged) {
  const IndexedFile file(genes_text());
  ASSERT_TRUE(file.build().written);
  const auto size = std::filesystem::file_size(file.index_path());
  ExtractOptions options;
  options.names = {"GN5"};
  // Compares first and decrements after, so `cut` runs from size - 1 down to 0. Each round
  // shortens the same file further, which is why the index is built once. The last round leaves an
  // empty file, which still counts as damaged and not as absent.
  for (std::uintmax_t cut = size; cut-- > 0;) {
    std::filesystem::resize_file(file.index_path(), cut);
    const Served got = from_index(file.path, options);
    ASSERT_FALSE(got.served) << cut;
    ASSERT_NE(got.note.find("damaged"), std::string::npos) << cut << ": " << got.note;
  }
}

TEST(BuildIndex, PlainGzipIsRefusedWithHowToRecompress) {
  const std::string text = genes_text();
  const IndexedFile file(gffgene::testing::gzip_member(text));
  const auto built = file.build();
  EXPECT_FALSE(built.written);
  EXPECT_NE(built.message.find("plain gzip cannot be read from the middle"), std::string::npos);
  EXPECT_NE(built.message.find("bgzip"), std::string::npos);
  // A refusal must leave no index behind, since later lookups would find it.
  EXPECT_FALSE(std::filesystem::exists(file.index_path()));
  // A BGZF file whose later member is plain gzip is not BGZF either.
  const IndexedFile mixed(gffgene::testing::bgzf_member(text.substr(0, 100)) +
                          gffgene::testing::gzip_member(text.substr(100)));
  // The first 100 bytes of text are in a proper BGZF member, so a builder that judged the file by
  // its first member would accept it.
  EXPECT_FALSE(mixed.build().written);
}

TEST(BuildIndex, DamagedBgzfWritesNoIndex) {
  const std::string text = genes_text();
  std::string bytes = gffgene::testing::bgzf_file(text, 500);
  // The exclusive or with a non-zero value surely changes the byte. It lies in the middle of the
  // file, so the builder meets the damage when it has already taken in earlier members.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
  const IndexedFile file(bytes);
  const auto built = file.build();
  EXPECT_FALSE(built.written);
  EXPECT_NE(built.message.find("damaged"), std::string::npos) << built.message;
  EXPECT_FALSE(std::filesystem::exists(file.index_path()));
}

TEST(BuildIndex, APipeIsRefused) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Names the read end of the pipe as a path. The write end is open and nothing is written, so a
  // builder that began to read would wait for ever instead of failing.
  const auto built = gffgene::index::build_index("/dev/fd/" + std::to_string(fds[0]));
  EXPECT_FALSE(built.written);
  EXPECT_NE(built.message.find("not a regular file"), std::string::npos);
  close(fds[0]);
  close(fds[1]);
}

TEST(BuildIndex, TheIndexReplacesTheOldOneWholeAndLeavesNoTemporaryFile) {
  const IndexedFile file(genes_text());
  ASSERT_TRUE(file.build().written);
  // Recorded before the second build, to tell a new file from the old one written over. A reader
  // that has the old index open keeps a whole one when the new one is renamed into place.
  struct stat before {};
  ASSERT_EQ(stat(file.index_path().c_str(), &before), 0);
  const auto built = file.build();
  ASSERT_TRUE(built.written);
  struct stat after {};
  ASSERT_EQ(stat(file.index_path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // renamed into place, not rewritten
  EXPECT_EQ(static_cast<std::uint64_t>(after.st_size), built.index_size);
  const auto directory = std::filesystem::path(file.path).parent_path();
  const std::string stem = std::filesystem::path(file.index_path()).filename().string();
  // Looks for names that start with the index's name and a further dot, the shape of a temporary
  // file beside it. The index itself has no such dot after its name and does not match.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(stem + ".")) << name;
  }
}

}  // namespace

namespace {

// The whole file as a string, so that two indexes can be compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pass in pieces side by side, cut at every size down to a byte (or a
// member) so that pieces start and end inside lines, at their starts and
// at their newlines, and BGZF pieces inside lines that run across members:
// the same bytes as the one pass of blocks, and the same refusal of a
// damaged member, whatever the threads.
TEST(BuildIndex, PiecesOfEverySizeWriteTheOnePassBytes) {
  std::mt19937 rng(20270105);
  // Edge texts first: no bytes at all, a lone newline, a last line without its newline, and a
  // sequence section with annotation lines after it. The random texts follow.
  std::vector<std::string> texts = {genes_text(30), "", "\n", "no newline at the end",
                                    genes_text(5) + "##FASTA\n>c1\nACGT\n" + genes_text(3)};
  for (int round = 0; round < 40; ++round)
    texts.push_back(gffgene::testing::random_annotation(rng));
  std::vector<std::string> inputs;
  for (const std::string& text : texts) {
    // Size 0 stands for the plain text; the others are BGZF with members of that size.
    for (const std::size_t member_size : {0, 1, 7, 64}) {
      const std::string bytes =
          member_size == 0 ? text : gffgene::testing::bgzf_file(text, member_size);
      inputs.push_back(bytes);
      // Each larger BGZF input is also added with a changed byte two thirds of the way in, so the
      // pieces must come to the same refusal as the one pass, although they do not meet the
      // members in file order.
      if (member_size != 0 && bytes.size() >= 100) {
        std::string damaged = bytes;
        damaged[bytes.size() * 2 / 3] = static_cast<char>(damaged[bytes.size() * 2 / 3] ^ 0x55);
        inputs.push_back(damaged);
      }
    }
  }
  // Members without text, first, between and last, one of them damaged
  // (its CRC no longer the empty text's).
  const std::string empty = gffgene::testing::bgzf_member("");
  std::string empty_damaged = empty;
  // A gzip member ends with its CRC and its length, four bytes each, so this is the lowest byte of
  // the CRC. The CRC of empty text is 0, and the 1 makes it wrong while the length of 0 stays
  // right.
  empty_damaged[empty_damaged.size() - 8] = 1;
  const std::string text = genes_text(4);
  for (const std::string& odd : {empty, empty_damaged}) {
    inputs.push_back(odd + gffgene::testing::bgzf_file(text, 9));
    inputs.push_back(gffgene::testing::bgzf_file(text.substr(0, 50), 9) + odd +
                     gffgene::testing::bgzf_file(text.substr(50), 9));
    inputs.push_back(gffgene::testing::bgzf_file(text, 9) + odd);
    inputs.push_back(odd);
  }
  std::uint64_t pieces = 0;
  for (const std::string& bytes : inputs) {
    const IndexedFile file(bytes);
    // One thread takes the one pass, which reports 0 pieces. Its bytes and its message are the
    // reference for the runs below.
    const auto one = gffgene::index::build_index(file.path, 1);
    ASSERT_EQ(one.pieces, 0u);
    const std::string want = one.written ? bytes_of(file.index_path()) : "";
    for (const std::uint64_t piece : {1, 2, 3, 5, 17, 100, 1000}) {
      gffgene::index::BuildSettings settings;
      // Gives 2 to 4 threads: piece 3 gives 2, piece 1 gives 3, piece 5 gives 4. It does not come
      // to 1, which would compare the one pass with itself.
      settings.threads = 2 + static_cast<unsigned>(piece % 3);
      settings.piece_bytes = piece;
      settings.piece_members = piece;
      // Without this, an index left from the round before could pass the comparison when the new
      // build wrote nothing.
      std::filesystem::remove(file.index_path());
      const auto built = gffgene::index::build_index(file.path, settings);
      ASSERT_EQ(built.written, one.written) << built.message << "\n" << escaped(bytes);
      // The message must match too, for a refusal as for a success, so the user cannot tell from
      // it how the work was divided.
      ASSERT_EQ(built.message, one.message);
      if (!one.written) continue;
      ASSERT_EQ(bytes_of(file.index_path()), want)
          << "pieces of " << piece << ", " << settings.threads << " threads\n"
          << escaped(bytes);
      EXPECT_EQ(built.line_count, one.line_count);
      EXPECT_EQ(built.key_count, one.key_count);
      // Added up over the runs, so that the bound at the end fails if the builds quietly fall back
      // to the one pass.
      pieces += built.pieces;
    }
  }
  // The pieces were parsed side by side, not left to the one pass.
  EXPECT_GT(pieces, 10000u);
}

// Lines read ahead in parallel, a thread a run of members, cut between any
// two members and lines that run across them: served as scanned.
TEST(IndexedExtract, LinesReadAheadInParallelAreServedAsScanned) {
  std::mt19937 rng(20270106);
  unsigned most_threads = 0;
  for (int round = 0; round < 150; ++round) {
    const std::string text =
        round == 0 ? genes_text(300) : gffgene::testing::random_annotation(rng);
    const std::size_t member_size = std::uniform_int_distribution<std::size_t>(1, 60)(rng);
    const IndexedFile file(gffgene::testing::bgzf_file(text, member_size));
    ASSERT_TRUE(file.build().written);
    gffgene::index::IndexLookupSettings settings;
    // Lets a lookup that touches as little as one member read ahead, as these small files would
    // hardly reach a larger threshold.
    settings.parallel_from_members = 1;
    for (int ask = 0; ask < 4; ++ask) {
      ExtractOptions options = servable_options(rng);
      if (round == 0) {
        options.names.clear();
        // The step grows with `ask`: 300, 150, 100 and 75 names. The list begins with GN0, which
        // the text does not have, so a name that is not found is among them as well.
        for (int gene = 0; gene < 300; gene += 1 + ask)
          options.names.push_back("GN" + std::to_string(gene));
      }
      Answer want = scanned(file.path, options);
      // The lookup is called here directly and not through from_index(), because Served does not
      // carry the number of threads that read.
      Answer got;
      const auto lookup =
          gffgene::index::extract_with_index(file.path, options, collect(got), settings);
      ASSERT_TRUE(lookup.served) << lookup.note;
      got.found = lookup.result.found;
      got.failure = lookup.result.failure;
      got.stopped = lookup.result.stopped;
      ASSERT_EQ(got, want) << "members of " << member_size << "\n" << escaped(text);
      // The most threads seen over the rounds. One lookup may have too little to read for a second
      // thread, so the bound below is on the maximum.
      most_threads = std::max(most_threads, lookup.read_threads);
    }
  }
  // Read ahead, by more than one thread where there is more than one CPU.
  EXPECT_GE(most_threads, gffgene::index::usable_cpus() > 1 ? 2u : 1u);
}

}  // namespace
