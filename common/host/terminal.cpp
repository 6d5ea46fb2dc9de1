#include "morv/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morv::host {

namespace {

console_facts facts;
termios saved_keyboard{};
bool keyboard_raw = false;
bool own_display = false;  // /dev/tty, opened here

// What the display is sent when the run ends, kept where a signal handler may read it.
char release_bytes[128];
std::size_t release_length = 0;

std::string stdout_buffer;

void write_fully(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nowhere left to report it
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

void restore_now() {
  if (facts.display >= 0 && release_length > 0) write_fully(facts.display, release_bytes, release_length);
  release_length = 0;
  if (keyboard_raw) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_keyboard);
  keyboard_raw = false;
}

void enter_raw_mode() {
  if (::tcgetattr(STDIN_FILENO, &saved_keyboard) != 0) return;
  termios raw = saved_keyboard;
  raw.c_iflag &= ~static_cast<tcflag_t>(
      BRKINT     // a break condition is no signal
      | ICRNL    // CR stays CR: Enter is 13, Ctrl+J is 10
      | INLCR | IGNCR
      | INPCK | ISTRIP  // all eight bits of every byte
      | IXON | IXOFF);  // no flow control: Ctrl+S and Ctrl+Q arrive as keys
  raw.c_lflag &= ~static_cast<tcflag_t>(
      ECHO | ECHONL  // the program draws what is typed
      | ICANON       // every byte at once, no line editing by the terminal
      | ISIG         // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes
      | IEXTEN);     // Ctrl+V (literal next) and Ctrl+O arrive as bytes
  raw.c_cflag |= CS8;
  // Output processing stays as it was: the program writes its own CR LF anyway.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) == 0) keyboard_raw = true;
}

}  // namespace

const console_facts& console() { return facts; }

void start_console() {
  facts = console_facts{};
  facts.keyboard_is_terminal = ::isatty(STDIN_FILENO) == 1;
  facts.stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  if (facts.stdout_is_terminal) {
    facts.display = STDOUT_FILENO;
  } else {
    facts.display = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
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

void set_release_bytes(std::string_view release) {
  release_length = 0;  // a signal in between sends nothing rather than half
  const std::size_t n = release.size() < sizeof release_bytes ? release.size() : 0;
  std::memcpy(release_bytes, release.data(), n);
  release_length = n;
}

void on_fatal_signals(void (*handler)(int)) {
  struct sigaction fatal{};
  fatal.sa_handler = handler;
  sigemptyset(&fatal.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    ::sigaction(s, &fatal, nullptr);
  // Writes to a closed pipe or past the file-size limit fail with an error instead.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void restore_at_signal() { restore_now(); }

void die_of(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);  // the handler runs with it blocked
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

void restore_console() {
  flush_stdout();
  restore_now();
  if (own_display) ::close(facts.display);
  own_display = false;
}

void send_to_display(std::string& bytes) {
  if (facts.display >= 0 && !bytes.empty()) write_fully(facts.display, bytes.data(), bytes.size());
  bytes.clear();
}

void send_to_stdout(std::string_view bytes) {
  stdout_buffer.append(bytes);
  if (stdout_buffer.size() >= 64 * 1024) flush_stdout();
}

void flush_stdout() {
  write_fully(STDOUT_FILENO, stdout_buffer.data(), stdout_buffer.size());
  stdout_buffer.clear();
}

int input_byte(int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
  }
  unsigned char byte;
  for (;;) {
    const ssize_t r = ::read(STDIN_FILENO, &byte, 1);
    if (r == 1) return byte;
    if (r < 0 && errno == EINTR) continue;
    return -2;
  }
}

bool input_waiting() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void discard_typeahead() {
  if (facts.keyboard_is_terminal) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void pause_and_discard(int pause_ms) {
  timespec t{pause_ms / 1000, (pause_ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
  discard_typeahead();
}

}  // namespace morv::host
