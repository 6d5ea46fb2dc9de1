// A run stopped as a user's shell stops and continues a job: at the prompt, in the key wait, while
// the files are worked through. While it is stopped the shell has its terminal as it was (settings,
// no scroll region, the cursor shown and of its own shape); brought back with `fg`, the run takes raw
// mode again and the screen is drawn as it was, so that the editing goes on as if it had never
// stopped. Ended while stopped, it dies and leaves the shell's terminal alone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"
#include "pane.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::string hit_any_key = "Hit any key to return to system";
const std::string example_records = "08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00";
const std::string bash = "/bin/bash";

// morvbin started from an interactive bash (job control on) in an 80 x 25 pane, in a folder holding
// the example record file and an empty file; everything the pane shows is recorded.
struct job_in_a_shell {
  scratch_dir dir;
  tmux_terminal t;
  job_in_a_shell() : t("env PS1='$ ' HISTFILE=/dev/null " + bash + " --norc --noprofile -i", prepare(dir)) {}
  static std::string prepare(const scratch_dir& d) {
    write_file(d / "rec.bin", bytes_of_hex(example_records));
    write_file(d / "empty.bin", "");
    return d.path();
  }
  // `before` runs first in the job's shell; `after` follows the program on its command line.
  bool start(const std::string& before = "", const std::string& after = "") {
    if (!t.wait_for("$")) return false;
    t.tmux("pipe-pane -t t -O 'cat >> " + dir / "raw.out" + "'");
    pause_ms(100);
    t.send("stty -g > before.txt; sh -c 'echo $$ > pid.txt; " + before + "exec " + program_path("morvbin") + after +
           "'\r");
    return t.wait_for(prompt_text);
  }
  int pid() { return std::stoi(read_text(dir / "pid.txt")); }
  // The state letter of /proc/PID/stat: T when stopped.
  char state() {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t after_name = line.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
  }
  bool stopped() {
    return eventually([&] { return state() == 'T'; });
  }
  // The last cursor shape (DECSCUSR) the pane was sent.
  std::string last_shape() {
    const std::string all = read_text(dir / "raw.out");
    std::size_t best = std::string::npos;
    for (const char* shape : {"\x1b[0 q", "\x1b[1 q", "\x1b[3 q"}) {
      const std::size_t at = all.rfind(shape);
      if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
    }
    return best == std::string::npos ? "" : all.substr(best, 5);
  }
  // The shell's settings of the terminal now, as `stty -g` in the pane tells them.
  std::string settings_seen_by_the_shell(const std::string& file) {
    t.send("stty -g > " + file + "\r");
    return read_file_when_written(dir / file, "\n");
  }
};

struct stop_case {
  const char* what;
  int signal_number;
  bool in_key_wait;         // else at the prompt, mid-edit in insert mode
  bool through_background;  // continued first in the background (bg), where it stops again
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.what; }

class StopAndContinue : public ::testing::TestWithParam<stop_case> {};

