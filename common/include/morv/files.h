// File numbers and byte access.
//
// The programs reach their files only through file numbers 1 to 255, bound by open_file in binary
// mode (byte access at any position, never emptied) or output mode (buffered text, emptied at the
// first write-out). Every failure raises its run-time error; nothing returns a status.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "morv/text.h"

namespace morv {

inline constexpr int binary_mode = 32;
inline constexpr int output_mode = 2;
inline constexpr int no_record_length = -1;

namespace detail {
// What a number's next operations may do without the library's slow paths. Binary mode: read on
// through the window bytes [read_next, read_end), or write on at write_position, held in the window
// at write_base + write_position, while it is below write_stop (a whole short text fits there). One
// compare of each kind and a store, with no pointer of its own to move on. The slow paths arm them, and
// whatever else touches a window or a number's position first settles them (cache.h). Output mode:
// the statement's bytes go to print_next, in the buffer, while they end before print_end.
struct cursor {
  const char* read_next = nullptr;
  const char* read_end = nullptr;
  std::uintptr_t write_base = 0;    // the byte at position p is held at write_base + p
  std::int32_t write_position = 0;  // 0 when not armed
  std::int32_t write_stop = 0;      // from here on a whole short text does not fit
  bool open = false;
  char* print_next = nullptr;
  char* print_end = nullptr;
};
extern std::array<cursor, 256> cursors;

// The slow paths, out of line. gnu::leaf: the library never calls back into a program, so a
// program's own variables stay in registers across these calls (see MORV_LTO in CMakeLists.txt).
[[gnu::cold, gnu::leaf]] short_text read_byte_slow(int file_number, call_site at);
[[gnu::cold, gnu::leaf]] void write_at_slow(int file_number, std::int32_t position, std::string_view t,
                                            call_site at);
[[gnu::cold, gnu::leaf, noreturn]] void byte_value_of_empty(call_site at);
}  // namespace detail

void open_file(const text& name, int file_number, int record_length, int mode,
               call_site at = call_site::current());

inline short_text read_byte(int file_number, call_site at = call_site::current()) {
  if (static_cast<unsigned>(file_number) < detail::cursors.size()) {
    detail::cursor& c = detail::cursors[static_cast<std::size_t>(file_number)];
    if (c.read_next != c.read_end) [[likely]] return short_text(*c.read_next++);
  }
  return detail::read_byte_slow(file_number, at);
}

// The code of the text's first character: a byte, which every real holds exactly.
inline std::uint8_t byte_value(std::string_view t, call_site at = call_site::current()) {
  if (t.empty()) [[unlikely]] detail::byte_value_of_empty(at);
  return static_cast<std::uint8_t>(t[0]);
}

inline std::uint8_t byte_value(const short_text& t, call_site at = call_site::current()) {
  if (t.empty()) [[unlikely]] detail::byte_value_of_empty(at);
  return static_cast<std::uint8_t>(t[0]);
}

[[gnu::leaf]] int at_end(int file_number, call_site at = call_site::current());

inline void write_at(int file_number, std::int32_t position, std::string_view t,
                     call_site at = call_site::current()) {
  detail::write_at_slow(file_number, position, t, at);
}

// Most writes go on where the number's last write ended: one store.
inline void write_at(int file_number, std::int32_t position, const short_text& t,
                     call_site at = call_site::current()) {
  if (static_cast<unsigned>(file_number) < detail::cursors.size()) {
    detail::cursor& c = detail::cursors[static_cast<std::size_t>(file_number)];
    if (position == c.write_position && position < c.write_stop) [[likely]] {
      t.store_at(reinterpret_cast<char*>(c.write_base + static_cast<std::uint32_t>(position)));
      c.write_position = position + static_cast<std::int32_t>(t.size());
      return;
    }
  }
  detail::write_at_slow(file_number, position, t, at);
}
void close_file(int file_number, call_site at = call_site::current());
void close_all(call_site at = call_site::current());

}  // namespace morv
