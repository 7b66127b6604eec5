#pragma once
// What the fuzz targets outside HTTP/1 share: the failing check and the
// splitting of a fuzz input into a plan of piece sizes and the bytes to feed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace brelvo::fuzz {

// Traps unless `ok`; libFuzzer reports the trap as a crash with the input.
inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `bytes` cut into pieces whose sizes (1 to 256) are taken in turn from
// `sizes`, each byte the size less one. Empty `sizes` gives one piece.
template <std::size_t N>
std::vector<std::string_view> pieces_of(std::string_view bytes,
                                        const std::array<std::uint8_t, N>& sizes) {
  std::vector<std::string_view> out;
  std::size_t turn = 0;
  while (!bytes.empty()) {
    const std::size_t n = N == 0 ? bytes.size() : std::size_t{sizes[turn++ % N]} + 1;
    out.push_back(bytes.substr(0, n));
    bytes.remove_prefix(out.back().size());
  }
  return out;
}

// An input read as a flags byte, N piece sizes and the bytes to feed. None
// when shorter than the plan.
template <std::size_t N>
struct PiecePlan {
  std::uint8_t flags = 0;
  std::array<std::uint8_t, N> sizes{};
  std::string_view bytes;
};
template <std::size_t N>
bool read_plan(const std::uint8_t* data, std::size_t size, PiecePlan<N>& plan) {
  if (size < N + 1) return false;
  plan.flags = data[0];
  for (std::size_t i = 0; i < N; ++i) plan.sizes[i] = data[1 + i];
  plan.bytes = as_text(data + N + 1, size - N - 1);
  return true;
}

}  // namespace brelvo::fuzz