TEST_P(StopAndContinue, ShellHasItsTerminalThenTheRunGoesOnAsIfNeverStopped) {
  if (::access(bash.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << bash << " to start the run as a job";
  const stop_case& c = GetParam();
  job_in_a_shell j;
  ASSERT_TRUE(j.start()) << dump(j.t);
  // At the prompt: "rc.bin", then Home, Right and Ins: the cursor on the c, in insert mode.
  if (c.in_key_wait) {
    j.t.send("empty.bin\r");
    ASSERT_TRUE(j.t.wait_for(hit_any_key)) << dump(j.t);
  } else {
    j.t.send("rc.bin\x1b[H\x1b[C\x1b[2~");
    ASSERT_TRUE(eventually([&] { return j.t.cursor().row == 8 && j.t.cursor().col == 31; })) << dump(j.t);
  }
  j.t.wait_until_waiting_for_keys(300, j.pid());
  ASSERT_TRUE(eventually([&] { return j.last_shape() == (c.in_key_wait ? "\x1b[3 q" : "\x1b[1 q"); }));
  const tmux_terminal::view before = j.t.look();
  const bool cursor_shown = j.t.cursor_visible();
  const std::string shape = j.last_shape();

  ASSERT_EQ(::kill(j.pid(), c.signal_number), 0);
  ASSERT_TRUE(j.stopped()) << dump(j.t);
  const std::string settings = read_text(j.dir / "before.txt");
  ASSERT_FALSE(settings.empty());
  auto expect_the_shells_terminal = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(trimmed(j.t.tmux("display-message -p -t t '#{scroll_region_upper},#{scroll_region_lower}'")), "0,24")
        << "a scroll region is left on the shell's screen";
    EXPECT_TRUE(j.t.cursor_visible()) << dump(j.t);
    EXPECT_TRUE(eventually([&] { return j.last_shape() == "\x1b[0 q"; })) << "the cursor shape was not put back";
  };
  expect_the_shells_terminal("stopped");
  EXPECT_EQ(j.settings_seen_by_the_shell("stopped.txt"), settings);
  if (c.through_background) {
    j.t.send("bg\r");
    pause_ms(300);  // continued, it reads the terminal it may not read, and stops again
    ASSERT_TRUE(j.stopped()) << dump(j.t);
    EXPECT_EQ(j.settings_seen_by_the_shell("background.txt"), settings) << "raw mode taken from the background";
    expect_the_shells_terminal("in the background");
  }

  j.t.send("fg; echo $? > rc.txt; stty -g > after.txt; seq 1 40; printf E''ND; exec sleep 100000\r");
  EXPECT_TRUE(eventually(
      [&] {
        const tmux_terminal::view now = j.t.look();
        return now.rows == before.rows && now.cursor.row == before.cursor.row && now.cursor.col == before.cursor.col;
      },
      5000))
      << "the screen is not drawn again as it was\n"
      << dump(j.t);
  EXPECT_EQ(j.t.cursor_visible(), cursor_shown);
  EXPECT_TRUE(eventually([&] { return j.last_shape() == shape; })) << "the cursor shape was not taken again";

  // The keys are read raw again: a typed key is no echo of the terminal's, Enter no line feed.
  int status = 0;
  if (c.in_key_wait) {
    j.t.wait_until_waiting_for_keys(300, j.pid());
    j.t.send("k");
    status = 5;
  } else {
    j.t.send("e");
    EXPECT_TRUE(eventually([&] { return j.t.row(8) == prompt_text + "rec.bin" && j.t.cursor().col == 32; }))
        << "the editing did not go on in insert mode\n"
        << dump(j.t);
    j.t.send("\x1a");  // Ctrl+Z is still a character, which Backspace takes away again
    EXPECT_TRUE(eventually([&] { return j.t.cursor().col == 33; })) << dump(j.t);
    j.t.send("\x7f");
    EXPECT_TRUE(eventually([&] { return j.t.row(8) == prompt_text + "rec.bin" && j.t.cursor().col == 32; }))
        << dump(j.t);
    j.t.send("\r");
  }
  ASSERT_TRUE(j.t.wait_for("END", 8000)) << dump(j.t);
  EXPECT_EQ(trimmed(read_text(j.dir / "rc.txt")), std::to_string(status));
  if (!c.in_key_wait) {
    EXPECT_TRUE(file_exists(j.dir / "BINFILES.TXT")) << "the answer was not rec.bin";
  }
  EXPECT_EQ(read_text(j.dir / "after.txt"), settings) << "the terminal settings were not put back";
  EXPECT_EQ(j.t.row(25), "END") << "the scroll region was not reset\n" << dump(j.t);
  EXPECT_EQ(j.t.row(24), "40") << dump(j.t);
  EXPECT_TRUE(j.t.cursor_visible());
  EXPECT_EQ(j.last_shape(), "\x1b[0 q");
}

// Stopped while the files are worked through (its open waits for a FIFO's writer): continued, the
// keys are again not echoed and Ctrl+C ends the run; a run that then ends by itself shows its
// screen as the program drew it, not the shell's lines of the stop.
class StopWhileWorking : public ::testing::TestWithParam<bool> {};

TEST_P(StopWhileWorking, KeysAsBeforeTheStop) {
  if (::access(bash.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << bash << " to start the run as a job";
  const bool broken = GetParam();
  job_in_a_shell j;
  ASSERT_EQ(::mkfifo((j.dir / "wait.bin").c_str(), 0666), 0);
  ASSERT_TRUE(j.start()) << dump(j.t);
  j.t.send("wait.bin\r");
  ASSERT_TRUE(eventually([&] { return j.t.row(9) == "wait.bin"; })) << dump(j.t);
  const std::vector<std::string> before = j.t.screen();
  pause_ms(100);
  ASSERT_EQ(::kill(j.pid(), SIGTSTP), 0);
  ASSERT_TRUE(j.stopped()) << dump(j.t);
  EXPECT_EQ(j.settings_seen_by_the_shell("stopped.txt"), read_text(j.dir / "before.txt"));
  // A job that SIGINT ends ends the shell's command list too: what follows fg is typed once it is over.
  j.t.send("fg\r");
  ASSERT_TRUE(eventually([&] { return j.state() != 'T'; })) << dump(j.t);
  pause_ms(200);
  j.t.send("xyz");
  pause_ms(200);
  for (const std::string& row : j.t.screen()) EXPECT_EQ(row.find("xyz"), std::string::npos) << dump(j.t);
  if (broken) {
    j.t.send("\x03");
  } else {
    std::ofstream writer(j.dir / "wait.bin", std::ios::binary);
    writer << bytes_of_hex(example_records);
  }
  const int pid = j.pid();
  ASSERT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 8000)) << dump(j.t);
  j.t.send("\x15" "echo $? > rc.txt\r");  // Ctrl+U: the xyz a run that ended by itself left unread
  EXPECT_EQ(trimmed(read_file_when_written(j.dir / "rc.txt", "\n")), broken ? std::to_string(128 + SIGINT) : "0");
  if (broken) return;
  const std::vector<std::string> after = j.t.screen();
  ASSERT_GE(after.size(), 12u);
  for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(after[r], before[r]) << "row " << r + 1 << "\n" << dump(j.t);
  EXPECT_EQ(after[10], "");
  EXPECT_EQ(after[11], "End of File Reached") << dump(j.t);
}

INSTANTIATE_TEST_SUITE_P(Endings, StopWhileWorking, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "BreakKey" : "ByItself");
                         });

