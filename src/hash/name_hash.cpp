// SPDX-License-Identifier: MIT
#include "name_hash.h"

#include <sys/auxv.h>
#include <sys/random.h>
#include <time.h>

#include <cstring>

#include "word_loads.h"

namespace gffgene {

namespace {

__extension__ using Wide = unsigned __int128;

std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// splitmix64's finaliser, a bijection that spreads every input bit over
// the output: the hash's last step, and the key fallback's mixer.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9U;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebU;
  return x ^ (x >> 31);
}

bool keys_from_getrandom(NameHashKeys& keys) {
  auto* bytes = reinterpret_cast<unsigned char*>(&keys);
  std::size_t got = 0;
  while (got < sizeof keys) {
    const ssize_t count = getrandom(bytes + got, sizeof keys - got, GRND_NONBLOCK);
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

NameHashKeys keys_from_exec_random() {
  std::uint64_t random[2] = {0x9e3779b97f4a7c15U, 0xd1b54a32d192ed03U};
  if (const auto at_random = getauxval(AT_RANDOM); at_random != 0) {
    std::memcpy(random, reinterpret_cast<const void*>(at_random), sizeof random);
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  timespec since_boot{};
  clock_gettime(CLOCK_MONOTONIC, &since_boot);
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000U +
           static_cast<std::uint64_t>(time.tv_nsec);
  };
  const std::uint64_t clock = mix(nanoseconds(now)) ^ nanoseconds(since_boot);
  return {mix(random[0] ^ clock), mix(random[1] + clock), mix(random[0] ^ random[1] ^ ~clock)};
}

}  // namespace

NameHashKeys random_name_hash_keys() {
  NameHashKeys keys{};
  if (!keys_from_getrandom(keys)) keys = keys_from_exec_random();
  return keys;
}

namespace {

std::uint64_t hash_from(std::uint64_t state, std::string_view bytes, const NameHashKeys& keys) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  state ^= left;
  for (; left > 16; at += 16, left -= 16) {
    state = fold_multiply(load_8(at) ^ keys.a, load_8(at + 8) ^ state ^ keys.b);
  }
  std::uint64_t a;
  std::uint64_t b;
  load_ends(at, left, a, b);
  // The table takes a slot from the low bits. When names differ only in
  // their last bytes (a shared prefix, numbered names), the product's low
  // half holds no trace of them and, for one draw of keys in a few hundred,
  // its high half piles them into a few runs of slots; a finaliser that
  // spreads every bit over the others leaves no draw like that.
  return mix(fold_multiply(a ^ keys.a, b ^ state ^ keys.b));
}

}  // namespace

std::uint64_t hash_name_bytes(std::string_view bytes, const NameHashKeys& keys) {
  return hash_from(keys.seed, bytes, keys);
}

std::uint64_t hash_name_piece(std::uint32_t parent, std::string_view bytes,
                              const NameHashKeys& keys) {
  return hash_from(fold_multiply(parent ^ keys.seed, keys.b ^ keys.a), bytes, keys);
}

}  // namespace gffgene
