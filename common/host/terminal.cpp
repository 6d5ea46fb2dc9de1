// The terminal (host/terminal.h), in sections: the console test, raw mode, output, putting it back,
// key bytes. Host layer, the ground floor: display.h decides what goes where, and this writes it.
#include "morv/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "morv/host/retry.h"
#include "morv/host/sys.h"

namespace morv::host {

namespace {

console_facts facts;
termios saved_keyboard{};
termios raw_keyboard{};
termios raw_with_signal_keys{};  // while the files are worked through
volatile std::sig_atomic_t signal_keys_on = false;  // which of the two is set, for the stop handler
volatile std::sig_atomic_t keyboard_raw = false;  // read by the stop handler
bool own_display = false;  // /dev/tty, opened here

// What the display is sent when the run ends, kept where a signal handler may read it.
char release_bytes[128];
std::size_t release_length = 0;

std::string stdout_buffer;
constexpr std::size_t stdout_flush_size = 64 * 1024;
bool stdout_silent = false;  // quiet mode, or standard output failed
int stdout_error = 0;        // the first failure's errno

// All n bytes, finishing partial writes; a failure drops the rest, as there is nowhere left to
// report it.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = retry_after_signal(-1, sys.terminal_write, fd, p, n);
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// All n bytes to standard output, unless it has failed before: a failure (a full disk, a reader
// that has gone) is kept for the run's end, and nothing more is written.
void write_stdout(const char* p, std::size_t n) {
  if (stdout_silent) return;
  while (n > 0) {
    const ssize_t r = retry_after_signal(-1, sys.terminal_write, STDOUT_FILENO, p, n);
    if (r <= 0) {
      stdout_error = r < 0 ? errno : ENOSPC;  // a write that moves nothing is a full device
      stdout_silent = true;
      return;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

void set_keyboard(const termios& settings) {
  (void)retry_after_signal(-1, ::tcsetattr, STDIN_FILENO, TCSADRAIN, &settings);
}

// The terminal as every end leaves it: the display sent its release bytes, the keyboard's settings
// as they were.
void give_back() {
  if (facts.display >= 0 && release_length > 0) write_all(facts.display, release_bytes, release_length);
  if (keyboard_raw) set_keyboard(saved_keyboard);
}

// --- A stop -------------------------------------------------------------------------------------

constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile std::sig_atomic_t away = false;         // stopped: the terminal given back, not taken again
volatile std::sig_atomic_t taken_again = false;  // since then: the display is to be drawn again
void (*redraw_after_stop)() = nullptr;

bool in_foreground() {
  const pid_t group = ::tcgetpgrp(STDIN_FILENO);
  return group != -1 && group == ::getpgrp();
}

// The stop itself: the signal's own action, which stops the process until SIGCONT (or does nothing
// in an orphaned process group), then this handler again.
void stop_by(int signal_number) {
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  struct sigaction ours{};
  ::sigaction(signal_number, &default_action, &ours);
  sigset_t just_this, was;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, &was);
  ::raise(signal_number);
  ::sigprocmask(SIG_SETMASK, &was, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
}

// Put back only from the foreground: a run sent to the background (bg) finds the terminal the
// shell's, leaves it alone, and stops again at its next read (SIGTTIN) until it is brought back.
void on_stop(int signal_number) {
  const int saved_errno = errno;
  if (keyboard_raw && !away) {
    if (in_foreground()) give_back();
    away = true;
  }
  stop_by(signal_number);
  if (keyboard_raw && away && in_foreground()) {
    // A shell puts its own settings back when it brings a job back.
    set_keyboard(signal_keys_on ? raw_with_signal_keys : raw_keyboard);
    away = false;
    taken_again = true;
  }
  errno = saved_errno;
}

// No SA_RESTART: the key read the stop interrupted returns, to draw the screen again; every other
// call of the run is made again after EINTR. A stop signal ignored when the run started stays
// ignored.
void catch_stops(bool on) {
  struct sigaction handler{};
  handler.sa_handler = on_stop;
  for (const int s : stop_signals) sigaddset(&handler.sa_mask, s);
  for (const int s : stop_signals) {
    struct sigaction was{};
    if (::sigaction(s, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
    if (on) {
      ::sigaction(s, &handler, nullptr);
    } else if (was.sa_handler == on_stop) {
      ::signal(s, SIG_DFL);
    }
  }
}

// --- Raw mode -----------------------------------------------------------------------------------

void enter_raw_mode() {
  if (::tcgetattr(STDIN_FILENO, &saved_keyboard) != 0) return;
  termios raw = saved_keyboard;
  raw.c_iflag &= ~static_cast<tcflag_t>(
      BRKINT    // a break condition is no signal
      | ICRNL   // CR stays CR: Enter is 13, Ctrl+J is 10
      | INLCR   // LF stays LF
      | IGNCR   // CR is kept, not dropped
      | INPCK   // no parity check
      | ISTRIP  // all eight bits of every byte
      | IXON    // Ctrl+S and Ctrl+Q arrive as keys, not as flow control
      | IXOFF); // and the terminal is never asked to stop sending
  raw.c_lflag &= ~static_cast<tcflag_t>(
      ECHO      // the program draws what is typed
      | ECHONL  // not even a line feed is echoed
      | ICANON  // every byte at once, no line editing by the terminal
      | ISIG    // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes
      | IEXTEN);// Ctrl+V (literal next) and Ctrl+O arrive as bytes
  raw.c_cflag |= CS8;  // eight-bit characters
  // Output processing stays as it was: the program writes its own CR LF anyway.
  raw.c_cc[VMIN] = 1;   // a read returns as soon as one byte is there
  raw.c_cc[VTIME] = 0;  // and waits for it as long as it takes
  raw_keyboard = raw_with_signal_keys = raw;
  raw_with_signal_keys.c_lflag |= ISIG;                // Ctrl+C and Ctrl+\ raise SIGINT and SIGQUIT
  raw_with_signal_keys.c_cc[VSUSP] = _POSIX_VDISABLE;  // but Ctrl+Z stops nothing
  signal_keys_on = false;
  if (retry_after_signal(-1, ::tcsetattr, STDIN_FILENO, TCSADRAIN, &raw) == 0) keyboard_raw = true;
  if (keyboard_raw) catch_stops(true);
}

void restore_now() {
  catch_stops(false);
  if (!away) give_back();  // stopped, it is put back already, and the terminal another's now
  release_length = 0;
  keyboard_raw = false;
}

}  // namespace

// --- The console test ---------------------------------------------------------------------------

const console_facts& console() { return facts; }

void open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, those below it being open.
    const int opened = retry_after_signal(
        -1, [fd] { return ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY); });
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void start_console(bool with_terminal) {
  facts = console_facts{};
  if (!with_terminal) return;
  facts.keyboard_is_terminal = ::isatty(STDIN_FILENO) == 1;
  facts.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  // The display: the terminal on standard output; else, for someone typing the answer, the
  // controlling terminal. With neither a terminal the run is a batch job and touches no terminal.
  if (facts.stdout_is_terminal) {
    facts.display = STDOUT_FILENO;
  } else if (facts.keyboard_is_terminal) {
    facts.display = retry_after_signal(-1, [] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
    own_display = facts.display >= 0;
  }
  winsize size{};
  if (facts.display >= 0 && ::ioctl(facts.display, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    facts.rows = size.ws_row;
    facts.cols = size.ws_col;
  }
  if (facts.keyboard_is_terminal) enter_raw_mode();
}

void signal_keys(bool on) {
  if (!keyboard_raw) return;
  signal_keys_on = on;
  set_keyboard(on ? raw_with_signal_keys : raw_keyboard);
}

void on_resume(void (*redraw)()) { redraw_after_stop = redraw; }

bool resumed() {
  if (!taken_again) return false;
  taken_again = false;
  return true;
}

// --- Output -------------------------------------------------------------------------------------

void send_to_display(std::string_view bytes) {
  if (facts.display >= 0) write_all(facts.display, bytes.data(), bytes.size());
}

void send_to_stdout(std::string_view bytes) {
  if (stdout_silent) return;  // nothing collects where nothing will be written
  stdout_buffer.append(bytes);
  if (stdout_buffer.size() >= stdout_flush_size) flush_stdout();
}

void flush_stdout() {
  write_stdout(stdout_buffer.data(), stdout_buffer.size());
  stdout_buffer.clear();
}

void send_to_stdout_now(std::string_view bytes) { write_stdout(bytes.data(), bytes.size()); }

void silence_stdout() {
  stdout_silent = true;
  stdout_buffer.clear();
}

int stdout_failure() { return stdout_error; }

// --- Putting it back ----------------------------------------------------------------------------

void set_release_bytes(std::string_view release) {
  release_length = 0;  // a signal in between sends nothing rather than half
  const std::size_t n = release.size() < sizeof release_bytes ? release.size() : 0;
  std::memcpy(release_bytes, release.data(), n);
  release_length = n;
}

void restore_console() {
  flush_stdout();
  restore_now();
  if (own_display) ::close(facts.display);
  own_display = false;
}

void restore_at_signal() { restore_now(); }

// --- Key bytes ----------------------------------------------------------------------------------

int input_byte(int timeout_ms) {
  // A stop interrupts the wait; once the run is back in the foreground the screen is drawn again
  // and the wait goes on.
  for (;;) {
    if (taken_again && redraw_after_stop != nullptr) redraw_after_stop();
    if (timeout_ms >= 0) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int r = ::poll(&p, nfds_t{1}, timeout_ms);
      if (r == 0) return -1;
      if (r < 0 && errno == EINTR) continue;
    }
    unsigned char byte;
    const ssize_t r = ::read(STDIN_FILENO, &byte, std::size_t{1});
    if (r == 1) return byte;
    if (r < 0 && errno == EINTR) continue;
    return -2;
  }
}

bool input_waiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return retry_after_signal(-1, ::poll, &p, nfds_t{1}, 0) > 0 && (p.revents & POLLIN);
}

void discard_typeahead() {
  if (facts.keyboard_is_terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void pause_and_discard(int pause_ms) {
  timespec t{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
  (void)retry_after_signal(-1, ::nanosleep, &t, &t);  // an interrupted sleep goes on for what is left
  discard_typeahead();
}

}  // namespace morv::host
