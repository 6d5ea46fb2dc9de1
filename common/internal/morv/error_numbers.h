// The run-time error numbers, as constants alone: the host's error table (host/errors.h) gives them
// to errnos below everything that raises them (errors.h).
#pragma once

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

}  // namespace morv
