// The terminal: the console test, raw mode, the display, key bytes and the signals that must not
// leave the terminal behind in raw mode.
#pragma once

#include <string>
#include <string_view>

namespace morv::host {

struct console_facts {
  bool keyboard_is_terminal = false;  // standard input
  bool stdout_is_terminal = false;
  int display = -1;                   // where the screen is drawn: standard output, /dev/tty or none
  int rows = 25;
  int cols = 80;
};

const console_facts& console();

// Once at start: the console test, the screen size, raw mode on the keyboard, the signals.
void start_console();

// Puts the terminal back as it was; safe to call more than once. `release` is what the display is
// sent first (scroll region, cursor); restore_console sends the last one set.
void set_release_bytes(std::string_view release);
void restore_console();

// The signals that end a run (SIGTERM, SIGHUP, SIGQUIT, SIGINT and the crash signals) go to
// `handler`; SIGPIPE and SIGXFSZ are ignored, so that such writes fail with an error instead.
void on_fatal_signals(void (*handler)(int));
// From a signal handler: the terminal put back (async-signal-safe), then death by that signal.
void restore_at_signal();
[[noreturn]] void die_of(int signal_number);

// Sends the bytes to the display (nothing when there is none) and empties them.
void send_to_display(std::string& bytes);

// Redirected standard output: appended here, written out by flush_stdout (and when large).
void send_to_stdout(std::string_view bytes);
void flush_stdout();

// The next byte of standard input: waits at most timeout_ms (-1: for ever). Returns the byte, -1
// when none came in time, -2 at the end of the input or on a failure.
int input_byte(int timeout_ms);
bool input_waiting();

// The key wait's pause, then every byte already typed discarded.
void pause_and_discard(int pause_ms);
void discard_typeahead();

}  // namespace morv::host
