#include "morv/errors.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "morv/console.h"
#include "morv/file_table.h"
#include "morv/host/terminal.h"
#include "morv/print.h"
#include "morv/screen.h"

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

const char* module_name = "        ";
constexpr int key_wait_pause_ms = 100;

// The report goes out as characters on standard output: at the screen's cursor, or into the
// redirected stream. It is no print statement and moves no file's column.
void report_text(std::string_view chars) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i] != '\r' && chars[i] != '\n') continue;
    if (i > begin) screen_put(text(chars.substr(begin, i - begin)));
    if (i < chars.size()) {
      if (!host::console().stdout_is_terminal) host::send_to_stdout(chars.substr(i, 1));
      else if (chars[i] == '\r') screen_carriage_return();
      else screen_line_end();
    }
    begin = i + 1;
  }
}

void report(int number, call_site at) {
  text line = "\r\n";
  line += error_text(number);
  line += " in module ";
  line += module_name;
  line += " at address ";
  line += location_text(at);
  line += "\r\n";
  report_text(line);
}

[[noreturn]] void leave() {
  flush_console();
  host::restore_console();
  std::exit(0);
}

// Steps 2 to 4 of every ending after a report: every file written out and closed (a failure adds
// its own report), the key wait at the console, the settings put back, exit code 0.
[[noreturn]] void close_wait_and_leave(call_site at) {
  for (bool closed_one = true; closed_one;)
    if (int error = close_next_open(closed_one)) report(error, at);
  const host::console_facts& console = host::console();
  if (console.keyboard_is_terminal && console.stdout_is_terminal) {
    report_text("\r\nHit any key to return to system");
    flush_console();
    host::pause_and_discard(key_wait_pause_ms);
    wait_for_key();
    report_text("\r\n");
  }
  leave();
}

bool ending = false;

// A run ended by a signal: what unbuffered access would have on the disk by now, the terminal as
// it was, and death by the same signal.
void on_fatal_signal(int signal_number) {
  write_out_held_at_signal();
  host::restore_at_signal();
  host::die_of(signal_number);
}

}  // namespace

const char* error_text(int number) {
  for (const auto& e : errors)
    if (e.number == number) return e.text;
  return "Unprintable error";
}

text location_text(call_site at) {
  // The line of the failing call, then its column, with the source file folded into the high byte.
  std::uint32_t file_hash = 2166136261u;
  for (const char* p = at.file_name(); *p != '\0'; ++p)
    file_hash = (file_hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  const std::uint32_t segment = at.line() & 0xFFFFu;
  const std::uint32_t offset = ((file_hash & 0xFFu) << 8) | (at.column() & 0xFFu);
  static constexpr char digits[] = "0123456789ABCDEF";
  text t(9, ':');
  for (int i = 0; i < 4; ++i) {
    t[static_cast<std::size_t>(3 - i)] = digits[(segment >> (4 * i)) & 15u];
    t[static_cast<std::size_t>(8 - i)] = digits[(offset >> (4 * i)) & 15u];
  }
  return t;
}

void begin_run(const char* name) {
  module_name = name;
  host::start_console();
  host::on_fatal_signals(on_fatal_signal);
  const host::console_facts& console = host::console();
  screen_start(console.rows, console.cols);
  if (console.display >= 0) screen_take_terminal();
  flush_console();
}

void runtime_error(int number, call_site at) {
  if (ending) {  // a failure while the run already ends: reported, and the ending goes on
    report(number, at);
    close_wait_and_leave(at);
  }
  ending = true;
  settle_files(at);  // writes held back come first: a failure there is the error the run ends with
  report(number, at);
  close_wait_and_leave(at);
}

void end_run(call_site at) {
  close_all(at);
  ending = true;
  leave();
}

void break_run(call_site at) {
  ending = true;
  host::discard_typeahead();
  report_text("*Break*");
  close_wait_and_leave(at);
}

}  // namespace morv
