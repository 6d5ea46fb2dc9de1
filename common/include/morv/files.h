// File numbers and byte access.
//
// The programs reach their files only through file numbers 1 to 255, bound by open_file in binary
// mode (byte access at any position, never emptied) or output mode (buffered text, emptied at the
// first write-out). Every failure raises its run-time error; nothing returns a status.
//
// read_byte, byte_value and write_at are inline: their fast paths, and the cursors they go through,
// are in files_fast.h, included at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "morv/text.h"

namespace morv {

inline constexpr int binary_mode = 32;
inline constexpr int output_mode = 2;
inline constexpr int no_record_length = -1;

void open_file(const text& name, int file_number, int record_length, int mode,
               call_site at = call_site::current());

// The byte at the number's position, which moves on by one; the empty text at the end of the file.
inline short_text read_byte(int file_number, call_site at = call_site::current());

// The first byte of a text, 0 to 255, a byte, which every real holds exactly; error 5 for the
// empty text.
inline std::uint8_t byte_value(std::string_view t, call_site at = call_site::current());
inline std::uint8_t byte_value(const short_text& t, call_site at = call_site::current());

// -1 once a read has met the end of the file, else 0. gnu::leaf: see files_fast.h.
[[gnu::leaf]] int at_end(int file_number, call_site at = call_site::current());

// The text's bytes from position (1 is the first byte) on; the number's position moves past them.
inline void write_at(int file_number, std::int32_t position, std::string_view t,
                     call_site at = call_site::current());
inline void write_at(int file_number, std::int32_t position, const short_text& t,
                     call_site at = call_site::current());

// What this loop leaves, the bytes moved at once wherever both numbers' cursors let them:
//   for (counter = 1; counter <= count; counter = counter + 1) {
//     position = position + 1;
//     last_read = read_byte(from);
//     write_at(to, position, last_read);
//   }
// Every byte that either cursor cannot take on its fast path goes through read_byte and write_at
// (so do all of them when both numbers are on one host file), so each error, full disk and
// write-out comes at the byte where the loop meets it; past the end of the file, last_read is the
// empty text.
void copy_bytes(int from, int to, std::int32_t& position, real count, short_text& last_read,
                call_site at = call_site::current());

void close_file(int file_number, call_site at = call_site::current());

// A binary-mode file that is to hold only what this open writes into it: when its number is closed
// (by close_file or at the end of a run), it is cut to where its furthest write ended, or emptied
// when nothing was written. Never while the host file is, or has been, open under another number
// too (a source typed under the same name keeps its bytes), and never a device. Errors 52 and 54 as
// write_at gives them.
void cut_at_close(int file_number, call_site at = call_site::current());
void close_all(call_site at = call_site::current());

}  // namespace morv

#include "morv/files_fast.h"
