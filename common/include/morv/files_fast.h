// The fast paths of files.h's byte transfers, inline in the programs: one comparison and a load, or
// two comparisons and a 16-byte store, through the number's cursor. Included at the end of files.h, whose
// declarations these define.
//
// The slow paths are out of line and declared gnu::leaf, as at_end and print.h's print_text and
// print_line are. What the attribute promises: a call returns into the unit that made it only by returning; it
// calls no function of that unit and takes no callback from it. The library keeps that towards the
// programs (it holds nothing of theirs), so the compiler may keep a program's own variables (its
// loop counters and byte counts) in registers across these calls instead of storing and reloading
// them every byte (see MORV_LTO in CMakeLists.txt). Two exits break the letter of it, and neither
// can show:
// - An ending (a run-time error, the break) never returns into the call. It leaves by std::exit,
//   whose destructors of the program's statics run when nothing reads them again.
// - Inside the library, an error raised in a leaf call that dialogue.cpp makes (print_line) runs
//   that unit's key wait, wait_for_key, in its ending. The key wait reads only its own bytes read
//   ahead, which std::string's out-of-line members keep in memory, and the run then ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "morv/text.h"

namespace morv {

namespace detail {
// What a number's next operations may do without the library's slow paths. Binary mode: read on
// through the window bytes [read_next, read_end), or write on at write_position, held in the window
// at write_base + write_position, while it is below write_stop (a whole short text fits there): no
// pointer of its own to move on. The slow paths arm them, and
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

[[gnu::cold, gnu::leaf]] short_text read_byte_slow(int file_number, call_site at);
[[gnu::cold, gnu::leaf]] void write_at_slow(int file_number, std::int32_t position, std::string_view t,
                                            call_site at);
[[gnu::cold, gnu::leaf, noreturn]] void byte_value_of_empty(call_site at);
}  // namespace detail

inline short_text read_byte(int file_number, call_site at) {
  if (static_cast<unsigned>(file_number) < detail::cursors.size()) {
    detail::cursor& c = detail::cursors[static_cast<std::size_t>(file_number)];
    if (c.read_next != c.read_end) [[likely]] return short_text(*c.read_next++);
  }
  return detail::read_byte_slow(file_number, at);
}

inline std::uint8_t byte_value(std::string_view t, call_site at) {
  if (t.empty()) [[unlikely]] detail::byte_value_of_empty(at);
  return static_cast<std::uint8_t>(t[0]);
}

inline std::uint8_t byte_value(const short_text& t, call_site at) {
  if (t.empty()) [[unlikely]] detail::byte_value_of_empty(at);
  return static_cast<std::uint8_t>(t[0]);
}

inline void write_at(int file_number, std::int32_t position, std::string_view t, call_site at) {
  detail::write_at_slow(file_number, position, t, at);
}

// Most writes go on where the number's last write ended: one store.
inline void write_at(int file_number, std::int32_t position, const short_text& t, call_site at) {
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

}  // namespace morv
