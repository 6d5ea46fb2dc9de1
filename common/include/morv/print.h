// Print statements: items sent to the screen, or for one statement to a file open in output mode.
//
// A statement is select_output (when it goes to a file), then items, each followed by nothing, a
// zone move to the next 14-column print zone, or a line end, which ends the statement; end_print
// ends it without a line end.
//
// select_output, print_text of a short text, end_print, hex_text and round_to_integer are inline:
// their fast paths are in print_fast.h, included at the end.
#pragma once

#include <cstdint>
#include <string_view>

#include "morv/files.h"
#include "morv/text.h"

namespace morv {

// The next items go to the file open in output mode on this number, until the statement ends.
inline void select_output(int file_number, call_site at = call_site::current());

// gnu::leaf, as the slow paths in files_fast.h, which states what that promises.
[[gnu::leaf]] void print_text(std::string_view t, call_site at = call_site::current());
inline void print_text(const short_text& t, call_site at = call_site::current());
void print_text_zone(std::string_view t, call_site at = call_site::current());
void print_count(std::int32_t count, call_site at = call_site::current());
[[gnu::leaf]] void print_line(std::string_view t, call_site at = call_site::current());
inline void end_print();

// What this loop leaves, the bytes listed at once wherever the cursor and the buffer let them:
//   for (counter = 1; counter <= count; counter = counter + 1) {
//     last_byte = byte_value(read_byte(from));
//     select_output(to);
//     print_text(the two hex digits of last_byte, the first 0 below 16);
//     end_print();
//   }
// Every byte that the cursor or the buffer cannot take on its fast path goes through those
// operations (so do all of them when the two numbers are on one host file), so each error and
// write-out comes at the byte where the loop meets it.
void print_hex_bytes(int from, int to, real count, real& last_byte, call_site at = call_site::current());

// Upper-case hexadecimal digits of the 32-bit pattern, without leading zeros: 1 to 8 characters.
inline short_text hex_text(std::int32_t value);

// The nearest 32-bit integer, halves to even; error 6 "Overflow" outside the signed range.
inline std::int32_t round_to_integer(real value, call_site at = call_site::current());

}  // namespace morv

#include "morv/print_fast.h"
