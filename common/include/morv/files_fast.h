// The fast paths of files.h's byte transfers, inline in the programs: one comparison and a load, or
// two comparisons and a 16-byte store, through the number's cursor. Included at the end of files.h,
// whose declarations these define.
//
// The slow paths are out of line and declared gnu::leaf, as at_end and print.h's print_text and
// print_line are. What the attribute promises: a call returns into the unit that made it only by
// returning; it calls no function of that unit and takes no callback from it. The library keeps
// that towards the programs (it holds nothing of theirs), so the compiler may keep a program's own
// variables (its loop counters and byte counts) in registers across these calls instead of storing
// and reloading them every byte (see MORV_LTO in CMakeLists.txt). One exit breaks the letter of it,
// and cannot show: an ending (a run-time error, the break) never returns into the call. It leaves
// by std::exit, whose destructors of the program's statics run when nothing reads them again. The
// ending itself (run.cpp) calls back into no unit that makes these calls: its key wait reads
// through the host's key reader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "morv/text.h"

namespace morv {

struct host_file;  // the cache's record of a host file (cache.h)

namespace detail {
// A binary-mode number's cursor: its position, and how far the fast paths may go from there without
// the library's slow paths. It is the only place the position is kept. Armed to write, next is the
// position a write goes on at (1 is the first byte, as write_at counts), while it is below stop;
// its byte is held at origin + next - 1, in the host file's window. Otherwise next is where the
// byte at the position is held, or would be: origin + the position (0 the first byte), and reads
// go on while next < end. A cursor that may not go on has end and stop 0 (an output-mode number's
// always); the slow paths arm it again.
struct cursor {
  std::uintptr_t next = 0;
  std::uintptr_t end = 0;
  std::uintptr_t stop = 0;
  std::uintptr_t origin = 0;  // binary mode
};

enum class number_mode : std::uint8_t { closed, binary, output };

inline constexpr std::size_t output_buffer_size = 512;

// What output mode buffers: 512 bytes, and room past them for a whole short text stored at once.
// print_text stores short texts there as 16-byte vectors (short_text::store_at): read these bytes
// only as characters (char, memcpy, a system call), never through a pointer to a wider type. And
// what a write-out kept of them for the column: the bytes after its last line end.
struct output_buffers {
  std::array<char, output_buffer_size + short_text::store_room> bytes;
  std::array<char, output_buffer_size> column_tail;
};

// One per file number: all that its access needs.
struct open_number {
  cursor at;
  // Output mode: the buffer's next free byte; an item goes in while it ends before print_end.
  char* print_next = nullptr;
  char* print_end = nullptr;
  number_mode mode = number_mode::closed;
  host_file* file = nullptr;  // binary and output mode alike
  std::uint8_t file_number = 0;
  int handle = -1;
  bool device = false;    // a character device, FIFO or socket: no seek, no read-ahead
  bool can_read = false;  // the access the handle was opened with
  bool can_write = false;
  bool end_flag = false;
  bool cut_at_close = false;     // binary mode: cut to written_end when closed (cut_at_close)
  bool truncate_pending = false;  // output mode: not yet emptied
  // Output mode: the column after column_tail and the buffer's first column_from bytes, counted only
  // where it is needed (count_column_up); a write-out keeps what followed its last line end.
  std::uint8_t column = 0;
  std::uint16_t column_from = 0;
  std::uint16_t column_tail_length = 0;
  std::uint8_t width = 255;
  std::int64_t written_end = 0;    // binary mode: where the furthest write since the open ended
  std::int64_t written = 0;        // output mode: bytes written out so far
  std::int64_t opened_length = 0;  // the file's length when it was opened
  text path;                       // the full host path, upper case
  text shown;  // the file as a message names it: the name it was opened by, or its placing's
  std::unique_ptr<output_buffers> out;  // output mode: made at its first open, kept for the next
};
extern std::array<open_number, 256> numbers;

[[gnu::cold, gnu::leaf]] short_text read_byte_slow(int file_number, call_site at);
[[gnu::cold, gnu::leaf]] void write_at_slow(int file_number, std::int32_t position, std::string_view t,
                                            call_site at);
[[gnu::cold, gnu::leaf, noreturn]] void byte_value_of_empty(call_site at);
}  // namespace detail

inline short_text read_byte(int file_number, call_site at) {
  if (static_cast<unsigned>(file_number) < detail::numbers.size()) {
    detail::cursor& c = detail::numbers[static_cast<std::size_t>(file_number)].at;
    if (c.next < c.end) [[likely]] return short_text(*reinterpret_cast<const char*>(c.next++));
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

// Most writes go on at the number's position, where its last write ended: one store.
inline void write_at(int file_number, std::int32_t position, const short_text& t, call_site at) {
  if (static_cast<unsigned>(file_number) < detail::numbers.size()) {
    detail::cursor& c = detail::numbers[static_cast<std::size_t>(file_number)].at;
    const std::uintptr_t p = static_cast<std::uint32_t>(position);  // 0 or below: never next
    if (p == c.next && p < c.stop) [[likely]] {
      t.store_at(reinterpret_cast<char*>(c.origin + p - 1));
      c.next = p + t.size();
      return;
    }
  }
  detail::write_at_slow(file_number, position, t, at);
}

}  // namespace morv
