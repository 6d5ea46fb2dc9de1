// The fast paths of print.h's inline operations: an item that fits in an output-mode file's buffer
// is one 16-byte store, the digits of a byte come from a table, and a whole real converts back and
// forth in plain conversions, which vanish for a real made from a byte. Included at the end of
// print.h, whose declarations these define; the slow paths are out of line and gnu::leaf
// (files_fast.h).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "morv/files.h"
#include "morv/text.h"

namespace morv {

namespace detail {
// The current statement's destination: the screen (nullptr), or an output-mode number's record (a
// binary-mode number's statement goes to a record with no room, where its first character is
// refused).
extern open_number* print_to;
[[gnu::cold, gnu::leaf]] void select_output_slow(int file_number, call_site at);
[[gnu::cold, gnu::leaf]] short_text hex_text_of_wide(std::int32_t value);
[[gnu::cold, gnu::leaf]] std::int32_t round_to_integer_slow(real value, call_site at);

// The one or two digits of every byte.
inline constexpr std::array<short_text, 256> byte_digits = [] {
  std::array<short_text, 256> made{};
  for (std::size_t v = 0; v < 256; ++v) {
    const char pair[2] = {hex_digits[v >> 4], hex_digits[v & 15u]};
    made[v] = v < 16 ? short_text(hex_digits[v]) : short_text(std::string_view(pair, 2));
  }
  return made;
}();
}  // namespace detail

inline void select_output(int file_number, call_site at) {
  const auto n = static_cast<unsigned>(file_number);
  if (n - 1u < 255u && detail::numbers[n].mode == detail::number_mode::output) [[likely]] {
    detail::print_to = &detail::numbers[n];
    return;
  }
  detail::select_output_slow(file_number, at);
}

// Most items go to an output-mode file's buffer with room for them: one store.
inline void print_text(const short_text& t, call_site at) {
  detail::open_number* to = detail::print_to;
  if (to != nullptr && to->print_next + t.size() < to->print_end) [[likely]] {
    t.store_at(to->print_next);
    to->print_next += t.size();
    return;
  }
  print_text(std::string_view(t), at);
}

inline void end_print() { detail::print_to = nullptr; }

inline short_text hex_text(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if (v < 256) [[likely]] return detail::byte_digits[v];
  return detail::hex_text_of_wide(value);
}

inline std::int32_t round_to_integer(real value, call_site at) {
  // Most values are whole and in range: truncation gives them back, bit for bit (-0 goes the slow
  // way). Plain conversions and a compare of bits let the compiler see through a real made from a
  // byte and drop the test.
  if (value >= -0x1p31f && value < 0x1p31f) [[likely]] {
    const auto whole = static_cast<std::int32_t>(value);
    if (std::bit_cast<std::uint32_t>(static_cast<real>(whole)) == std::bit_cast<std::uint32_t>(value))
        [[likely]]
      return whole;
  }
  return detail::round_to_integer_slow(value, at);
}

}  // namespace morv
