// SPDX-License-Identifier: MIT
// The lines a scan keeps: copies of the lines its matcher confirmed, each
// with where it starts in the input and the names it stands for. The scan
// owns them, so that every program and the Python package hand out lines
// kept one way, and takes them back to a mark when a block turns out not
// to be the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace gffgene {

// `bytes` of memory for a list that only grows, or a table; from 2 MiB on,
// whole huge pages (aligned, advised): a list of 100,000 line records then
// costs two faults rather than 900. Throws std::bad_alloc. Freed by
// free_list_memory.
void* list_memory(std::size_t bytes);
void free_list_memory(void* memory) noexcept;

template <typename Item>
struct ListAllocator {
  using value_type = Item;
  ListAllocator() = default;
  template <typename Other>
  ListAllocator(const ListAllocator<Other>&) {}
  Item* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(Item)) throw std::bad_alloc();
    return static_cast<Item*>(list_memory(count * sizeof(Item)));
  }
  void deallocate(Item* items, std::size_t) noexcept { free_list_memory(items); }
  template <typename Other>
  bool operator==(const ListAllocator<Other>&) const {
    return true;
  }
};

class KeptLines {
 public:
  struct Line {
    std::string_view bytes;  // as read, newline included when it has one
    std::uint64_t offset;    // where it starts in the (decompressed) input
    std::size_t names_begin;
    std::uint32_t names_size;
    std::uint32_t own_names;  // the first names are the line's own
  };
  // What mark() saw: rewind() goes back to it.
  struct Mark {
    std::size_t chunks = 0, chunk_used = 0, lines = 0, names = 0;
  };

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const Line& operator[](std::size_t index) const { return lines_[index]; }
  // A line's names: all of them, or those the line stands for itself.
  std::span<const std::uint32_t> names(const Line& line) const {
    return {names_.data() + line.names_begin, line.names_size};
  }
  std::span<const std::uint32_t> own_names(const Line& line) const {
    return names(line).first(line.own_names);
  }

  // How many lines were kept by taking their buffer over (for tests).
  std::size_t lines_taken_over() const { return lines_taken_over_; }

  // Room for `lines` more lines (and a name each) without the lists'
  // growing, which for a long list would copy them into fresh pages time
  // after time. A hint: where memory is short it reserves nothing.
  void reserve(std::size_t lines) noexcept;

  Mark mark() const;
  void rewind(const Mark& mark);
  void clear();

  // The engine's side: room for a copy of `size` bytes that stays where it
  // is (views of kept lines stay valid as more are kept); throws
  // std::bad_alloc when memory is short. keep() makes the copy a line with
  // the names given (or throws, keeping nothing); a copy not kept leaves
  // its room to the next.
  char* room_for(std::size_t size);
  void keep(std::size_t size, std::uint64_t offset, std::span<const std::uint32_t> names,
            std::uint32_t own_names);
  // Keeps `line`, which lies in `mapping` (an anonymous mapping of
  // `mapping_size` bytes, now the kept lines' to munmap), without a copy.
  // On a throw the mapping is unmapped and nothing is kept.
  void keep_in_mapping(char* mapping, std::size_t mapping_size, std::string_view line,
                       std::uint64_t offset, std::span<const std::uint32_t> names,
                       std::uint32_t own_names);

 private:
  // Chunks are malloc'd (mapped_size 0) or anonymous mappings taken over.
  struct ChunkFree {
    std::size_t mapped_size = 0;
    void operator()(char* bytes) const;
  };
  struct Chunk {
    std::unique_ptr<char[], ChunkFree> bytes;
    std::size_t size;
  };
  // Chunks never move and are each one allocation of whole 2 MiB (aligned,
  // so the kernel can back each with one huge page): one allocation per
  // few thousand lines, and a view of a copy stays valid.
  std::vector<Chunk> chunks_;
  std::size_t chunk_used_ = 0;  // bytes in use of chunks_.back()
  std::vector<Line, ListAllocator<Line>> lines_;
  std::vector<std::uint32_t> names_;
  std::size_t lines_taken_over_ = 0;
};

}  // namespace gffgene
