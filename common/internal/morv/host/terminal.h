// The terminal: the one owner of its state (the console test, the saved settings and raw mode, the
// display and the bytes that put it back) and the one writer of bytes to the display and to
// standard output. What goes where is decided above it (display.h); this only carries it out.
#pragma once

#include <string_view>

namespace morv::host {

// --- The console test ---------------------------------------------------------------------------

struct console_facts {
  bool keyboard_is_terminal = false;  // standard input
  bool stdout_is_terminal = false;
  int display = -1;  // where the screen is drawn: standard output, /dev/tty (for a keyboard terminal) or none
  int rows = 25;
  int cols = 80;
};

const console_facts& console();

// Once at start: the console test, the display and its size, raw mode on the keyboard.
void start_console();

// While the files are worked through (on): Ctrl+C and Ctrl+\ typed at the keyboard end the run as
// SIGINT and SIGQUIT do. Off: raw mode as at the prompt, where they are keys. Ctrl+Z stays a key
// and nothing is echoed either way; nothing happens when the keyboard is no terminal.
void signal_keys(bool on);

// --- Output -------------------------------------------------------------------------------------

// Written to the display at once (nothing when there is none).
void send_to_display(std::string_view bytes);

// Standard output: collected here, written out by flush_stdout (and when much has collected).
void send_to_stdout(std::string_view bytes);
void flush_stdout();
// Written to standard output at once, past the collected bytes; needs no memory.
void send_to_stdout_now(std::string_view bytes);

// --- Putting it back ----------------------------------------------------------------------------

// What the display is sent when the run ends (scroll region, cursor); the last one set counts.
void set_release_bytes(std::string_view release);
// Standard output written out, the display sent its release bytes, the keyboard's settings put
// back, /dev/tty closed; safe to call more than once.
void restore_console();
// The same from a signal handler (async-signal-safe): the release bytes and the settings.
void restore_at_signal();

// --- Key bytes ----------------------------------------------------------------------------------

// The next byte of standard input: waits at most timeout_ms (-1: for ever). Returns the byte, -1
// when none came in time, -2 at the end of the input or on a failure.
int input_byte(int timeout_ms);
bool input_waiting();

// The key wait's pause, then every byte already typed discarded.
void pause_and_discard(int pause_ms);
void discard_typeahead();

}  // namespace morv::host
