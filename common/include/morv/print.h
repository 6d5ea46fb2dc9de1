// Print statements: items sent to the screen, or for one statement to a file open in output mode.
//
// A statement is select_output (when it goes to a file), then items, each followed by nothing, a
// zone move to the next 14-column print zone, or a line end, which ends the statement; end_print
// ends it without a line end.
#pragma once

#include <cstdint>
#include <string_view>

#include "morv/text.h"

namespace morv {

void select_output(int file_number, call_site at = call_site::current());
void print_text(std::string_view t, call_site at = call_site::current());
void print_text_zone(std::string_view t, call_site at = call_site::current());
void print_count(std::int32_t count, call_site at = call_site::current());
void print_line(std::string_view t, call_site at = call_site::current());
void end_print();

// Upper-case hexadecimal digits of the 32-bit pattern, without leading zeros: 1 to 8 characters.
short_text hex_text(std::int32_t value);

// The nearest 32-bit integer, halves to even; error 6 "Overflow" outside the signed range.
std::int32_t round_to_integer(real value, call_site at = call_site::current());

}  // namespace morv
