// SPDX-License-Identifier: MIT
#include "isal_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "gzip_fixtures.h"

namespace gffgene {
namespace {

TEST(IsalLoader, LoadsTheInflateTheProgramIsBuiltFor) {
  const IsalInflate isal = load_isal_inflate();
  ASSERT_TRUE(isal.loaded());
  const std::string plain = "chr1\tRefSeq\tgene\t1\t9\t.\t+\t.\tgene=ABC1;x\n";
  std::string deflated = testing::raw_deflate(plain);
  inflate_state state;
  // `state` has no initial values, so the init has to run before the buffer fields are set and
  // `inflate` is called.
  isal.inflate_init(&state);
  state.next_in = reinterpret_cast<unsigned char*>(deflated.data());
  state.avail_in = static_cast<std::uint32_t>(deflated.size());
  // The line is 39 bytes long, so 100 bytes of room let a single call reach the end of the stream.
  std::string out(100, '\0');
  state.next_out = reinterpret_cast<unsigned char*>(out.data());
  state.avail_out = static_cast<std::uint32_t>(out.size());
  ASSERT_EQ(isal.inflate(&state), ISAL_DECOMP_OK);
  EXPECT_EQ(state.block_state, ISAL_BLOCK_FINISH);
  EXPECT_EQ(out.substr(0, state.total_out), plain);
  // gzip's CRC32, as libdeflate gives it, in one piece or two.
  const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
  const std::uint32_t crc = libdeflate_crc32(0, plain.data(), plain.size());
  EXPECT_EQ(isal.crc32(0, bytes, plain.size()), crc);
  // Passing the first CRC back in has to continue it: 7 bytes, then the other 32, give the
  // one-piece value.
  EXPECT_EQ(isal.crc32(isal.crc32(0, bytes, 7), bytes + 7, plain.size() - 7), crc);
}

TEST(IsalLoader, GivesNothingForALibraryItCannotUse) {
  // Three ways to fail: a file that is absent, a real library without ISA-L's functions, and a
  // file that is no library.
  for (const char* library : {"libisal-absent.so.2", "libc.so.6", "/dev/null"}) {
    const IsalInflate isal = load_isal_inflate(library);
    EXPECT_FALSE(isal.loaded()) << library;
    EXPECT_EQ(isal.inflate, nullptr) << library;
    EXPECT_EQ(isal.inflate_init, nullptr) << library;
    EXPECT_EQ(isal.crc32, nullptr) << library;
  }
}

}  // namespace
}  // namespace gffgene
