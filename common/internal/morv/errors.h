// Run-time errors: their numbers and texts, the location of a failing call, and raising one.
//
// Every failure of a shared operation ends the run through runtime_error: the numbered report on
// standard output, every file written out and closed, the key wait at the console, and the error's
// number as the exit status (the first report's, when closing reports more).
#pragma once

#include "morv/text.h"

namespace morv {

// The run-time error numbers that the operations raise.
enum error_number : int {
  illegal_function_call = 5,
  overflow = 6,
  out_of_memory = 7,
  device_timeout = 24,
  device_fault = 25,
  out_of_paper = 27,
  bad_file_name_or_number = 52,
  bad_file_mode = 54,
  file_already_open = 55,
  device_io_error = 57,
  disk_full = 61,
  input_past_end = 62,
  bad_record_number = 63,
  bad_file_name = 64,
  too_many_files = 67,
  device_unavailable = 68,
  permission_denied = 70,
  disk_not_ready = 71,
  disk_media_error = 72,
  path_file_access_error = 75,
  path_not_found = 76,
};

// The fixed text of an error number; "Unprintable error" for a number without one.
const char* error_text(int number);

// The error location of a call site: four hex digits, a colon, four hex digits.
text location_text(call_site at);

// Ends the run with the report of this error; never returns.
[[noreturn]] void runtime_error(int number, call_site at = call_site::current());

}  // namespace morv
