// File numbers and byte access.
//
// The programs reach their files only through file numbers 1 to 255, bound by open_file in binary
// mode (byte access at any position, never emptied) or output mode (buffered text, emptied at the
// first write-out). Every failure raises its run-time error; nothing returns a status.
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
short_text read_byte(int file_number, call_site at = call_site::current());
int byte_value(std::string_view t, call_site at = call_site::current());
int at_end(int file_number, call_site at = call_site::current());
void write_at(int file_number, std::int32_t position, std::string_view t,
              call_site at = call_site::current());
void close_file(int file_number, call_site at = call_site::current());
void close_all(call_site at = call_site::current());

}  // namespace morv
