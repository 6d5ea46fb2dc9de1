// Print statements: items sent to the screen, or for one statement to a file open in output mode.
//
// A statement is select_output (when it goes to a file), then items, each followed by nothing, a
// zone move to the next 14-column print zone, or a line end, which ends the statement; end_print
// ends it without a line end.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#include "morv/files.h"
#include "morv/text.h"

namespace morv {

namespace detail {
// The current statement's destination: the screen (nullptr), or the cursor of this file's number.
extern cursor* print_to;
[[gnu::cold, gnu::leaf, noreturn]] void no_such_output(call_site at);
}  // namespace detail

inline void select_output(int file_number, call_site at = call_site::current()) {
  const auto n = static_cast<unsigned>(file_number);
  if (n - 1u < 255u && detail::cursors[n].open) [[likely]] {
    detail::print_to = &detail::cursors[n];
    return;
  }
  detail::no_such_output(at);
}

// gnu::leaf, as the slow paths in files.h: the library never calls back into a program.
[[gnu::leaf]] void print_text(std::string_view t, call_site at = call_site::current());

// Most items go to an output-mode file's buffer with room for them: one store.
inline void print_text(const short_text& t, call_site at = call_site::current()) {
  detail::cursor* c = detail::print_to;
  if (c != nullptr && c->print_next + t.size() < c->print_end) [[likely]] {
    t.store_at(c->print_next);
    c->print_next += t.size();
    return;
  }
  print_text(std::string_view(t), at);
}
void print_text_zone(std::string_view t, call_site at = call_site::current());
void print_count(std::int32_t count, call_site at = call_site::current());
[[gnu::leaf]] void print_line(std::string_view t, call_site at = call_site::current());
inline void end_print() { detail::print_to = nullptr; }

namespace detail {
[[gnu::cold, gnu::leaf]] short_text hex_text_of_wide(std::int32_t value);
[[gnu::cold, gnu::leaf]] std::int32_t round_to_integer_slow(real value, call_site at);

// The one or two digits of every byte.
inline constexpr std::array<short_text, 256> byte_digits = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<short_text, 256> made{};
  for (std::size_t v = 0; v < 256; ++v) {
    const char pair[2] = {digits[v >> 4], digits[v & 15u]};
    made[v] = v < 16 ? short_text(digits[v]) : short_text(std::string_view(pair, 2));
  }
  return made;
}();
}  // namespace detail

// Upper-case hexadecimal digits of the 32-bit pattern, without leading zeros: 1 to 8 characters.
inline short_text hex_text(std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if (v < 256) [[likely]] return detail::byte_digits[v];
  return detail::hex_text_of_wide(value);
}

// The nearest 32-bit integer, halves to even; error 6 "Overflow" outside the signed range.
inline std::int32_t round_to_integer(real value, call_site at = call_site::current()) {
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
