// A real terminal for the tests: a program run in a tmux pane of a chosen size, keys sent to it as
// bytes, the screen and the cursor read back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morv::test {

// `s` as one word of a shell's command: in single quotes, each of its own written '\''.
std::string quote(const std::string& s);

class tmux_terminal {
 public:
  // Starts `command` (run by sh in `dir`) in a fresh tmux server with a pane of cols x rows.
  tmux_terminal(const std::string& command, const std::string& dir, int cols = 80, int rows = 25);
  ~tmux_terminal();
  tmux_terminal(const tmux_terminal&) = delete;
  tmux_terminal& operator=(const tmux_terminal&) = delete;

  void send(const std::string& bytes);  // exactly these bytes, as the keyboard would send them

  std::vector<std::string> screen();  // every row, trailing blanks removed
  std::string row(int r);             // row r, from 1
  struct position { int row, col; };  // from 1
  position cursor();
  // The screen and the cursor of one moment, read in one call.
  struct view {
    std::vector<std::string> rows;
    position cursor;
  };
  view look();
  bool cursor_visible();

  // Waits until `text` stands somewhere on the screen; false after timeout_ms.
  bool wait_for(const std::string& text, int timeout_ms = 5000);
  // Waits until the program has ended; false after timeout_ms.
  bool wait_for_exit(int timeout_ms = 5000);
  int exit_status();  // once it has ended; 128 + n after signal n

  // Whether the program waits for a key: blocked reading its standard input, with nothing typed
  // ahead in the terminal. The program is `pid`, or else what the pane's shell has started.
  // Nothing when the host does not tell (see read_state_of).
  std::optional<bool> waits_for_keys(int pid = 0);
  // Waits until it does (at most timeout_ms); where the host does not tell, for fallback_ms.
  void wait_until_waiting_for_keys(int fallback_ms, int pid = 0, int timeout_ms = 5000);

  // From now on, what the pane's program writes is appended to the file at `path`.
  void record_output(const std::string& path);

  std::string tmux(const std::string& arguments);  // a tmux command on this server; its output

 private:
  std::string folder_;  // of this terminal's server alone: its socket, configuration and exit status
  std::string socket_;
  std::string status_;
};

}  // namespace morv::test
