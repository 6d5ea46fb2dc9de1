// The terminal: the one owner of its state (the console test, the saved settings and raw mode, the
// display and the bytes that put it back) and the one writer of bytes to the display and to
// standard output. What goes where is decided above it (display.h); this only carries it out.
#pragma once

#include <string_view>

namespace morv::host {

// --- The standard streams ------------------------------------------------------------------------

// First of all, before anything is opened: each of standard input, output and error that is closed
// is opened on /dev/null, the wrong way round (input for writing, output for reading), so that a
// file the run opens never takes its number and a transfer on it fails as it would on the closed
// stream. A program must never write its messages into its own files.
void open_standard_streams();

// --- The console test ---------------------------------------------------------------------------

struct console_facts {
  bool keyboard_is_terminal = false;  // standard input
  bool stdout_is_terminal = false;
  int display = -1;  // where the screen is drawn: standard output, /dev/tty (for a keyboard terminal) or none
  int rows = 25;
  int cols = 80;
};

const console_facts& console();

// Once at start: the console test, the display and its size, raw mode on the keyboard. A run whose
// answer came on the command line has no terminal at all (with_terminal false): no display, no
// keyboard, nothing touched, standard output plain text even when it is a terminal.
void start_console(bool with_terminal = true);

// While the files are worked through (on): Ctrl+C and Ctrl+\ typed at the keyboard end the run as
// SIGINT and SIGQUIT do. Off: raw mode as at the prompt, where they are keys. Ctrl+Z stays a key
// and nothing is echoed either way; nothing happens when the keyboard is no terminal.
void signal_keys(bool on);

// --- A stop ---------------------------------------------------------------------------------------

// While raw mode is on, SIGTSTP, SIGTTIN and SIGTTOU put the terminal back as every end does and
// stop the run; continued in the foreground, it takes raw mode again as it was (with the signal
// keys while the files are worked through). A key read that the stop interrupted then calls
// `redraw` (set by the display), and resumed() is true once: the display showed another's screen
// in between, and is to be drawn again from the screen model at the next write-out.
void on_resume(void (*redraw)());
bool resumed();

// --- Output -------------------------------------------------------------------------------------

// Written to the display at once (nothing when there is none).
void send_to_display(std::string_view bytes);

// Standard output: collected here, written out by flush_stdout (and when much has collected).
void send_to_stdout(std::string_view bytes);
void flush_stdout();
// Written to standard output at once, past the collected bytes; needs no memory.
void send_to_stdout_now(std::string_view bytes);
// From here on nothing goes to standard output (quiet mode).
void silence_stdout();
// The errno of the first write to standard output that failed, or 0. After it nothing more is
// written there.
int stdout_failure();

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
