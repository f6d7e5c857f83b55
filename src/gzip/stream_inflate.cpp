// SPDX-License-Identifier: MIT
#include "stream_inflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>

namespace gffgene {

namespace {

// Raw deflate: the reader parses the header and checks the trailer itself.
constexpr int ZLIB_RAW_DEFLATE = -15;

std::uint32_t clamp_32(std::size_t size) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
}

}  // namespace

StreamInflate::~StreamInflate() {
  std::free(isal_state_);
  if (zlib_ready_) inflateEnd(&zlib_);
}

const IsalInflate& StreamInflate::isal(const char* isal_library) noexcept {
  if (!tried_isal_) {
    tried_isal_ = true;
    // Loading takes a descriptor and the library; zlib needs neither.
    isal_ = load_isal_inflate(isal_library);
  }
  return isal_;
}

bool StreamInflate::start(const char* isal_library) noexcept {
  isal(isal_library);
  crc_ = 0;
  total_out_ = 0;
  if (isal_.loaded()) {
    if (isal_state_ == nullptr) {
      isal_state_ = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
      if (isal_state_ == nullptr) return false;
    }
    isal_.inflate_init(isal_state_);
    // ISA-L keeps the CRC32 of the raw data itself under this flag.
    isal_state_->crc_flag = ISAL_GZIP_NO_HDR;
    return true;
  }
  if (zlib_ready_) return inflateReset(&zlib_) == Z_OK;
  zlib_ = z_stream{};
  zlib_ready_ = inflateInit2(&zlib_, ZLIB_RAW_DEFLATE) == Z_OK;
  return zlib_ready_;
}

InflateStep StreamInflate::step(const unsigned char* in, std::size_t in_size, unsigned char* out,
                                std::size_t out_size) noexcept {
  InflateStep result;
  if (isal_.loaded()) {
    inflate_state& state = *isal_state_;
    state.next_in = const_cast<unsigned char*>(in);
    state.avail_in = clamp_32(in_size);
    state.next_out = out;
    state.avail_out = clamp_32(out_size);
    const int status = isal_.inflate(&state);
    result.consumed = static_cast<std::size_t>(state.next_in - in);
    result.produced = static_cast<std::size_t>(state.next_out - out);
    result.failed = status < 0;
    result.finished = !result.failed && state.block_state == ISAL_BLOCK_FINISH;
    crc_ = state.crc;
    total_out_ = state.total_out;
    return result;
  }
  zlib_.next_in = const_cast<unsigned char*>(in);
  zlib_.avail_in = clamp_32(in_size);
  zlib_.next_out = out;
  zlib_.avail_out = clamp_32(out_size);
  const int status = inflate(&zlib_, Z_NO_FLUSH);
  result.consumed = static_cast<std::size_t>(zlib_.next_in - in);
  result.produced = static_cast<std::size_t>(zlib_.next_out - out);
  // Z_BUF_ERROR is no error: nothing could be done with what was given.
  result.failed = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR;
  result.finished = status == Z_STREAM_END;
  crc_ = libdeflate_crc32(crc_, out, result.produced);
  total_out_ += static_cast<std::uint32_t>(result.produced);
  return result;
}

std::size_t StreamInflate::read_past_end() const {
  // zlib gives back what it read past the end before it returns.
  return isal_.loaded() ? static_cast<std::size_t>(isal_state_->read_in_length) / 8 : 0;
}

}  // namespace gffgene
