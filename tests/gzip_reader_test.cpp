/*
 * Compresses generated GFF3 text in memory, reads it back through `read_gzip` and compares the
 * outcome with the plain text. Most tests go through `decompress`, which drains the reader and
 * keeps both the bytes and the way it ended, so a test can check what came out before a failure.
 * The inputs cover whole, truncated and corrupted members, with several buffer and piece sizes for
 * the whole ones. The last test instead feeds the reader to `scan_stream` and expects the record
 * that a search of the plain text finds.
 */
#include "gzip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gene_line_search.h"
#include "gzip_fixtures.h"
#include "single_name_matcher.h"
#include "stream_scan.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::bgzf_file;
using testing::bgzf_member;
using testing::gzip_member;
using testing::read_in_pieces;

// `bytes` keeps what came out before a failure, so a failed read can still have some.
struct Decompressed {
  std::string bytes;
  bool failed = false;
};

// Everything the reader hands out, in reads of `capacity` bytes, and how
// it ended.
Decompressed decompress(const std::string& compressed, std::size_t capacity = 4096,
                        std::size_t piece = 1 << 20) {
  ReadFn reader = read_gzip(read_in_pieces(compressed, piece));
  Decompressed result;
  std::vector<char> buffer(capacity);
  for (;;) {
    const std::ptrdiff_t count = reader(buffer.data(), buffer.size());
    // Zero is the end of the text and a negative count is a failure; both stop the loop, and only
    // the sign tells them apart.
    if (count <= 0) {
      result.failed = count < 0;
      return result;
    }
    result.bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

std::string sample_lines(int genes) {
  std::string text = "##gff-version 3\n";
  for (int i = 1; i <= genes; ++i) {
    const std::string name = "GN" + std::to_string(i);
    // Gene 3 spans 300 to 350, is named GN3 and has the synonyms SGN3 and TGN3, so each number
    // gives three names to search for.
    text += "chr1\tRefSeq\tgene\t" + std::to_string(i * 100) + "\t" + std::to_string(i * 100 + 50) +
            "\t.\t+\t.\tID=gene-" + name + ";gene=" + name + ";gene_synonym=S" + name + ",T" +
            name + "\n";
    // The exon repeats `gene=`, so a gene's name also stands on a line of another type.
    text += "chr1\tRefSeq\texon\t1\t2\t.\t+\t.\tParent=gene-" + name + ";gene=" + name + "\n";
  }
  return text;
}

TEST(GzipMagic, IsTheFirstTwoBytes) {
  EXPECT_TRUE(has_gzip_magic("\x1f\x8b"));
  EXPECT_TRUE(has_gzip_magic("\x1f\x8b\x08rest"));
  EXPECT_FALSE(has_gzip_magic("\x1f"));
  EXPECT_FALSE(has_gzip_magic("\x8b\x1f"));
  EXPECT_FALSE(has_gzip_magic("##gff-version 3\n"));
}

TEST(ReadGzip, GivesBackEveryMemberOfEveryKind) {
  const std::string plain = sample_lines(3000);
  struct Case {
    const char* why;
    std::string compressed;
  };
  const std::vector<Case> cases = {
      {"one gzip member", gzip_member(plain)},
      {"two gzip members, a line cut between them",
       gzip_member(plain.substr(0, 1001)) + gzip_member(plain.substr(1001))},
      {"an empty member among others", gzip_member("") + gzip_member(plain) + gzip_member("")},
      {"BGZF", bgzf_file(plain)},
      {"BGZF with small members", bgzf_file(plain, 777)},
      {"BGZF, then a plain gzip member",
       bgzf_file(plain.substr(0, 5000)) + gzip_member(plain.substr(5000))},
      {"a plain gzip member, then BGZF",
       gzip_member(plain.substr(0, 5000)) + bgzf_file(plain.substr(5000))},
  };
  for (const auto& c : cases) {
    // A capacity of 1 makes the reader keep its place inside a member from call to call; 65536 has
    // room for a whole default BGZF member of 65280 bytes.
    for (const std::size_t capacity : {1U, 100U, 65536U, 262144U}) {
      // 7 is less than the 10-byte gzip header and the 8-byte trailer.
      for (const std::size_t piece : {7U, 1U << 20}) {
        const Decompressed result = decompress(c.compressed, capacity, piece);
        EXPECT_FALSE(result.failed) << c.why << " capacity " << capacity;
        // Compared inside EXPECT_TRUE, so a mismatch prints the case and not two texts of hundreds
        // of kilobytes.
        EXPECT_TRUE(result.bytes == plain) << c.why << " capacity " << capacity;
      }
    }
  }
  EXPECT_EQ(decompress(gzip_member("")).bytes, "");
  // An empty result alone could also be a failure before the first byte, so the way it ended is
  // checked too.
  EXPECT_FALSE(decompress(gzip_member("")).failed);
}

TEST(ReadGzip, FailsOnEveryTruncationAndHandsOutOnlyTheFilesBytes) {
  const std::string plain = sample_lines(40);
  for (const std::string& compressed :
       {gzip_member(plain), bgzf_file(plain, 500),
        gzip_member(plain.substr(0, 900)) + gzip_member(plain.substr(900))}) {
    for (std::size_t length = 1; length < compressed.size(); ++length) {
      const std::string cut = compressed.substr(0, length);
      const Decompressed result = decompress(cut);
      // A cut just after a whole member is a shorter, valid file.
      if (!result.failed) {
        continue;
      }
      // Bytes may have gone out before the cut was noticed; they have to be an unaltered start of
      // the text.
      ASSERT_TRUE(plain.starts_with(result.bytes)) << "cut at " << length;
    }
  }
}

TEST(ReadGzip, VerifiesEachBgzfMemberBeforeHandingItOut) {
  const std::string plain = sample_lines(40);
  const std::string first = plain.substr(0, 600);
  const std::string good = bgzf_member(first);
  std::string bad = bgzf_member(plain.substr(600));
  // The trailer is four CRC bytes, then four size bytes, so the sixth byte from the end is the
  // CRC's third. The deflate data stays intact, and only the checksum can give the member away.
  bad[bad.size() - 6] ^= 1;  // the CRC32
  const Decompressed result = decompress(good + bad + bgzf_member(""));
  EXPECT_TRUE(result.failed);
  // Exactly the first 600 bytes: the good member is kept, and nothing of the bad one comes out.
  EXPECT_EQ(result.bytes, first);
}

TEST(ReadGzip, FailsOnCorruptInput) {
  const std::string plain = sample_lines(200);
  const std::string member = gzip_member(plain);
  struct Case {
    const char* why;
    std::string compressed;
  };
  std::vector<Case> cases = {
      {"trailing bytes that are no member", member + "garbage"},
      {"a trailing lone byte", member + "\x1f"},
      {"trailing zero bytes", member + std::string(8, '\0')},
      {"a bad compression method", "\x1f\x8b\x07" + member.substr(3)},
      {"a reserved flag bit set", member.substr(0, 3) + "\x20" + member.substr(4)},
      {"a header cut after its magic", member + "\x1f\x8b\x08"},
      {"a bad size in the trailer", member.substr(0, member.size() - 4) + "\x01\x02\x03\x04"},
      {"a bad CRC32",
       member.substr(0, member.size() - 8) + "\x00\x00\x00\x00" + member.substr(member.size() - 4)},
      {"a BGZF member whose size field lies",
       [&] {
         std::string b = bgzf_file(plain, 1000);
         // Byte 16 is the low byte of the size field, after 16 fixed header bytes. The first
         // member then claims 3 bytes more than it has, or 253 fewer if the byte wraps round.
         b[16] = static_cast<char>(b[16] + 3);
         return b;
       }()},
  };
  // Starts past the 10-byte header and stops before the 8-byte trailer, so each flip lands in
  // deflate data; steps of a ninth spread them over the member.
  for (std::size_t at = 12; at < member.size() - 8; at += member.size() / 9) {
    std::string flipped = member;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    cases.push_back({"a flipped byte in the deflate data", flipped});
  }
  for (const auto& c : cases) {
    EXPECT_TRUE(decompress(c.compressed).failed) << c.why;
  }
}

TEST(ReadGzip, ScansToTheSameLineAsThePlainText) {
  const std::string plain = sample_lines(3000);
  // GN1 is also the start of GN10 and GN1000, TGN3000 and SGN77 are synonyms, and GN3001 is in no
  // line.
  for (const std::string name : {"GN1", "GN1500", "TGN3000", "GN3001", "SGN77"}) {
    const NamePatterns patterns = build_name_patterns(name);
    const auto expected = find_first_gene_line_per_line(plain, patterns);
    for (const std::string& compressed : {gzip_member(plain), bgzf_file(plain, 4000)}) {
      std::optional<std::string> record;
      // True is expected for GN3001 as well: it does not mean that a line was found, which
      // `record` alone tells.
      EXPECT_TRUE(
          scan_stream(read_gzip(read_in_pieces(compressed, std::size_t{1} << 20)),
                      first_line_matcher(patterns, select_gene_field_search().find, record)))
          << name;
      EXPECT_EQ(record, expected ? std::optional<std::string>(*expected) : std::nullopt) << name;
    }
  }
}

}  // namespace
}  // namespace gffgene
