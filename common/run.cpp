// The ends of a run (run.h, ending.h): its start (the console, the signals, the screen), the
// program's own end, the break at the prompt, and what every ending does after its report. Public,
// the top of the library: it closes the file table, asks display.h and puts the terminal back.
#include "morv/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morv/cache.h"
#include "morv/command_line.h"
#include "morv/display.h"
#include "morv/ending.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/matching.h"
#include "morv/memory.h"
#include "morv/host/signals.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

constexpr int key_wait_pause_ms = 100;

// The exit status of a run ended by a break, as of any command interrupted by Ctrl+C: 128 + SIGINT.
constexpr int break_exit_status = 130;

bool ending = false;
std::string program_name;  // for standard error: the module name in lower case, without its blanks

void say_on_stderr(const std::string& line) {
  std::fputs((program_name + ": " + line + "\n").c_str(), stderr);
}

[[noreturn]] void leave(int exit_status, const std::string& why) {
  flush_output();
  host::restore_console();
  std::exit(last_word(exit_status, why));
}

std::string error_ended(int number) {
  return std::string(error_text(number)) + " (error " + std::to_string(number) + ")";
}

// At the console only: the message, a short pause with every key already typed dropped, one key.
void key_wait() {
  if (!at_console()) return;
  host::signal_keys(false);  // Ctrl+C is a key again
  route_message("\r\nHit any key to return to system");
  flush_output();
  host::pause_and_discard(key_wait_pause_ms);
  wait_for_key();
  route_message("\r\n");
}

// A run ended by a signal: what unbuffered access would have on the disk by now, the terminal as
// it was, and death by the same signal.
void on_fatal_signal(int signal_number) {
  write_out_held_at_signal();
  host::restore_at_signal();
  host::die_of(signal_number);
}

}  // namespace

void begin_run(const char* module_name, call_site at) {
  // What the host told an earlier run in this process (a test's) may have changed since.
  forget_directories();
  forget_file_systems();
  host::open_standard_streams();
  const command_line& given = given_command_line();
  if (given.quiet) host::silence_stdout();
  program_name.clear();
  for (const char* c = module_name; *c != '\0' && *c != ' '; ++c)
    program_name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  set_aside_memory();
  set_module_name(module_name);
  // A FILE that names no file is refused before anything is shown or made: a mistyped name must
  // leave no empty file behind (as typed at the prompt it would be created).
  if (given.file_given && names_no_file(given.file)) {
    say_on_stderr(shown_name(given.file) + ": No such file");
    std::exit(2);
  }
  host::start_console(!given.file_given);
  host::on_fatal_signals(on_fatal_signal);
  start_display();
  out_of_memory_from_here(at);
}

void end_run(input_state input, call_site at) {
  close_all(at);  // a failure here is a run-time error, which ends the run its own way
  ending = true;
  if (input == input_state::whole) leave(0, "");
  leave(1, input == input_state::bad_record_size ? "Record Size Error"
                                                 : "Record file ends inside a record");
}

int last_word(int exit_status, const std::string& why) {
  if (const int error = host::stdout_failure()) {
    say_on_stderr(std::string("standard output: ") + std::strerror(error));
    if (exit_status == 0 || exit_status == 1) return unwritable_output_status;
  } else if (given_command_line().quiet && exit_status != 0) {
    say_on_stderr(shown_name(given_command_line().file) + ": " + why);
  }
  return exit_status;
}

bool start_ending() {
  const bool first = !ending;
  ending = true;
  return first;
}

void finish_ending(int exit_status, call_site at) {
  flush_output();  // the report is seen while closing waits on a slow device
  for (bool closed_one = true; closed_one;) {
    if (int error = close_next_open(closed_one)) {
      report_error(error, at);
      flush_output();
    }
  }
  key_wait();
  leave(exit_status, exit_status == break_exit_status ? "Break" : error_ended(exit_status));
}

void break_run(call_site at) {
  ending = true;
  host::discard_typeahead();
  route_message("*Break*");
  finish_ending(break_exit_status, at);
}

}  // namespace morv
