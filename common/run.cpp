// The ends of a run (run.h, ending.h): its start (the console, the signals, the screen), the
// program's own end, the break at the prompt, and what every ending does after its report. Public,
// the top of the library: it closes the file table, asks display.h and puts the terminal back.
#include "morv/run.h"

#include <cstdlib>

#include "morv/display.h"
#include "morv/ending.h"
#include "morv/file_table.h"
#include "morv/memory.h"
#include "morv/host/signals.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

constexpr int key_wait_pause_ms = 100;

// The exit status of a run ended by a break, as of any command interrupted by Ctrl+C: 128 + SIGINT.
constexpr int break_exit_status = 130;

bool ending = false;

[[noreturn]] void leave(int exit_status) {
  flush_output();
  host::restore_console();
  std::exit(exit_status);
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
  set_aside_memory();
  set_module_name(module_name);
  host::start_console();
  host::on_fatal_signals(on_fatal_signal);
  start_display();
  out_of_memory_from_here(at);
}

void end_run(input_state input, call_site at) {
  close_all(at);  // a failure here is a run-time error, which ends the run its own way
  ending = true;
  leave(input == input_state::whole ? 0 : 1);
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
  leave(exit_status);
}

void break_run(call_site at) {
  ending = true;
  host::discard_typeahead();
  route_message("*Break*");
  finish_ending(break_exit_status, at);
}

}  // namespace morv
