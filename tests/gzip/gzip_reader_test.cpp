// SPDX-License-Identifier: MIT
#include "gzip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_run.h"
#include "gene_line_search.h"
#include "gzip_fixtures.h"
#include "single_name_matcher.h"
#include "stream_scan.h"
#include "test_io.h"

namespace gffgene {
namespace {

using testing::bgzf_file;
using testing::bgzf_member;
using testing::bgzf_shaped_member;
using testing::extra_subfield;
using testing::gzip_header;
using testing::gzip_member;
using testing::GzipHeaderFields;
using testing::little_endian_16;
using testing::read_in_pieces;

struct Decompressed {
  std::string bytes;
  bool failed = false;
};

// The inflaters a streaming member can meet: ISA-L, and zlib where ISA-L
// cannot be loaded.
constexpr const char* NO_ISAL = "libisal-absent.so.2";
const std::vector<const char*> INFLATERS = {ISAL_LIBRARY, NO_ISAL};

std::string inflater_name(const char* isal_library) {
  return isal_library == NO_ISAL ? "zlib" : "ISA-L";
}

// Everything the reader over `source` hands out, in reads of `capacity`
// bytes, and how it ended.
Decompressed decompress_from(ReadFn source, std::size_t capacity,
                             const char* isal_library = ISAL_LIBRARY) {
  ReadFn reader = read_gzip(std::move(source), nullptr, isal_library);
  Decompressed result;
  std::vector<char> buffer(capacity);
  for (;;) {
    const std::ptrdiff_t count = reader(buffer.data(), buffer.size());
    if (count <= 0) {
      result.failed = count < 0;
      return result;
    }
    result.bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

Decompressed decompress(const std::string& compressed, std::size_t capacity = 4096,
                        std::size_t piece = 1 << 20, const char* isal_library = ISAL_LIBRARY) {
  return decompress_from(read_in_pieces(compressed, piece), capacity, isal_library);
}

// Hands out `bytes` in reads that end at each of `cuts` (ascending) and at
// most `piece` bytes each.
ReadFn read_cut_at(const std::string& bytes, std::vector<std::size_t> cuts,
                   std::size_t piece = 1 << 20) {
  cuts.push_back(bytes.size());
  return [&bytes, cuts = std::move(cuts), piece, at = std::size_t{0}, next = std::size_t{0}](
             char* destination, std::size_t capacity) mutable -> std::ptrdiff_t {
    while (next < cuts.size() && cuts[next] <= at) ++next;
    if (at == bytes.size()) return 0;
    const std::size_t count = std::min({piece, capacity, cuts[next] - at});
    std::copy_n(bytes.data() + at, count, destination);
    at += count;
    return static_cast<std::ptrdiff_t>(count);
  };
}

// Bytes that deflate cannot shrink, so that a member's size is chosen.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(rng());
  return bytes;
}

// `member` with its trailer's size field set to `size`.
std::string with_size_field(std::string member, std::size_t size) {
  std::string field;
  testing::put_little_endian(field, static_cast<std::uint32_t>(size), 4);
  return member.replace(member.size() - 4, 4, field);
}

std::string sample_lines(int genes) {
  std::string text = "##gff-version 3\n";
  for (int i = 1; i <= genes; ++i) {
    const std::string name = "GN" + std::to_string(i);
    text += "chr1\tRefSeq\tgene\t" + std::to_string(i * 100) + "\t" + std::to_string(i * 100 + 50) +
            "\t.\t+\t.\tID=gene-" + name + ";gene=" + name + ";gene_synonym=S" + name + ",T" +
            name + "\n";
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
  for (const char* inflater : INFLATERS) {
    for (const auto& c : cases) {
      for (const std::size_t capacity : {1U, 100U, 65536U, 262144U}) {
        for (const std::size_t piece : {7U, 1U << 20}) {
          const Decompressed result = decompress(c.compressed, capacity, piece, inflater);
          const std::string where = std::string(c.why) + " capacity " + std::to_string(capacity) +
                                    ", " + inflater_name(inflater);
          EXPECT_FALSE(result.failed) << where;
          EXPECT_TRUE(result.bytes == plain) << where;
        }
      }
    }
  }
  EXPECT_EQ(decompress(gzip_member("")).bytes, "");
  EXPECT_FALSE(decompress(gzip_member("")).failed);
}

TEST(ReadGzip, FailsOnEveryTruncationAndHandsOutOnlyTheFilesBytes) {
  const std::string plain = sample_lines(40);
  for (const std::string& compressed :
       {gzip_member(plain), bgzf_file(plain, 500),
        gzip_member(plain.substr(0, 900)) + gzip_member(plain.substr(900))}) {
    for (std::size_t length = 1; length < compressed.size(); ++length) {
      const std::string cut = compressed.substr(0, length);
      for (const char* inflater : INFLATERS) {
        const Decompressed result = decompress(cut, 4096, 1 << 20, inflater);
        // A cut just after a whole member is a shorter, valid file.
        if (!result.failed) {
          continue;
        }
        ASSERT_TRUE(plain.starts_with(result.bytes))
            << "cut at " << length << ", " << inflater_name(inflater);
      }
    }
  }
}

TEST(ReadGzip, VerifiesEachBgzfMemberBeforeHandingItOut) {
  const std::string plain = sample_lines(40);
  const std::string first = plain.substr(0, 600);
  const std::string good = bgzf_member(first);
  std::string bad = bgzf_member(plain.substr(600));
  bad[bad.size() - 6] ^= 1;  // the CRC32
  // Room for one member a read, and for several.
  for (const std::size_t capacity : {4096U, 262144U}) {
    const Decompressed result = decompress(good + bad + bgzf_member(""), capacity);
    EXPECT_TRUE(result.failed) << capacity;
    EXPECT_EQ(result.bytes, first) << capacity;
  }
}

// Members handed out together fill a read only with what the input holds:
// through a pipe, the bytes of a member that has arrived never wait for the
// next one.
TEST(ReadGzip, HandsOutAMemberThatHasArrivedWithoutReadingOn) {
  const std::string plain = sample_lines(600).substr(0, 60000);
  for (const std::string& member : {bgzf_member(plain), gzip_member(plain)}) {
    const std::string compressed = member + member + bgzf_member("");
    bool first_handed_out = false;
    bool read_on_too_early = false;
    std::size_t at = 0;
    ReadFn reader = read_gzip([&](char* destination, std::size_t capacity) -> std::ptrdiff_t {
      // The first member arrives whole; the rest only once its bytes are out.
      if (at == member.size() && !first_handed_out) read_on_too_early = true;
      const std::size_t limit = at < member.size() ? member.size() : compressed.size();
      const std::size_t count = std::min(capacity, limit - at);
      std::copy_n(compressed.data() + at, count, destination);
      at += count;
      return static_cast<std::ptrdiff_t>(count);
    });
    std::vector<char> buffer(1 << 20);
    std::string bytes;
    for (;;) {
      const std::ptrdiff_t count = reader(buffer.data(), buffer.size());
      if (count <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(count));
      if (bytes.size() >= plain.size()) first_handed_out = true;
    }
    EXPECT_FALSE(read_on_too_early);
    EXPECT_TRUE(bytes == plain + plain);
  }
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
      {"zero bytes, then other bytes", member + std::string(8, '\0') + "x"},
      {"zero bytes, then a member", member + std::string(8, '\0') + member},
      {"a zero byte between members", member + std::string(1, '\0') + member},
      {"zero bytes and no member", std::string(8, '\0')},
      {"a bad compression method", "\x1f\x8b\x07" + member.substr(3)},
      {"a reserved flag bit set", member.substr(0, 3) + "\x20" + member.substr(4)},
      {"a header cut after its magic", member + "\x1f\x8b\x08"},
      {"a bad size in the trailer", member.substr(0, member.size() - 4) + "\x01\x02\x03\x04"},
      {"a bad CRC32",
       member.substr(0, member.size() - 8) + "\x00\x00\x00\x00" + member.substr(member.size() - 4)},
      {"a BGZF member with a wrong header CRC",
       bgzf_shaped_member(plain, {.header_crc = true, .header_crc_error = 1})},
      {"a wrong header CRC after every other field",
       gzip_member(plain, {.extra = "xy",
                           .name = "n",
                           .comment = "c",
                           .header_crc = true,
                           .header_crc_error = 0x100})},
      {"a header cut inside its file name", member + gzip_header({.name = "name"}).substr(0, 13)},
      // A whole-member inflate into room for ISIZE bytes succeeds with one
      // byte fewer: only the size check catches it (gzip: "length error").
      {"a BGZF member whose size field is one more than its text, CRC right",
       with_size_field(bgzf_member(plain), plain.size() + 1)},
      {"a BGZF member whose size field is one less than its text, CRC right",
       with_size_field(bgzf_member(plain), plain.size() - 1)},
      {"a gzip member whose size field is one more than its text, CRC right",
       with_size_field(member, plain.size() + 1)},
  };
  for (std::size_t at = 12; at < member.size() - 8; at += member.size() / 9) {
    std::string flipped = member;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    cases.push_back({"a flipped byte in the deflate data", flipped});
  }
  for (const char* inflater : INFLATERS) {
    for (const auto& c : cases) {
      EXPECT_TRUE(decompress(c.compressed, 4096, 1 << 20, inflater).failed)
          << c.why << ", " << inflater_name(inflater);
    }
  }
}

TEST(ReadGzip, ScansToTheSameLineAsThePlainText) {
  const std::string plain = sample_lines(3000);
  for (const std::string name : {"GN1", "GN1500", "TGN3000", "GN3001", "SGN77"}) {
    const NamePatterns patterns = build_name_patterns(name);
    const auto expected = find_first_gene_line_per_line(plain, patterns);
    for (const std::string& compressed : {gzip_member(plain), bgzf_file(plain, 4000)}) {
      const testing::EngineRun run(first_line_matcher(patterns, select_gene_field_search().find));
      EXPECT_TRUE(
          scan_stream(read_gzip(read_in_pieces(compressed, std::size_t{1} << 20)), run.consumer))
          << name;
      EXPECT_EQ(run.first(), expected ? std::optional<std::string>(*expected) : std::nullopt)
          << name;
    }
  }
}

// Headers of every shape the reader tells apart: each optional field, BGZF
// with any of them, and members shaped like BGZF that are not whole.
TEST(ReadGzip, ReadsEveryHeaderFieldAndEveryBgzfShape) {
  const std::string plain = sample_lines(600);  // more than a BGZF member may hold
  const std::string head = plain.substr(0, 7001);
  const std::string rest = plain.substr(7001);
  const std::string forty(40, 'f');
  const std::string bc_before = extra_subfield('X', 'Y', "1234");
  GzipHeaderFields every_field{.text = true,
                               .extra = extra_subfield('A', 'P', "apple"),
                               .name = "annotation.gff3",
                               .comment = "by hand",
                               .header_crc = true};
  struct Case {
    const char* why;
    std::string compressed;
  };
  const std::vector<Case> cases = {
      {"a file name, as gzip writes", gzip_member(plain, {.name = "annotation.gff3"})},
      {"a file name of 40 bytes", gzip_member(plain, {.name = forty})},
      {"an extra field of 40 bytes", gzip_member(plain, {.extra = forty})},
      {"a comment of 40 bytes and FTEXT", gzip_member(plain, {.text = true, .comment = forty})},
      {"a file name of 1 MiB", gzip_member(plain, {.name = std::string(1 << 20, 'n')})},
      {"every field and a header CRC", gzip_member(plain, every_field)},
      {"a stored member", gzip_member(plain, {.name = "stored"}, 0)},
      {"BGZF with a header CRC", bgzf_shaped_member(head, {.header_crc = true}) +
                                     bgzf_shaped_member(rest, {.header_crc = true})},
      {"BGZF with every field",
       bgzf_shaped_member(head, every_field) + bgzf_shaped_member(rest, {.extra = bc_before})},
      {"a BGZF size field one too large",
       bgzf_shaped_member(head, {}, 1) + bgzf_shaped_member(rest, {})},
      {"a BGZF size field one too small",
       bgzf_shaped_member(head, {}, -1) + bgzf_shaped_member(rest, {})},
      {"a BGZF size field far too large, on the last member",
       bgzf_shaped_member(head, {}) + bgzf_shaped_member(rest, {}, 20000)},
      {"a BGZF size field smaller than the header", bgzf_shaped_member(plain, {}, -2000)},
      {"a BGZF-shaped member of more than 64 KiB", bgzf_shaped_member(plain, {})},
      {"zero bytes after the last member", gzip_member(plain) + std::string(1, '\0')},
      {"zero bytes after BGZF's end marker", bgzf_file(plain, 5000) + std::string(8, '\0')},
      {"zero bytes beyond one read of input", gzip_member(plain) + std::string(600000, '\0')},
  };
  for (const char* inflater : INFLATERS) {
    for (const auto& c : cases) {
      for (const std::size_t capacity : {1U, 100U, 65536U}) {
        for (const std::size_t piece : {1U, 7U, 1U << 20}) {
          const Decompressed result = decompress(c.compressed, capacity, piece, inflater);
          const std::string where = std::string(c.why) + ", capacity " + std::to_string(capacity) +
                                    ", pieces " + std::to_string(piece) + ", " +
                                    inflater_name(inflater);
          EXPECT_FALSE(result.failed) << where;
          EXPECT_TRUE(result.bytes == plain) << where;
        }
      }
    }
  }
}

// `cat a.gz b.gz` of files as gzip writes them (each with its file name):
// the second header may fall across any boundary of the reader's reads.
TEST(ReadGzip, ReadsAHeaderThatStraddlesTheReadersBlock) {
  const std::size_t block = 256 * 1024;
  const std::string first_plain = noise(block - 2000, 1);
  const std::string second_plain = sample_lines(50);
  const std::string first_deflate_and_trailer = gzip_member(first_plain, {}).substr(10);
  const std::vector<GzipHeaderFields> second_headers = {
      {.name = "GCF_000001405.40_GRCh38.p14_genomic.gff"},
      {.extra = std::string(40, 'x')},
      {.extra = extra_subfield('B', 'D', "bd"), .name = "n", .comment = "c", .header_crc = true}};
  for (const GzipHeaderFields& fields : second_headers) {
    const std::string second = gzip_member(second_plain, fields);
    for (std::size_t before = 0; before <= 80; ++before) {
      // The first member's name pads it to end `before` bytes short of the
      // block.
      const std::size_t name_size = block - before - first_deflate_and_trailer.size() - 11;
      const std::string first =
          gzip_header({.name = std::string(name_size, 'a')}) + first_deflate_and_trailer;
      ASSERT_EQ(first.size(), block - before);
      const Decompressed result = decompress(first + second, 65536);
      EXPECT_FALSE(result.failed) << before << " bytes before the block's end";
      EXPECT_TRUE(result.bytes == first_plain + second_plain)
          << before << " bytes before the block's end";
    }
  }
}

// Several members of several kinds, small enough to cut everywhere.
std::string small_members(const std::string& plain) {
  const std::size_t third = plain.size() / 3;
  return gzip_member(
             plain.substr(0, third),
             {.extra = extra_subfield('A', 'P', "apple"), .name = "a", .header_crc = true}) +
         bgzf_shaped_member(plain.substr(third, third), {.name = "b", .header_crc = true}) +
         gzip_member("", {.comment = "empty"}) + bgzf_member(plain.substr(2 * third, 10)) +
         gzip_member(plain.substr(2 * third + 10));
}

TEST(ReadGzip, GivesTheSameBytesWhereverTheInputIsCut) {
  const std::string plain = sample_lines(8);
  const std::string compressed = small_members(plain);
  for (const char* inflater : INFLATERS) {
    for (const std::size_t capacity : {1U, 13U, 4096U}) {
      for (std::size_t cut = 0; cut <= compressed.size(); ++cut) {
        const std::string where = "cut at " + std::to_string(cut) + ", capacity " +
                                  std::to_string(capacity) + ", " + inflater_name(inflater);
        const Decompressed whole =
            decompress_from(read_cut_at(compressed, {cut}), capacity, inflater);
        ASSERT_FALSE(whole.failed) << where;
        ASSERT_TRUE(whole.bytes == plain) << where;
        // The same input ending at the cut: the bytes before a failure are
        // the file's own.
        const std::string cut_short = compressed.substr(0, cut);
        const Decompressed part = decompress_from(read_in_pieces(cut_short, 5), capacity, inflater);
        ASSERT_TRUE(plain.starts_with(part.bytes)) << where;
      }
    }
  }
}

// Random members, headers, reads and capacities against the plain text.
TEST(ReadGzip, MatchesThePlainTextForRandomMembersReadsAndCapacities) {
  std::mt19937 rng(20240607);
  const std::string lines = sample_lines(400);
  auto pick = [&](std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(rng);
  };
  auto random_text = [&](std::size_t most) {
    std::string text(pick(most + 1), 'a');
    for (char& byte : text) byte = static_cast<char>(1 + pick(255));
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::string plain;
    std::string compressed;
    const std::size_t members = 1 + pick(5);
    for (std::size_t m = 0; m < members; ++m) {
      const std::size_t from = pick(lines.size());
      const std::string part = lines.substr(from, pick(pick(2) == 0 ? 100 : 70000));
      GzipHeaderFields fields;
      if (pick(2) == 0) fields.name = random_text(300);
      if (pick(3) == 0) fields.comment = random_text(300);
      if (pick(3) == 0) fields.extra = random_text(100);
      fields.header_crc = pick(2) == 0;
      fields.text = pick(2) == 0;
      plain += part;
      compressed += pick(2) == 0 ? bgzf_shaped_member(part, fields, pick(4) == 0 ? 1 : 0)
                                 : gzip_member(part, fields, static_cast<int>(pick(10)));
    }
    if (pick(4) == 0) compressed += std::string(pick(100), '\0');
    const std::size_t piece = 1 + pick(pick(2) == 0 ? 16 : 300000);
    const std::size_t capacity = 1 + pick(pick(2) == 0 ? 16 : 300000);
    const char* inflater = INFLATERS[pick(INFLATERS.size())];
    const Decompressed result = decompress(compressed, capacity, piece, inflater);
    ASSERT_FALSE(result.failed) << "round " << round << ", " << inflater_name(inflater);
    ASSERT_TRUE(result.bytes == plain) << "round " << round << ", " << inflater_name(inflater);
  }
}

// The ways one input can arrive: in reads of every size from one byte up,
// and in reads cut at every position (alone, and in pairs near the end).
std::vector<std::pair<std::string, std::function<ReadFn()>>> every_arrival(
    const std::string& compressed) {
  std::vector<std::pair<std::string, std::function<ReadFn()>>> arrivals;
  for (std::size_t piece = 1; piece <= compressed.size(); ++piece) {
    arrivals.emplace_back("pieces of " + std::to_string(piece),
                          [&compressed, piece] { return read_in_pieces(compressed, piece); });
  }
  for (std::size_t cut = 0; cut <= compressed.size(); ++cut) {
    arrivals.emplace_back("a cut at " + std::to_string(cut),
                          [&compressed, cut] { return read_cut_at(compressed, {cut}); });
  }
  const std::size_t near_end = compressed.size() > 12 ? compressed.size() - 12 : 0;
  for (std::size_t first = near_end; first <= compressed.size(); ++first) {
    for (std::size_t second = first + 1; second <= compressed.size(); ++second) {
      arrivals.emplace_back("cuts at " + std::to_string(first) + " and " + std::to_string(second),
                            [&compressed, first, second] {
                              return read_cut_at(compressed, {first, second});
                            });
    }
  }
  return arrivals;
}

// A member with BGZF's size subfield is verified whole, whatever its size
// fields say, before any of its bytes go out: each lie or damage below ends
// as a failure with nothing of the member handed out, however the input
// arrives and whatever the room of the reads. (Only one that inflates to
// more than the 64 KiB a BGZF member holds is gzip and streams.)
TEST(ReadGzip, HandsOutNothingOfABgzfMemberThatDoesNotVerify) {
  const std::string plain = sample_lines(6);
  const std::string first = plain.substr(0, 300);
  const std::string text = plain.substr(300);
  const std::string sound = bgzf_member(first);
  const std::string member = bgzf_shaped_member(text, {});
  const auto bad_crc = [](std::string bytes) {
    bytes[bytes.size() - 8] ^= 1;
    return bytes;
  };
  const std::string end = bgzf_member("");
  struct Case {
    std::string why;
    std::string damaged;  // after the sound member
  };
  std::vector<Case> cases = {
      {"ISIZE 3, CRC right", with_size_field(member, 3) + end},
      {"ISIZE 0, CRC right", with_size_field(member, 0) + end},
      {"ISIZE one less, CRC right", with_size_field(member, text.size() - 1) + end},
      {"ISIZE one more, CRC right", with_size_field(member, text.size() + 1) + end},
      {"ISIZE 64 KiB more, CRC right", with_size_field(member, text.size() + 65536) + end},
      {"a bad CRC", bad_crc(member) + end},
      {"a bad CRC, BSIZE one too large", bad_crc(bgzf_shaped_member(text, {}, 1)) + end},
      {"a bad CRC, BSIZE one too small", bad_crc(bgzf_shaped_member(text, {}, -1)) + end},
      {"a bad CRC, BSIZE past the input's end", bad_crc(bgzf_shaped_member(text, {}, 5000))},
      {"a bad CRC, BSIZE inside the header",
       bad_crc(bgzf_shaped_member(text, {}, 20 - static_cast<int>(member.size()))) + end},
      {"ISIZE 3, BSIZE one too large", with_size_field(bgzf_shaped_member(text, {}, 1), 3) + end},
      {"ISIZE 3, BSIZE one too small", with_size_field(bgzf_shaped_member(text, {}, -1), 3) + end},
      {"cut inside its deflate data", member.substr(0, member.size() / 2)},
      {"cut inside its trailer", member.substr(0, member.size() - 3)},
      {"cut inside its trailer, BSIZE one too large",
       bgzf_shaped_member(text, {}, 1).substr(0, member.size() - 3)},
  };
  for (std::size_t at = 20; at < member.size() - 8; at += 13) {
    std::string flipped = member;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    cases.push_back({"byte " + std::to_string(at) + " of its deflate data flipped", flipped + end});
  }
  for (const Case& c : cases) {
    const std::string compressed = sound + c.damaged;
    for (const char* inflater : INFLATERS) {
      for (const std::size_t capacity : {1U, 3U, 4096U, 65536U, 262144U}) {
        for (const std::size_t piece : {1U, 7U, 1U << 20}) {
          const Decompressed result = decompress(compressed, capacity, piece, inflater);
          const std::string where = c.why + ", capacity " + std::to_string(capacity) +
                                    ", pieces of " + std::to_string(piece) + ", " +
                                    inflater_name(inflater);
          // A flipped byte may leave deflate data that inflates to the
          // same text: then the CRC still holds and so does the member.
          if (!result.failed && result.bytes == plain) continue;
          EXPECT_TRUE(result.failed) << where;
          EXPECT_EQ(result.bytes, first) << where;
        }
      }
      for (const auto& [arrival, source] : every_arrival(compressed)) {
        const Decompressed result = decompress_from(source(), 65536, inflater);
        if (!result.failed && result.bytes == plain) continue;
        EXPECT_TRUE(result.failed) << c.why << ", " << arrival;
        EXPECT_EQ(result.bytes, first) << c.why << ", " << arrival;
      }
    }
  }
}

// BGZF cut at every length, against the simplest reference: the text of
// the members the cut leaves whole, and a failure unless it falls between
// two members.
TEST(ReadGzip, HandsOutTheWholeMembersOfBgzfCutAnywhere) {
  const std::string plain = sample_lines(12);
  std::vector<std::pair<std::size_t, std::size_t>> ends;  // compressed, plain
  std::string compressed;
  for (std::size_t at = 0; at < plain.size(); at += 400) {
    compressed += bgzf_member(plain.substr(at, 400));
    ends.emplace_back(compressed.size(), std::min(at + 400, plain.size()));
  }
  for (std::size_t length = 0; length <= compressed.size(); ++length) {
    std::size_t whole_text = 0;
    bool between = length == 0;
    for (const auto& [compressed_end, plain_end] : ends) {
      if (compressed_end <= length) whole_text = plain_end;
      between = between || compressed_end == length;
    }
    const std::string cut = compressed.substr(0, length);
    for (const char* inflater : INFLATERS) {
      for (const std::size_t capacity : {1U, 4096U, 262144U}) {
        const Decompressed result = decompress(cut, capacity, 7, inflater);
        const std::string where = "cut at " + std::to_string(length) + ", capacity " +
                                  std::to_string(capacity) + ", " + inflater_name(inflater);
        ASSERT_EQ(result.failed, !between) << where;
        ASSERT_EQ(result.bytes, plain.substr(0, whole_text)) << where;
      }
    }
  }
}

// Gene lines, the last of them naming LAST1 and ending the text.
std::string lines_ending_with_a_gene() {
  return sample_lines(4) + "chr1\tRefSeq\tgene\t1\t2\t.\t+\t.\tID=gene-LAST1;gene=LAST1\n";
}

// Members whose trailer disowns them, last in the input, and the text
// before them.
struct CorruptInput {
  std::string why;
  std::string compressed;
  std::string sound_before;
};

std::vector<CorruptInput> members_with_a_wrong_trailer(const std::string& plain) {
  std::string bad_crc = gzip_member(plain);
  bad_crc[bad_crc.size() - 8] ^= 1;
  const std::string bad_size = with_size_field(gzip_member(plain), plain.size() + 1);
  return {{"a bad CRC32", bad_crc, ""},
          {"a bad size", bad_size, ""},
          {"a bad size after a sound member", gzip_member(plain) + bad_size, plain}};
}

// What a corrupt member hands out is a matter of position in its output:
// every byte but its last, then a failure, however the input arrives.
TEST(ReadGzip, HandsOutTheSameBytesOfACorruptMemberHoweverItArrives) {
  const std::string plain = lines_ending_with_a_gene();
  for (const auto& [why, compressed, sound_before] : members_with_a_wrong_trailer(plain)) {
    const std::string expected = sound_before + plain.substr(0, plain.size() - 1);
    for (const char* inflater : INFLATERS) {
      for (const std::size_t capacity : {1U, 3U, 4096U}) {
        for (const auto& [arrival, source] : every_arrival(compressed)) {
          const Decompressed result = decompress_from(source(), capacity, inflater);
          const std::string where = why + ", " + arrival + ", capacity " +
                                    std::to_string(capacity) + ", " + inflater_name(inflater);
          ASSERT_TRUE(result.failed) << where;
          ASSERT_EQ(result.bytes, expected) << where;
        }
      }
    }
  }
}

// The same through the scan: a match on the member's last line is never
// reported, one on an earlier line always is.
TEST(ReadGzip, ScansACorruptMemberToTheSameAnswerHoweverItArrives) {
  const std::string plain = lines_ending_with_a_gene();
  struct Name {
    const char* name;
    bool found;
  };
  for (const auto& [why, compressed, sound_before] : members_with_a_wrong_trailer(plain)) {
    for (const Name& name : {Name{"LAST1", false}, Name{"GN2", true}}) {
      const NamePatterns patterns = build_name_patterns(name.name);
      for (const std::size_t block : {2U, 4096U}) {
        for (const auto& [arrival, source] : every_arrival(compressed)) {
          const testing::EngineRun run(
              first_line_matcher(patterns, select_gene_field_search().find));
          const bool read_to_end = scan_stream(read_gzip(source()), run.consumer, block);
          const std::optional<std::string> record = run.first();
          const std::string where =
              why + ", " + name.name + ", " + arrival + ", block " + std::to_string(block);
          ASSERT_EQ(record.has_value(), name.found) << where;
          ASSERT_EQ(read_to_end, name.found) << where;
        }
      }
    }
  }
}

// A read failure among the zero bytes after the last member is a failure,
// not the end of the input: the last line, which lacks its newline, must
// not come out as a line.
TEST(ReadGzip, FailsOnAReadFailureInThePaddingAfterTheLastMember) {
  const std::string plain = "chr1\tRefSeq\tgene\t1\t2\t.\t+\t.\tgene=ABC1";
  for (const std::string& last : {gzip_member(plain), bgzf_file(plain)}) {
    for (const std::size_t zeros : {0U, 1U, 100U, 300000U}) {
      const std::string compressed = last + std::string(zeros, '\0');
      for (const char* inflater : INFLATERS) {
        for (const std::size_t piece : {1U, 7U, 1U << 20}) {
          const Decompressed result =
              decompress_from(read_in_pieces(compressed, piece, true), 4096, inflater);
          const std::string where = std::to_string(zeros) + " zero bytes, pieces of " +
                                    std::to_string(piece) + ", " + inflater_name(inflater);
          EXPECT_TRUE(result.failed) << where;
          EXPECT_TRUE(plain.starts_with(result.bytes)) << where;
        }
      }
    }
  }
}

// Reads whose capacity changes from one to the next: the byte held back
// moves between the caller's buffer and the reader's own. Members of a few
// bytes at the input's end, where the inflater may take the input's last
// byte while it still holds output.
TEST(ReadGzip, GivesTheSameBytesWhenTheCapacityChangesBetweenReads) {
  const std::string plain = "hello world\n";
  std::string bad_crc = gzip_member(plain);
  bad_crc[bad_crc.size() - 8] ^= 1;
  struct Case {
    const char* why;
    std::string compressed;
    std::string bytes;  // handed out before the end
    bool sound;
  };
  const std::vector<Case> cases = {
      {"a sound member", gzip_member(plain), plain, true},
      {"a bad CRC32", bad_crc, plain.substr(0, plain.size() - 1), false},
      // Found by the fuzzer: the deflate data's last block ends in the
      // bytes before the trailer, which ISA-L takes all of at once.
      {"11 bytes of fixed codes, a zero trailer",
       std::string("\x1f\x8b\x08\x11\x0b\x9d\xa5\x00\x00\x00\x00\xeb\x08\xda\x00\x03"
                   "\x00\x00\x00\x00\x00\x00\x00\x00",
                   24),
       "\x88R" + std::string(8, '\xb0'), false},
  };
  for (const Case& c : cases) {
    for (const char* inflater : INFLATERS) {
      for (const std::size_t piece : {1U, 1U << 20}) {
        for (std::size_t first = 1; first <= 14; ++first) {
          for (std::size_t second = 1; second <= 14; ++second) {
            ReadFn reader = read_gzip(read_in_pieces(c.compressed, piece), nullptr, inflater);
            std::string bytes;
            std::vector<char> buffer(16);
            std::ptrdiff_t count;
            for (std::size_t call = 0;; ++call) {
              count = reader(buffer.data(), call == 0 ? first : call == 1 ? second : 1);
              if (count <= 0) break;
              bytes.append(buffer.data(), static_cast<std::size_t>(count));
            }
            const std::string where = std::string(c.why) + ", pieces of " + std::to_string(piece) +
                                      ", capacities " + std::to_string(first) + ", " +
                                      std::to_string(second) + ", then 1, " +
                                      inflater_name(inflater);
            EXPECT_EQ(count, c.sound ? 0 : -1) << where;
            EXPECT_EQ(bytes, c.bytes) << where;
          }
        }
      }
    }
  }
}

// Past its first 4 MiB, BGZF is checked with ISA-L's CRC32 where ISA-L
// loads: a bad CRC there is still a failure, found before any of the
// member's bytes go out, and sound members read as they do with
// libdeflate's.
TEST(ReadGzip, ChecksBgzfMembersPastTheFirstMebibytesWithEitherCrc) {
  std::string plain;
  while (plain.size() < (6U << 20)) plain += sample_lines(2000);
  const std::size_t cut = plain.size() - 70000;
  const std::string head = plain.substr(0, cut);
  const std::string last = plain.substr(cut, 60000);
  std::string bad = bgzf_member(last);
  bad[bad.size() - 6] ^= 1;  // the CRC32
  const std::string sound = bgzf_file(head) + bgzf_member(last);
  const std::string corrupt = bgzf_file(head) + bad;
  for (const char* inflater : INFLATERS) {
    const Decompressed read = decompress(sound, 262144, 1 << 20, inflater);
    EXPECT_FALSE(read.failed) << inflater_name(inflater);
    EXPECT_TRUE(read.bytes == head + last) << inflater_name(inflater);
    const Decompressed failed = decompress(corrupt, 262144, 1 << 20, inflater);
    EXPECT_TRUE(failed.failed) << inflater_name(inflater);
    EXPECT_TRUE(failed.bytes == head) << inflater_name(inflater);
  }
}

}  // namespace
}  // namespace gffgene
