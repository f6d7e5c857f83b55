// SPDX-License-Identifier: MIT
#include "kept_lines.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace gffgene {

namespace {

constexpr std::size_t CHUNK_SIZE = std::size_t{2} << 20;
constexpr std::size_t FIRST_CHUNK_SIZE = std::size_t{64} << 10;

}  // namespace

void* list_memory(std::size_t bytes) {
  void* memory = nullptr;
  if (bytes < CHUNK_SIZE) {
    memory = std::malloc(bytes == 0 ? 1 : bytes);
  } else if (bytes <= SIZE_MAX - CHUNK_SIZE) {
    const std::size_t rounded = (bytes + CHUNK_SIZE - 1) / CHUNK_SIZE * CHUNK_SIZE;
    memory = std::aligned_alloc(CHUNK_SIZE, rounded);
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);  // a hint
  }
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void free_list_memory(void* memory) noexcept { std::free(memory); }

void KeptLines::ChunkFree::operator()(char* bytes) const {
  if (mapped_size != 0) {
    munmap(bytes, mapped_size);
  } else {
    std::free(bytes);
  }
}

KeptLines::Mark KeptLines::mark() const {
  return {chunks_.size(), chunk_used_, lines_.size(), names_.size()};
}

void KeptLines::rewind(const Mark& mark) {
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(mark.chunks), chunks_.end());
  chunk_used_ = mark.chunk_used;
  lines_.resize(mark.lines);
  names_.resize(mark.names);
}

void KeptLines::clear() { rewind({}); }

void KeptLines::reserve(std::size_t lines) noexcept {
  try {
    lines_.reserve(lines_.size() + lines);
    names_.reserve(names_.size() + lines);
  } catch (...) {
    // Growing as lines come serves as well.
  }
}

char* KeptLines::room_for(std::size_t size) {
  if (chunks_.empty() || chunks_.back().size - chunk_used_ < size) {
    if (size > SIZE_MAX - CHUNK_SIZE) throw std::bad_alloc();
    // The first chunk is small, from the heap: a lookup keeps one line, and
    // a 2 MiB chunk would cost it a mapping of its own.
    const bool first = chunks_.empty() && size <= FIRST_CHUNK_SIZE;
    const std::size_t allocated =
        first ? FIRST_CHUNK_SIZE : (size + CHUNK_SIZE - 1) / CHUNK_SIZE * CHUNK_SIZE;
    // Room in the list first, so that a chunk made is never lost.
    chunks_.reserve(chunks_.size() + 1);
    std::unique_ptr<char[], ChunkFree> bytes(
        static_cast<char*>(first ? std::malloc(allocated)
                                 : std::aligned_alloc(CHUNK_SIZE, allocated)),
        ChunkFree{});
    if (!bytes) throw std::bad_alloc();
    // Several thousand lines a chunk, each in one huge page and one fault
    // rather than 512 (a hint: small pages serve too).
    if (!first) madvise(bytes.get(), allocated, MADV_HUGEPAGE);
    chunks_.push_back({std::move(bytes), allocated});
    chunk_used_ = 0;
  }
  return chunks_.back().bytes.get() + chunk_used_;
}

void KeptLines::keep(std::size_t size, std::uint64_t offset, std::span<const std::uint32_t> names,
                     std::uint32_t own_names) {
  const char* const bytes = chunks_.back().bytes.get() + chunk_used_;
  const std::size_t names_begin = names_.size();
  names_.insert(names_.end(), names.begin(), names.end());
  try {
    lines_.push_back(
        {{bytes, size}, offset, names_begin, static_cast<std::uint32_t>(names.size()), own_names});
  } catch (...) {
    names_.resize(names_begin);
    throw;
  }
  chunk_used_ += size;
}

void KeptLines::keep_in_mapping(char* mapping, std::size_t mapping_size, std::string_view line,
                                std::uint64_t offset, std::span<const std::uint32_t> names,
                                std::uint32_t own_names) {
  std::unique_ptr<char[], ChunkFree> bytes(mapping, ChunkFree{mapping_size});
  chunks_.reserve(chunks_.size() + 1);
  const std::size_t names_begin = names_.size();
  names_.insert(names_.end(), names.begin(), names.end());
  try {
    lines_.push_back(
        {line, offset, names_begin, static_cast<std::uint32_t>(names.size()), own_names});
  } catch (...) {
    names_.resize(names_begin);
    throw;
  }
  chunks_.push_back({std::move(bytes), mapping_size});
  // Full: the next copy starts a chunk of its own.
  chunk_used_ = mapping_size;
  ++lines_taken_over_;
}

}  // namespace gffgene