// Ended while it is stopped (the shell's `kill %1` sends SIGTERM, then SIGCONT): it dies of the
// signal at once and leaves the terminal, the shell's by then, as it is.
TEST(StoppedRun, EndedBySigtermDiesAndLeavesTheShellsTerminalAlone) {
  if (::access(bash.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << bash << " to start the run as a job";
  job_in_a_shell j;
  ASSERT_TRUE(j.start()) << dump(j.t);
  j.t.send("rc.bin\x1b[2~");
  // Every key read before the stop: one still on its way would go to the shell instead.
  ASSERT_TRUE(eventually([&] { return j.t.row(8) == prompt_text + "rc.bin" && j.last_shape() == "\x1b[1 q"; }))
      << dump(j.t);
  j.t.wait_until_waiting_for_keys(300, j.pid());
  const int pid = j.pid();
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(j.stopped()) << dump(j.t);
  ASSERT_TRUE(eventually([&] { return j.last_shape() == "\x1b[0 q"; }));
  const std::size_t put_back = read_text(j.dir / "raw.out").size();
  j.t.send("kill %1\r");
  // Dead, reaped or not yet (Z); stopped again it would stay T.
  EXPECT_TRUE(eventually([&] { return j.state() == 'Z' || j.state() == '?'; }))
      << "the run is still there, in state " << j.state();
  // Bash may draw its next prompt before it has word of the end (it then tells of the job as
  // Stopped once more: `kill` marked it to be told of again) and collect the end only when it next
  // waits for a child of its own: this command is one, and the end is told before the prompt after it.
  EXPECT_EQ(j.settings_seen_by_the_shell("after.txt"), read_text(j.dir / "before.txt"));
  EXPECT_TRUE(j.t.wait_for("Terminated")) << dump(j.t);
  EXPECT_EQ(read_text(j.dir / "raw.out").find("\x1b[r", put_back), std::string::npos)
      << "the run put the terminal back again, over the shell's";
  EXPECT_EQ(trimmed(j.t.tmux("display-message -p -t t '#{scroll_region_upper},#{scroll_region_lower}'")), "0,24");
  EXPECT_TRUE(j.t.cursor_visible());
  EXPECT_EQ(j.last_shape(), "\x1b[0 q");
}

// With standard output redirected the answer is drawn on the cursor's line, not on a screen: brought
// back with `fg`, the run draws the prompt and the answer again below the shell's lines, from the
// column where the shell left the cursor (the first: the prompt began at the third before), on as many
// rows as they take, in the answer's cursor shape; the editing then goes on there.
TEST(StoppedRun, AnswerOnTheCursorsLineIsDrawnAgainBelowTheShellsLines) {
  if (::access(bash.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << bash << " to start the run as a job";
  job_in_a_shell j;
  ASSERT_TRUE(j.start("printf ab; ", " > out.txt")) << dump(j.t);
  const std::string typed = "rc.bin" + std::string(50, 'x');  // on two rows, the cursor on the second
  j.t.send(typed);
  ASSERT_TRUE(eventually([&] { return j.t.cursor().col == 2 + 29 + 56 - 80 + 1; })) << dump(j.t);
  j.t.wait_until_waiting_for_keys(300, j.pid());
  ASSERT_TRUE(eventually([&] { return j.last_shape() == "\x1b[3 q"; }));
  ASSERT_EQ(::kill(j.pid(), SIGTSTP), 0);
  ASSERT_TRUE(j.stopped()) << dump(j.t);
  ASSERT_TRUE(eventually([&] { return j.last_shape() == "\x1b[0 q"; })) << "the cursor shape was not put back";

  j.t.send("fg; echo $? > rc.txt\r");
  // The prompt's first row: the last that begins with it.
  auto prompt_row = [&] {
    const std::vector<std::string> rows = j.t.screen();
    for (std::size_t r = rows.size(); r-- > 0;)
      if (rows[r].rfind(prompt_text, 0) == 0) return static_cast<int>(r) + 1;
    return 0;
  };
  int row = 0;
  EXPECT_TRUE(eventually([&] {
    row = prompt_row();
    return row > 0 && j.t.row(row) == prompt_text + typed.substr(0, 51) && j.t.row(row + 1) == typed.substr(51) &&
           j.t.cursor().row == row + 1 && j.t.cursor().col == 6;
  }))
      << "the prompt and the answer are not drawn again below the shell's lines\n"
      << dump(j.t);
  ASSERT_GT(row, 2);
  const std::string fg_line_end = "> out.txt'";  // the end of the job's command line, as fg shows it
  // A full row wraps into the next; a blank in its last column is not in the row as read.
  std::string above = j.t.row(row - 2);
  above.resize(std::max<std::size_t>(above.size(), 80), ' ');
  above += j.t.row(row - 1);
  EXPECT_TRUE(above.size() >= fg_line_end.size() && above.substr(above.size() - fg_line_end.size()) == fg_line_end)
      << "the row above is not the end of the shell's fg line\n"
      << dump(j.t);
  EXPECT_TRUE(eventually([&] { return j.last_shape() == "\x1b[3 q"; })) << "the cursor shape was not taken again";

  // Raw mode again, and the editing goes on where it was drawn: the x's gone, an e put in.
  j.t.send(std::string(50, '\x7f') + "\x1b[H\x1b[C\x1b[2~e");
  EXPECT_TRUE(eventually([&] {
    return j.t.row(row) == prompt_text + "rec.bin" && j.t.row(row + 1).empty() && j.t.cursor().row == row &&
           j.t.cursor().col == 32;
  }))
      << dump(j.t);
  j.t.send("\r");
  EXPECT_EQ(trimmed(read_file_when_written(j.dir / "rc.txt", "\n")), "0") << dump(j.t);
  EXPECT_TRUE(file_exists(j.dir / "BINFILES.TXT")) << "the answer was not rec.bin";
  EXPECT_EQ(read_text(j.dir / "out.txt").rfind(dialogue_output("rec.bin"), 0), 0u) << shown(read_text(j.dir / "out.txt"));
  EXPECT_TRUE(eventually([&] { return j.last_shape() == "\x1b[0 q"; })) << "the cursor shape was not put back at the end";
}

const stop_case stop_cases[] = {
    {"TstpAtThePrompt", SIGTSTP, false, false},
    {"TtinAtThePrompt", SIGTTIN, false, false},
    {"TtouAtThePrompt", SIGTTOU, false, false},
    {"TstpAtThePromptThenInTheBackground", SIGTSTP, false, true},
    {"TstpInTheKeyWait", SIGTSTP, true, false},
    {"TtinInTheKeyWait", SIGTTIN, true, false},
    {"TtouInTheKeyWait", SIGTTOU, true, false},
};

INSTANTIATE_TEST_SUITE_P(Stops, StopAndContinue, ::testing::ValuesIn(stop_cases),
                         [](const ::testing::TestParamInfo<stop_case>& p) { return std::string(p.param.what); });

}  // namespace
