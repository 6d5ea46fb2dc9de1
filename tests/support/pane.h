// A program run in a tmux pane by a shell that keeps the terminal's settings from before and
// after the run and the run's exit status, then prints more lines than the screen has, which must
// scroll the whole screen; and the checks that the run left the terminal as it was.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support.h"
#include "tmux.h"

namespace morv::test {

inline const std::string prompt_text = "Enter the Source file name ? ";

inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

inline bool eventually(const std::function<bool()>& holds, int timeout_ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return holds();
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string dump(tmux_terminal& t) {
  std::ostringstream out;
  const auto rows = t.screen();
  for (std::size_t i = 0; i < rows.size(); ++i) out << i + 1 << ": [" << rows[i] << "]\n";
  const auto c = t.cursor();
  out << "cursor " << c.row << "," << c.col << (t.cursor_visible() ? " shown" : " hidden") << "\n";
  return out.str();
}

// morvbin or morvhex in an 80 x 25 pane, in a folder holding rec.bin, a FIFO, and empty.bin, an
// empty file. The pane's shell catches SIGINT and SIGQUIT itself, as an interactive shell is not
// stopped by the keys that end its job; the program starts with their default actions.
struct pane {
  scratch_dir dir;
  tmux_terminal t;
  // `limits` is a command that runs the rest (prlimit); `environment` is given to the program
  // alone ("NAME=value ...", no single quotes).
  explicit pane(const std::string& program = "morvbin", const std::string& limits = "",
                const std::string& environment = "")
      : t("trap : INT QUIT; ulimit -c 0; stty -g > before.txt; " + limits + " sh -c 'echo $$ > pid.txt; exec " +
              (environment.empty() ? "" : "env " + environment + " ") + program_path(program) +
              "'; echo $? > rc.txt; stty -g > after.txt; seq 1 40; printf END",
          prepare(dir)) {}
  static std::string prepare(const scratch_dir& d) {
    if (::mkfifo((d / "rec.bin").c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo";
    write_file(d / "empty.bin", "");
    return d.path();
  }
  bool ready() { return t.wait_for(prompt_text); }
  void start_recording() {
    t.record_output(dir / "raw.out");
    pause_ms(100);
  }
  int pid() { return std::stoi(read_text(dir / "pid.txt")); }
  void kill(int signal_number) { ASSERT_EQ(::kill(pid(), signal_number), 0); }
  // What `stty -a` tells of the pane's terminal.
  std::string keyboard_settings() {
    const std::string tty = trimmed(t.tmux("display-message -p -t t '#{pane_tty}'"));
    std::string out;
    if (FILE* f = ::popen(("stty -a -F " + tty).c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
      ::pclose(f);
    }
    return out;
  }
};

// The run is over and everything is as before it: the settings, the cursor shown and of the
// default shape, no scroll region left (the 40 lines scroll the whole screen).
inline void expect_put_back(pane& p, int status) {
  ASSERT_TRUE(p.t.wait_for("END", 8000)) << dump(p.t);
  EXPECT_EQ(trimmed(read_text(p.dir / "rc.txt")), std::to_string(status));
  const std::string before = read_text(p.dir / "before.txt");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(read_text(p.dir / "after.txt"), before) << "the terminal settings were not put back";
  EXPECT_TRUE(p.t.cursor_visible()) << "the cursor stays hidden";
  EXPECT_EQ(p.t.row(25), "END") << "the scroll region was not reset\n" << dump(p.t);
  EXPECT_EQ(p.t.row(24), "40") << dump(p.t);
  const std::string all = read_file_when_written(p.dir / "raw.out", "END");
  const std::size_t last_default = all.rfind("\x1b[0 q");
  ASSERT_NE(last_default, std::string::npos) << "the default cursor shape was not put back";
  EXPECT_EQ(all.find("\x1b[1 q", last_default), std::string::npos);
  EXPECT_EQ(all.find("\x1b[3 q", last_default), std::string::npos);
}

}  // namespace morv::test
