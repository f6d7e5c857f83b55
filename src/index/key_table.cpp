// SPDX-License-Identifier: MIT
#include "key_table.h"

#include <algorithm>

#include "index_format.h"

namespace gffgene::index {

namespace {

constexpr std::size_t CHUNK = 32;
constexpr std::size_t CHUNK_DATA = CHUNK - 5;
// Small: a build holds one table a partition (a thousand of them), and a
// small file leaves most of them empty; a table grows to its partition's
// keys once and keeps that size for the next.
constexpr unsigned FIRST_SLOT_BITS = 6;

}  // namespace

KeyTable::KeyTable(unsigned prefix_bits)
    : prefix_bits_(prefix_bits),
      shift_(64 - FIRST_SLOT_BITS),
      slots_(std::size_t{1} << FIRST_SLOT_BITS),
      chunks_(CHUNK) {}

void KeyTable::grow() {
  std::vector<Key> bigger(slots_.size() * 2);
  --shift_;
  const std::size_t mask = bigger.size() - 1;
  for (const Key& slot : slots_) {
    if (slot.first == EMPTY) continue;
    std::size_t at = home(slot.hash);
    while (bigger[at].first != EMPTY) at = (at + 1) & mask;
    bigger[at] = slot;
  }
  slots_ = std::move(bigger);
}

void KeyTable::append_delta(Key& key, std::uint64_t delta) {
  do {
    unsigned char byte = static_cast<unsigned char>(delta & 0x7f);
    delta >>= 7;
    if (delta != 0) byte |= 0x80;
    if (key.tail == 0 || chunks_[key.tail * CHUNK + 4] == CHUNK_DATA) {
      const std::uint32_t chunk = static_cast<std::uint32_t>(chunks_.size() / CHUNK);
      chunks_.resize(chunks_.size() + CHUNK);
      if (key.tail == 0) {
        key.head = chunk;
      } else {
        put_u32(&chunks_[key.tail * CHUNK], chunk);
      }
      key.tail = chunk;
    }
    unsigned char* tail = &chunks_[key.tail * CHUNK];
    tail[5 + tail[4]] = byte;
    ++tail[4];
  } while (delta != 0);
}

void KeyTable::add(std::uint64_t hash, std::uint64_t offset) {
  if ((key_count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = home(hash);
  while (slots_[at].first != EMPTY) {
    Key& key = slots_[at];
    if (key.hash == hash) {
      if (key.last == offset) return;  // the line holds the key twice
      append_delta(key, offset - key.last);
      key.last = offset;
      return;
    }
    at = (at + 1) & mask;
  }
  slots_[at] = {hash, offset, offset, 0, 0};
  ++key_count_;
}

std::span<KeyTable::Key> KeyTable::sorted_keys() {
  if (key_count_ == 0) return {};
  // In slot order the keys are in hash order but for those a probe carried
  // past a neighbour (a few places) and those it carried round the end to
  // the start.
  std::vector<Key> wrapped;
  std::size_t count = 0;
  for (std::size_t at = 0; at < slots_.size(); ++at) {
    const Key slot = slots_[at];
    if (slot.first == EMPTY) continue;
    if (home(slot.hash) > at) {
      wrapped.push_back(slot);
    } else {
      slots_[count++] = slot;
    }
  }
  // The carried round go last, then everything a few places back at most
  // (a key carried round may still sort before the last few of the end).
  std::sort(wrapped.begin(), wrapped.end(),
            [](const Key& a, const Key& b) { return a.hash < b.hash; });
  for (const Key& slot : wrapped) slots_[count++] = slot;
  for (std::size_t at = 1; at < count; ++at) {
    for (std::size_t back = at; back > 0 && slots_[back].hash < slots_[back - 1].hash; --back) {
      std::swap(slots_[back], slots_[back - 1]);
    }
  }
  return {slots_.data(), count};
}

void KeyTable::clear() {
  if (key_count_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Key{});
  chunks_.resize(CHUNK);
  key_count_ = 0;
}

void KeyTable::encode(const Key& key, std::string& list) const {
  put_varint(list, key.first);
  for (std::uint32_t chunk = key.head; chunk != 0;) {
    const unsigned char* at = &chunks_[chunk * CHUNK];
    list.append(reinterpret_cast<const char*>(at + 5), at[4]);
    chunk = get_u32(at);
  }
}

}  // namespace gffgene::index
