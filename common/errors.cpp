// Run-time errors (errors.h): the table of texts, the location of a call and the report's line.
// Raising is the ending's (run.cpp).
#include "morv/errors.h"

#include <cstdint>

#include "morv/ending.h"

namespace morv {

namespace {

struct error_entry {
  int number;
  const char* text;
};

constexpr error_entry errors[] = {
    {illegal_function_call, "Illegal function call"},
    {overflow, "Overflow"},
    {out_of_memory, "Out of memory"},
    {device_timeout, "Device timeout"},
    {device_fault, "Device fault"},
    {out_of_paper, "Out of paper"},
    {bad_file_name_or_number, "Bad file name or number"},
    {bad_file_mode, "Bad file mode"},
    {file_already_open, "File already open"},
    {device_io_error, "Device I/O error"},
    {disk_full, "Disk full"},
    {input_past_end, "Input past end of file"},
    {bad_record_number, "Bad record number"},
    {bad_file_name, "Bad file name"},
    {too_many_files, "Too many files"},
    {device_unavailable, "Device unavailable"},
    {permission_denied, "Permission denied"},
    {disk_not_ready, "Disk not ready"},
    {disk_media_error, "Disk-media error"},
    {path_file_access_error, "Path/File access error"},
    {path_not_found, "Path not found"},
};

// Only the pointer is kept, so a name given to set_module_name must outlive every later report.
// Until then the report shows eight blanks.
const char* module_name = "        ";

}  // namespace

// A number with no row in the table still gets a text, never null, so report_text can append the
// result unchecked.
const char* error_text(int number) {
  for (const auto& e : errors)
    if (e.number == number) return e.text;
  return "Unprintable error";
}

text location_text(call_site at) {
  // The line of the failing call, then its column, with the source file folded into the high byte.
  std::uint32_t file_hash = 2166136261u;
  // Only the hash's low byte reaches the address, so two source files can share one.
  for (const char* p = at.file_name(); *p != '\0'; ++p)
    file_hash = (file_hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  const std::uint32_t segment = at.line() & 0xFFFFu;
  const std::uint32_t offset = ((file_hash & 0xFFu) << 8) | (at.column() & 0xFFu);
  text t(9, ':');
  // Digits go in from the lowest, right to left, so leading zeros are kept and the width is fixed.
  for (int i = 0; i < 4; ++i) {
    t[static_cast<std::size_t>(3 - i)] = hex_digits[(segment >> (4 * i)) & 15u];
    t[static_cast<std::size_t>(8 - i)] = hex_digits[(offset >> (4 * i)) & 15u];
  }
  return t;
}

void set_module_name(const char* name) { module_name = name; }

text report_text(int number, call_site at) {
  text line = "\r\n";
  line += error_text(number);
  line += " in module ";
  line += module_name;
  line += " at address ";
  line += location_text(at);
  line += "\r\n";
  return line;
}

}  // namespace morv
