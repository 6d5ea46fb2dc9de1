#include "tmux.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support.h"

namespace morv::test {

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Makes one single-quoted shell word. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

tmux_terminal::tmux_terminal(const std::string& command, const std::string& dir, int cols, int rows) {
  // The server's socket, its configuration and the exit status lie in a folder of this terminal's
  // own, so that no other test and no other run on the machine meets them. A socket's path has at
  // most 107 bytes: below a long TMPDIR, the folder is made below /tmp.
  folder_ = make_temp_folder("morv-tmux-");
  if (folder_.size() + sizeof "/socket" > 100) {
    ::rmdir(folder_.c_str());
    char short_folder[] = "/tmp/morv-tmux-XXXXXX";
    if (::mkdtemp(short_folder) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = short_folder;
  }
  socket_ = folder_ + "/socket";
  status_ = folder_ + "/status";
  const std::string config = folder_ + "/tmux.conf";
  std::ofstream(config) << "set -g status off\nset -g history-limit 0\n";
  // The pane stays open after the program, so that its last screen can be read: the shell records
  // the exit status and then waits, writing nothing.
  const std::string wrapped = command + "; echo $? > " + quote(status_) + "; exec sleep 100000";
  tmux("-f " + quote(config) + " new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
       " -c " + quote(dir) + " -s t " + quote(wrapped));
}

tmux_terminal::~tmux_terminal() {
  tmux("kill-server 2>/dev/null");
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string tmux_terminal::tmux(const std::string& arguments) {
  return run("exec tmux -S " + quote(socket_) + " " + arguments);  // no shell left waiting for tmux
}

void tmux_terminal::record_output(const std::string& path) {
  tmux("pipe-pane -t t -O " + quote("cat >> " + quote(path)));  // the shell of tmux reads the inner quotes
}

void tmux_terminal::send(const std::string& bytes) {
  if (bytes.empty()) return;
  std::string hex;
  char buffer[4];
  for (char c : bytes) {
    // Without the cast a byte such as 0xe9 could be negative as a char and print as ffffffe9. Two
    // digits, a blank and the ending zero fill the buffer exactly.
    std::snprintf(buffer, sizeof buffer, "%02x ", static_cast<unsigned char>(c));
    hex += buffer;
  }
  tmux("send-keys -t t -H " + hex);
}

namespace {

std::vector<std::string> rows_of(std::istream& in) {
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

tmux_terminal::position position_of(std::istream& in) {
  tmux_terminal::position p{0, 0};
  in >> p.col >> p.row;
  // tmux counts from 0 and position from 1, so "4 0" becomes row 1, column 5.
  ++p.row;
  ++p.col;
  return p;
}

const std::string cursor_format = "'#{cursor_x} #{cursor_y}'";

}  // namespace

std::vector<std::string> tmux_terminal::screen() {
  std::istringstream in(tmux("capture-pane -p -t t"));
  return rows_of(in);
}

std::string tmux_terminal::row(int r) {
  auto rows = screen();
  return r >= 1 && static_cast<size_t>(r) <= rows.size() ? rows[static_cast<size_t>(r - 1)] : "";
}

tmux_terminal::position tmux_terminal::cursor() {
  std::istringstream in(tmux("display-message -p -t t " + cursor_format));
  return position_of(in);
}

// Both commands run in one go of the server, so the rows and the cursor belong together, and a test
// that polls them spawns one client a look instead of two.
tmux_terminal::view tmux_terminal::look() {
  // The backslash keeps the semicolon from popen's shell, so tmux gets it as its own command
  // separator. The cursor line comes first and must be taken off before the rows are read.
  std::istringstream in(tmux("display-message -p -t t " + cursor_format + " \\; capture-pane -p -t t"));
  view v;
  std::string first;
  std::getline(in, first);
  std::istringstream cursor_line(first);
  v.cursor = position_of(cursor_line);
  v.rows = rows_of(in);
  return v;
}

bool tmux_terminal::cursor_visible() {
  return tmux("display-message -p -t t '#{cursor_flag}'").rfind("1", 0) == 0;
}

bool tmux_terminal::wait_for(const std::string& wanted, int timeout_ms) {
  std::string text = wanted;  // rows are read without their trailing blanks
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& r : screen())
      if (r.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool tmux_terminal::wait_for_exit(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    // The shell creates the file before it writes the status: it is there once its line is.
    std::ifstream in(status_);
    std::string line;
    // getline sets eof when it stops without a newline, so "13" of an unfinished "130" is not
    // accepted yet.
    if (std::getline(in, line) && !in.eof()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<bool> tmux_terminal::waits_for_keys(int pid) {
  std::vector<int> programs;
  if (pid != 0) {
    programs.push_back(pid);
  } else {
    const std::string shell = trimmed(tmux("display-message -p -t t '#{pane_pid}'"));
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    for (int child; children >> child;) programs.push_back(child);
  }
  bool reading = false;
  for (int program : programs) {
    const read_state s = read_state_of(program);
    if (!s.known) return std::nullopt;
    // One program blocked on standard input is enough, but a single unknown state leaves the whole
    // answer open.
    reading = reading || s.fd == STDIN_FILENO;
  }
  if (!reading) return false;
  const std::string tty = trimmed(tmux("display-message -p -t t '#{pane_tty}'"));
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  int typed_ahead = 0;
  // A program can still show as blocked in its read just after keys have arrived, so bytes queued
  // in the terminal count as not waiting.
  const bool told = ::ioctl(fd, FIONREAD, &typed_ahead) == 0;
  ::close(fd);
  if (!told) return std::nullopt;
  return typed_ahead == 0;
}

// Running out of time returns just as success does; the caller is not told which it was.
void tmux_terminal::wait_until_waiting_for_keys(int fallback_ms, int pid, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<bool> waiting = waits_for_keys(pid);
    if (!waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fallback_ms));
      return;
    }
    if (*waiting) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Gives -1 while the status file is missing or empty, so call it after wait_for_exit has returned
// true.
int tmux_terminal::exit_status() {
  int status = -1;
  std::ifstream(status_) >> status;
  return status;
}

}  // namespace morv::test
