// The dialogue of both programs in a real terminal: what the rows show, the editing keys as a
// terminal sends them, the break, the key wait after a report, and the terminal put back after
// every way a run ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "compare.h"
#include "fifo.h"
#include "pane.h"
#include "patterns.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::vector<std::string>& banner = banner_rows();
const std::string& prompt = prompt_text;
const std::string prompt_trimmed = "Enter the Source file name ?";
const std::string hit_any_key = "Hit any key to return to system";
const std::string example_records = "08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00";

std::string module_of(const std::string& program) { return program == "morvbin" ? "MORVBIN " : "MORVHEX "; }

// The report line as a terminal row shows it.
bool is_report(const std::string& row, const std::string& message, const std::string& program) {
  const std::regex line(message + " in module " + module_of(program) + " at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_match(row, line);
}

// Keys typed in the key wait's first moments are thrown away with the typed-ahead ones: a key
// meant to end the wait comes once the program reads keys again, after that pause.
void key_after_pause(tmux_terminal& t, const std::string& key) {
  t.wait_until_waiting_for_keys(300);
  t.send(key);
}

bool cursor_at(tmux_terminal& t, int row, int col) {
  const auto c = t.cursor();
  return c.row == row && c.col == col;
}

// Rows first..first+n-1 as they stand, for comparing a block of the screen at once.
std::vector<std::string> rows(tmux_terminal& t, int first, int n) {
  const auto s = t.screen();
  std::vector<std::string> out;
  for (int r = first; r < first + n; ++r)
    out.push_back(r >= 1 && static_cast<std::size_t>(r) <= s.size() ? s[static_cast<std::size_t>(r - 1)] : "");
  return out;
}

// A program at its prompt in an 80 x 25 pane, in a folder holding the example record file and an
// empty file.
struct at_prompt {
  scratch_dir dir;
  tmux_terminal t;
  explicit at_prompt(const std::string& program, const std::string& command = "", int cols = 80, int rows = 25)
      : t(command.empty() ? program_path(program) : command, prepare(dir), cols, rows) {}
  static std::string prepare(const scratch_dir& d) {
    write_file(d / "rec.bin", bytes_of_hex(example_records));
    write_file(d / "empty.bin", "");
    return d.path();
  }
  bool ready() { return t.wait_for(prompt); }
};

class BothPrograms : public ::testing::TestWithParam<std::string> {};

// --- The rows of the dialogue -----------------------------------------------------------------

TEST_P(BothPrograms, RowsOfTheDialogue) {
  at_prompt p(GetParam());
  ASSERT_TRUE(p.ready()) << dump(p.t);
  EXPECT_TRUE(eventually([&] { return cursor_at(p.t, 8, 30); })) << dump(p.t);
  EXPECT_TRUE(p.t.cursor_visible()) << "the cursor is shown while the answer is edited";
  p.t.send("REC.BIN");
  EXPECT_TRUE(eventually([&] { return p.t.row(8) == prompt + "REC.BIN" && cursor_at(p.t, 8, 37); })) << dump(p.t);
  p.t.send("\r");
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 0);
  std::vector<std::string> expected = banner;
  for (const char* r : {"Enter the Source file name ? REC.BIN", "REC.BIN", "", "", "End of File Reached", ""})
    expected.push_back(r);
  for (int r = 14; r <= 25; ++r) expected.push_back("");
  EXPECT_EQ(p.t.screen(), expected) << dump(p.t);
  EXPECT_TRUE(cursor_at(p.t, 14, 1)) << dump(p.t);
}

// An answer longer than the rest of the prompt's row goes on on the next rows; so does its echo,
// at the terminal's own width.
TEST(LongAnswers, AnswerAndEchoWrap) {
  struct long_case {
    int cols;
    std::size_t length;
    bool home_before_enter;
  };
  for (const long_case c : {long_case{80, 120, false}, long_case{80, 51, false}, long_case{80, 131, false},
                            long_case{80, 120, true}, long_case{40, 60, false}, long_case{40, 11, false}}) {
    SCOPED_TRACE(std::to_string(c.cols) + " columns, length " + std::to_string(c.length) +
                 (c.home_before_enter ? ", Enter at the start" : ""));
    const auto cols = static_cast<std::size_t>(c.cols);
    std::string answer;
    for (std::size_t i = 0; i < c.length; ++i) answer += static_cast<char>('0' + i % 10);
    at_prompt p("morvbin", "", c.cols, 25);
    ASSERT_TRUE(p.ready()) << dump(p.t);
    p.t.send(answer);
    // The prompt and answer as rows of the screen's width; the cursor just after the last character.
    const std::string shown = prompt + answer;
    std::vector<std::string> answer_rows;
    for (std::size_t i = 0; i < shown.size(); i += cols) answer_rows.push_back(shown.substr(i, cols));
    const int end_row = 8 + static_cast<int>(shown.size() / cols);
    const int end_col = static_cast<int>(shown.size() % cols) + 1;
    EXPECT_TRUE(eventually([&] {
      return rows(p.t, 8, static_cast<int>(answer_rows.size())) == answer_rows && cursor_at(p.t, end_row, end_col);
    })) << dump(p.t);
    int echo_row = 8 + static_cast<int>(answer_rows.size());
    if (c.home_before_enter) {
      p.t.send("\x1b[H");
      EXPECT_TRUE(eventually([&] { return cursor_at(p.t, 8, 30); })) << dump(p.t);
      echo_row = 9;  // Enter leaves the cursor on the prompt's row: the echo starts right below it
    }
    p.t.send("\r");
    ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
    std::vector<std::string> echo;
    for (std::size_t i = 0; i < answer.size(); i += cols) echo.push_back(answer.substr(i, cols));
    echo.push_back("");
    EXPECT_EQ(rows(p.t, echo_row, static_cast<int>(echo.size())), echo) << dump(p.t);
    EXPECT_EQ(p.t.row(8), answer_rows[0]);
    key_after_pause(p.t, "k");
    EXPECT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  }
}

// On a screen of 9 rows the prompt stands on the last row of the text area: a wrapping answer
// scrolls the text area, and the cursor still lands on the answer's characters.
TEST(LongAnswers, WrapAtTheBottomScrollsAndEditingFollows) {
  at_prompt p("morvbin", "", 80, 9);
  ASSERT_TRUE(p.ready()) << dump(p.t);
  ASSERT_TRUE(eventually([&] { return cursor_at(p.t, 8, 30); })) << dump(p.t);
  std::string answer;
  for (int i = 0; i < 60; ++i) answer += static_cast<char>('A' + i % 26);
  p.t.send(answer);
  std::vector<std::string> scrolled(banner.begin() + 1, banner.end());  // the first row scrolled away
  for (const std::string& row : {prompt + answer.substr(0, 51), answer.substr(51), std::string()}) scrolled.push_back(row);
  EXPECT_TRUE(eventually([&] { return p.t.screen() == scrolled && cursor_at(p.t, 8, 10); })) << dump(p.t);
  p.t.send("\x1b[H");
  EXPECT_TRUE(eventually([&] { return cursor_at(p.t, 7, 30); })) << dump(p.t);
  p.t.send("\x7f");  // at the start: removes the character at the cursor
  EXPECT_TRUE(eventually([&] {
    return p.t.row(7) == prompt + answer.substr(1, 51) && p.t.row(8) == answer.substr(52) && cursor_at(p.t, 7, 30);
  })) << dump(p.t);
  p.t.send("\x1b[F");
  EXPECT_TRUE(eventually([&] { return cursor_at(p.t, 8, 9); })) << dump(p.t);
  p.t.send("\r");
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  EXPECT_EQ(p.t.row(9), "") << "the key line stays blank\n" << dump(p.t);
  EXPECT_TRUE(p.t.wait_for(answer.substr(1)));
  key_after_pause(p.t, "k");
  EXPECT_TRUE(p.t.wait_for_exit());
}

// --- Editing keys as terminals send them --------------------------------------------------------

struct keys_case {
  const char* what;
  std::vector<std::string> sends;  // sent one after another, with a pause between
  std::string answer;               // what the echo row shows (the answer, trailing blanks dropped)
  int cursor_col;                   // on the prompt's row, before Enter
};

void PrintTo(const keys_case& c, std::ostream* os) { *os << c.what; }

const std::vector<keys_case> keys_cases = {
    {"Left twice then a character replaces", {"ABCDEF\x1b[D\x1b[Dx"}, "ABCDxF", 35},
    {"Home then Del", {"ABCDEF\x1b[H\x1b[3~"}, "BCDEF", 30},
    {"application Left, Ins, characters insert", {"ABCDEF\x1bOD\x1bOD\x1b[2~xy"}, "ABCDxyEF", 36},
    {"Ctrl+Left then Del", {"ONE TWO\x1b[1;5D\x1b[3~"}, "ONE WO", 34},
    {"VT220 Home, Ctrl+Right, VT220 End", {"ONE TWO\x1b[1~\x1b[1;5C\x1b[4~X"}, "ONE TWOX", 38},
    {"rxvt Ctrl+Left, then Ctrl+End", {"ONE TWO\x1bOd\x1b[1;5F"}, "ONE", 34},
    {"Ctrl+B, Ctrl+F, Ctrl+K, Ctrl+N, Ctrl+]", {"AB CD\x02\x02\x06\x0b\x0e\x1d" "Z"}, "AB CZ", 35},
    {"Esc alone clears the line", {"ABC", "\x1b", "XYZ"}, "XYZ", 33},
    {"Alt with a letter is refused", {"ABC\x1bx"}, "ABC", 33},
    {"Backspace as 127 and as 8", {"ABCD\x7f\x08"}, "AB", 32},
    {"Right at the end adds a blank", {"AB\x1b[CC"}, "AB C", 34},
    {"Tab to the next multiple of 8", {"AB\tC"}, "AB      C", 39},
    {"Ctrl+Enter, F1, Up do not change the line", {"AB\x1b[13;5u\x1bOP\x1b[A\x1b[27;5;13~\x1b[1;2P"}, "AB", 32},
    {"a UTF-8 character and a control character, each one cell", {"caf\xc3\xa9\x01"}, "caf\xc3\xa9\xe2\x98\xba", 35},
    {"Left and Backspace over a UTF-8 character", {"caf\xc3\xa9\x01\x1b[D\x7f"}, "caf\xe2\x98\xba", 33},
    {"an unknown sequence does nothing", {"AB\x1b[200~C"}, "ABC", 33},
    {"Alt with a UTF-8 character does nothing", {"ABC\x1b\xc3\xa9"}, "ABC", 33},
    {"rxvt Alt+Up and Alt+F1 do nothing", {"ABC\x1b\x1b[A\x1b\x1b[11~"}, "ABC", 33},
    {"a byte typed that joins the next into one character: typing goes on after it", {"+\xa9\x0b\xc3" "x"},
     "\xc3\xa9" "x", 32},
    {"Esc Esc is Alt+Esc, which does nothing", {"ABC\x1b\x1b" "D"}, "ABCD", 34},
    // ESC O with a byte that cannot go on it is Alt+O, refused as Alt with a letter is; the byte
    // begins the next key. ESC O with parameters is one key, read to its end.
    {"ESC O then Left", {"abc", "\x1bO\x1b[D"}, "abc", 32},
    {"ESC O then application Up", {"abc", "\x1bO\x1bOA"}, "abc", 33},
    {"ESC O then a UTF-8 character", {"abc", "\x1bO\xc3\xa9"}, "abc\xc3\xa9", 34},
    {"ESC O then Backspace", {"abc", "\x1bO\x7f"}, "ab", 32},
    {"ESC O 1;5D is Ctrl+Left", {"abc", "\x1bO1;5D"}, "abc", 30},
    // (pastes no longer than tmux takes in one command)
    {"a paste of 3000 Esc bytes is Alt+Esc keys", {"ABC" + std::string(3000, '\x1b') + "D"}, "ABCD", 34},
    {"a sequence of 3000 parameter bytes is one unknown key", {"AB\x1b[" + std::string(3000, '1') + "~C"},
     "ABC", 33},
    // A wide character would take two cells: it shows as U+FFFD, so the cursor stays where the
    // line's characters say, and clearing the line leaves nothing behind.
    {"a wide character takes one cell", {"\xf0\x9f\x9a\x80" "AB"}, "\xef\xbf\xbd" "AB", 33},
    {"Esc after a wide character clears it all", {"\xf0\x9f\x9a\x80" "AB", "\x1b", "x"}, "x", 31},
};

class EditingSequences : public ::testing::TestWithParam<keys_case> {};

TEST_P(EditingSequences, ChangeWhatIsStored) {
  const keys_case& c = GetParam();
  at_prompt p("morvbin");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  for (std::size_t i = 0; i < c.sends.size(); ++i) {
    if (i > 0) {  // past the time after which a lone Esc is the Esc key, and taken
      pause_ms(150);
      p.t.wait_until_waiting_for_keys(0);
    }
    p.t.send(c.sends[i]);
  }
  EXPECT_TRUE(eventually([&] { return trimmed(p.t.row(8)) == trimmed(prompt + c.answer) &&
                                      cursor_at(p.t, 8, c.cursor_col); }))
      << dump(p.t);
  p.t.send("\r");
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  EXPECT_EQ(p.t.row(9), c.answer) << dump(p.t);
  key_after_pause(p.t, "k");
  EXPECT_TRUE(p.t.wait_for_exit());
}

std::string keys_case_name(const ::testing::TestParamInfo<keys_case>& info) { return name_of_case(info.param.what); }

INSTANTIATE_TEST_SUITE_P(Keys, EditingSequences, ::testing::ValuesIn(keys_cases), keys_case_name);

// A refused key rings the terminal's bell and an accepted one does not; Ins switches the cursor
// between an underline (overwrite) and a block (insert); the end puts the default shape back.
TEST(EditingFeedback, BellAndCursorShape) {
  at_prompt p("morvbin");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  const std::string raw = p.dir / "raw.out";
  p.t.record_output(raw);
  pause_ms(100);
  auto bell = [&] { return p.t.tmux("display-message -p -t t '#{window_bell_flag}'").rfind("1", 0) == 0; };
  p.t.send("AB\x1b[D\x1b[C");
  ASSERT_TRUE(eventually([&] { return cursor_at(p.t, 8, 32); })) << dump(p.t);
  pause_ms(100);
  EXPECT_FALSE(bell()) << "accepted keys rang the bell";
  p.t.send("\x1b[2~");
  EXPECT_TRUE(eventually([&] { return read_text(raw).find("\x1b[1 q") != std::string::npos; }))
      << "no block cursor in insert mode";
  const std::size_t after_block = read_text(raw).rfind("\x1b[1 q");
  p.t.send("\x1b[2~");
  EXPECT_TRUE(eventually([&] { return read_text(raw).find("\x1b[3 q", after_block) != std::string::npos; }))
      << "no underline cursor back in overwrite mode";
  p.t.send("\x1b[A");
  EXPECT_TRUE(eventually(bell)) << "a refused key did not ring the bell";
  p.t.send("\x1b[2~" "\r");  // Enter in insert mode: the run ends with the default shape
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  key_after_pause(p.t, "k");
  ASSERT_TRUE(p.t.wait_for_exit());
  const std::string all = read_file_when_written(raw);
  const std::size_t last_default = all.rfind("\x1b[0 q");
  ASSERT_NE(last_default, std::string::npos) << "the default cursor shape was not put back";
  EXPECT_EQ(all.find("\x1b[1 q", last_default), std::string::npos);
  EXPECT_EQ(all.find("\x1b[3 q", last_default), std::string::npos);
}

// Keys pasted together near the limit go in by groups, each taken whole or refused whole.
TEST(EditingFeedback, PastedGroupRefusedWholeNearTheLimit) {
  at_prompt p("morvbin");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send(std::string(240, 'a'));
  // 29 + 240 = 269 cells: rows 8 to 11, the cursor at column 30 of row 11.
  ASSERT_TRUE(eventually([&] { return cursor_at(p.t, 11, 30); })) << dump(p.t);
  p.t.send(std::string(20, 'b'));
  // A first group of 16 would pass 255 and is refused; the 4 behind it fit.
  EXPECT_TRUE(eventually([&] { return p.t.row(11) == std::string(29, 'a') + "bbbb" && cursor_at(p.t, 11, 34); }))
      << dump(p.t);
  pause_ms(100);
  EXPECT_EQ(p.t.row(11), std::string(29, 'a') + "bbbb") << dump(p.t);
}

// A group refused whole rings the bell also when another kind of key, which ends the group, came
// with it in the same paste; that key is then taken as usual.
TEST(EditingFeedback, GroupRefusedBeforeAnotherKeyRingsTheBell) {
  at_prompt p("morvbin");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  auto bell = [&] { return p.t.tmux("display-message -p -t t '#{window_bell_flag}'").rfind("1", 0) == 0; };
  p.t.send(std::string(250, 'a'));
  // 29 + 250 = 279 cells: rows 8 to 11, the cursor at column 40 of row 11.
  ASSERT_TRUE(eventually([&] { return cursor_at(p.t, 11, 40); })) << dump(p.t);
  pause_ms(100);
  ASSERT_FALSE(bell()) << "accepted keys rang the bell";
  p.t.send(std::string(9, 'b') + "\x1b[D");  // 259 would pass 255: the nine are refused, Left is not
  EXPECT_TRUE(eventually([&] { return cursor_at(p.t, 11, 39); })) << dump(p.t);
  EXPECT_TRUE(eventually(bell)) << "the refused group did not ring the bell";
  EXPECT_EQ(p.t.row(11), std::string(39, 'a')) << dump(p.t);
}

// A sequence far longer than any key, pasted at the prompt: read as it arrives, keeping only a few
// dozen of its bytes, so its cost grows with its length and not with the square of it. It takes
// about half a second (two and a half in the sanitizer build on a busy machine); with the whole
// sequence so far decoded again for each byte, more than twelve.
TEST(LongPaste, SequenceIsReadInTheTimeItTakesToArrive) {
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  write_file(p.dir / "paste.bin", "AB\x1b[" + std::string(300000, '1') + "~C");
  p.t.tmux("load-buffer -b long " + quote(p.dir / "paste.bin"));
  const auto start = std::chrono::steady_clock::now();
  p.t.tmux("paste-buffer -b long -t t");
  EXPECT_TRUE(eventually([&] { return p.t.row(8) == prompt + "ABC"; }, 8000)) << dump(p.t);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("the paste of %zu bytes took %lld ms\n", std::size_t{300006}, static_cast<long long>(took.count()));
}

// --- Empty answer, break, report and key wait ---------------------------------------------------

TEST_P(BothPrograms, EmptyAnswerEndsThePromptRowThenReport52) {
  at_prompt p(GetParam());
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send("\r");
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  const auto r = rows(p.t, 8, 7);
  EXPECT_EQ(r[0], prompt_trimmed) << dump(p.t);
  EXPECT_EQ(r[1], "");
  EXPECT_EQ(r[2], "");
  EXPECT_EQ(r[3], "");
  EXPECT_TRUE(is_report(r[4], "Bad file name or number", GetParam())) << dump(p.t);
  EXPECT_EQ(r[5], "");
  EXPECT_EQ(r[6], hit_any_key);
  EXPECT_EQ(files_in(p.dir.path()).size(), 2u) << "a file was made";
  key_after_pause(p.t, "k");
  ASSERT_TRUE(p.t.wait_for_exit());
  EXPECT_EQ(p.t.exit_status(), 52);
}

// An empty source file: error 5 at the first byte, its report, the key wait; keys typed before
// the wait began are thrown away, the next key ends the run.
TEST_P(BothPrograms, ReportThenKeyWait) {
  at_prompt p(GetParam());
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send("empty.bin\rQ");  // the Q is typed ahead of the wait
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  const auto r = rows(p.t, 8, 7);
  EXPECT_EQ(r[0], prompt + "empty.bin") << dump(p.t);
  EXPECT_EQ(r[1], "empty.bin");
  EXPECT_EQ(r[2], "");
  EXPECT_EQ(r[3], "") << "the row the cursor stood on";
  EXPECT_TRUE(is_report(r[4], "Illegal function call", GetParam())) << dump(p.t);
  EXPECT_EQ(r[5], "");
  EXPECT_EQ(r[6], hit_any_key);
  EXPECT_FALSE(p.t.cursor_visible()) << "the cursor is shown during the key wait";
  EXPECT_FALSE(p.t.wait_for_exit(500)) << "the key typed ahead ended the wait";
  key_after_pause(p.t, "k");
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 5);
  EXPECT_TRUE(cursor_at(p.t, 15, 1)) << "the key wait ends with CR LF\n" << dump(p.t);
  EXPECT_EQ(p.t.row(14), hit_any_key) << "the key was echoed";
}

// An arrow key at the key wait is one key: the whole sequence is taken, nothing of it is left for
// whatever reads the terminal next.
TEST(KeyWait, EscapeSequenceIsOneKey) {
  at_prompt p("morvbin", program_path("morvbin") + "; stty -icanon min 0 time 5; head -c 64 > left.txt; echo DONE");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send("empty.bin\r");
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  key_after_pause(p.t, "\x1b[1;5A");
  ASSERT_TRUE(p.t.wait_for("DONE")) << dump(p.t);
  EXPECT_EQ(read_text(p.dir / "left.txt"), "") << "bytes of the key were left behind";
}

struct break_case {
  const char* what;
  std::string keys;  // typed before Ctrl+C
  std::string line;  // the answer as the break shows it
};

void PrintTo(const break_case& c, std::ostream* os) { *os << c.what; }

class BreakAtThePrompt : public ::testing::TestWithParam<break_case> {};

TEST_P(BreakAtThePrompt, BreakAfterTheAnswerThenKeyWait) {
  const break_case& c = GetParam();
  at_prompt p("morvbin");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send(c.keys);
  p.t.send("\x03ZZ");  // the Z keys are typed ahead of the key wait
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  EXPECT_EQ(p.t.row(8), prompt + c.line + "*Break*") << dump(p.t);
  EXPECT_EQ(p.t.row(9), hit_any_key) << dump(p.t);
  EXPECT_EQ(p.t.row(10), "");
  EXPECT_EQ(files_in(p.dir.path()).size(), 2u) << "a file was made";
  EXPECT_FALSE(p.t.cursor_visible());
  EXPECT_FALSE(p.t.wait_for_exit(500)) << "the program did not wait for a key";
  key_after_pause(p.t, "\x03");  // Ctrl+C is a key like any other here
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 130) << "a break exits as an interrupted command does";
}

std::string break_case_name(const ::testing::TestParamInfo<break_case>& info) {
  std::string name;
  for (const char* q = info.param.what; *q != '\0'; ++q)
    if ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')) name += *q;
  return name;
}

const std::vector<break_case> break_cases = {
    {"AtTheEnd", "ABC", "ABC"},
    {"CursorAtTheStart", "ABCDEF\x1b[H", "ABCDEF"},
    {"InInsertModeMidLine", "ABCDEF\x1b[D\x1b[D\x1b[2~x", "ABCDxEF"},
    {"OnAnEmptyLine", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Breaks, BreakAtThePrompt, ::testing::ValuesIn(break_cases), break_case_name);

std::string program_name(const ::testing::TestParamInfo<std::string>& param) { return param.param; }

INSTANTIATE_TEST_SUITE_P(Programs, BothPrograms, ::testing::Values("morvbin", "morvhex"), program_name);

// --- Redirected halves at a terminal ------------------------------------------------------------

// Standard output to a file, keys from the terminal: the file gets the plain dialogue and the
// report; there is no key wait.
TEST(HalfRedirected, OutputToAFileHasNoKeyWait) {
  at_prompt p("morvbin", program_path("morvbin") + " > out.txt");
  ASSERT_TRUE(eventually([&] { return file_exists(p.dir / "out.txt") && !read_text(p.dir / "out.txt").empty(); }))
      << dump(p.t);
  pause_ms(200);
  p.t.send("empty.bin\x1b[A");  // the refused Up beeps on the terminal, not into the file
  EXPECT_TRUE(p.t.wait_for("empty.bin")) << "the answer is not shown while it is typed\n" << dump(p.t);
  p.t.send("\r");
  ASSERT_TRUE(p.t.wait_for_exit()) << "the program waited for a key\n" << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 5);
  const std::string out = mask_locations(read_file(p.dir / "out.txt"));
  EXPECT_EQ(out, dialogue_output("empty.bin") + report_line("Illegal function call", "MORVBIN "));
}

// A break at the prompt drops the keys typed after it also where no key wait follows: they were
// meant for the program, and must not reach the shell that runs next.
TEST(HalfRedirected, BreakDropsTheKeysTypedAfterIt) {
  at_prompt p("morvbin", program_path("morvbin") +
                             " > out.txt; echo $? > rc.txt; stty -icanon -echo min 0 time 3; cat > left.txt");
  ASSERT_TRUE(eventually([&] { return file_exists(p.dir / "out.txt") && !read_text(p.dir / "out.txt").empty(); }))
      << dump(p.t);
  pause_ms(200);
  p.t.send("AB\x03ZZ");
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(trimmed(read_text(p.dir / "rc.txt")), "130");
  EXPECT_EQ(read_text(p.dir / "left.txt"), "") << "the keys typed after the break reached the shell";
  // The answer goes out at Enter only: after a break the file has the prompt and the message.
  EXPECT_EQ(read_text(p.dir / "out.txt"), banner_output() + prompt + "*Break*");
}

// Keys piped in, the screen a terminal: the dialogue shows as if typed, and without a keyboard
// there is no key wait.
TEST(HalfRedirected, PipedAnswerOnTheScreenHasNoKeyWait) {
  at_prompt p("morvhex", "printf 'empty.bX\\bin\\r' | " + program_path("morvhex"));
  ASSERT_TRUE(p.t.wait_for_exit()) << "the program waited for a key\n" << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 5);
  const auto r = rows(p.t, 1, 13);
  std::vector<std::string> expected = banner;
  for (const char* row : {"Enter the Source file name ? empty.bin", "empty.bin", "", ""}) expected.push_back(row);
  expected.resize(11);
  EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 11), expected) << dump(p.t);
  EXPECT_TRUE(is_report(r[11], "Illegal function call", "morvhex")) << dump(p.t);
  EXPECT_EQ(r[12], "");
  EXPECT_FALSE(p.t.wait_for(hit_any_key, 100));
}

// Neither standard input nor standard output a terminal: a batch run, typed at a terminal, leaves
// it alone. Nothing is cleared or drawn; not a byte reaches the terminal.
TEST_P(BothPrograms, BatchRunLeavesTheTerminalAlone) {
  at_prompt p(GetParam(), "until [ -e go ]; do sleep 0.05; done; echo MARKER; printf 'rec.bin\\n' | " +
                              program_path(GetParam()) + " > log.txt; echo rc=$?");
  const std::string raw = p.dir / "raw.out";
  p.t.record_output(raw);
  write_file(p.dir / "go", "");  // everything from here on is captured
  ASSERT_TRUE(p.t.wait_for("rc=")) << dump(p.t);
  EXPECT_EQ(rows(p.t, 1, 3), (std::vector<std::string>{"MARKER", "rc=0", ""})) << dump(p.t);
  EXPECT_TRUE(eventually([&] { return read_text(raw) == "MARKER\r\nrc=0\r\n"; }))
      << "the terminal was sent: " << read_text(raw);
  EXPECT_EQ(read_text(p.dir / "log.txt"), dialogue_output("rec.bin") + "\r\nEnd of File Reached\r\n\r\n");
}

// --- Output before an operation that waits ------------------------------------------------------

// The record file is a FIFO that nobody writes yet, so its open waits. Meanwhile the echo stands
// on the screen and the cursor is hidden, as after every answer.
TEST(EchoBeforeOpen, ShownWhileTheOpenOfAFifoWaits) {
  at_prompt p("morvbin");
  ASSERT_EQ(::mkfifo((p.dir / "rec.fifo").c_str(), 0666), 0);
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send("rec.fifo\r");
  EXPECT_TRUE(eventually([&] { return p.t.row(9) == "rec.fifo"; })) << dump(p.t);
  EXPECT_FALSE(p.t.cursor_visible()) << dump(p.t);
  EXPECT_FALSE(p.t.wait_for_exit(200)) << "the open did not wait";
  {
    std::ofstream writer(p.dir / "rec.fifo", std::ios::binary);  // the open goes on
    writer << bytes_of_hex(example_records);
  }
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 0);
  EXPECT_EQ(p.t.row(12), "End of File Reached") << dump(p.t);
}

// Takes what the program writes into the FIFO, but only once released: until then the pipe fills
// up and the program's writes wait.
class held_reader {
 public:
  explicit held_reader(std::string path)
      : peer_(std::move(path), fifo_peer::end::reads, [this](fifo_peer& p) {
          const int fd = ::open(p.path().c_str(), O_RDONLY);
          if (fd < 0) return;
          pipe_size_ = ::fcntl(fd, F_GETPIPE_SZ);
          while (!p.released()) pause_ms(5);
          char buffer[4096];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) taken_.append(buffer, static_cast<std::size_t>(n));
          ::close(fd);
          done_ = true;
        }) {}
  void release() { peer_.release(); }
  int pipe_size() const { return pipe_size_; }
  bool done() const { return done_; }
  const std::string& taken() const { return taken_; }  // once done

 private:
  std::atomic<int> pipe_size_{0};
  std::atomic<bool> done_{false};
  std::string taken_;
  fifo_peer peer_;  // last: its thread uses what is above
};

// After a report every file is written out and closed, and a close may wait. Here the listing is
// a FIFO whose reader holds back: 128 write-outs of 512 bytes fill its pipe, and the last 8 bytes
// of the listing wait at its close. The report stands on the screen meanwhile; the key wait comes
// once the reader takes the rest.
TEST(ReportBeforeClosing, ShownWhileTheListingsCloseWaits) {
  std::string records, listing;
  for (int i = 0; i < 128; ++i) {
    const std::string record = byte(255) + counting(254, i);
    records += record;
    if (i > 0) listing += "\r\n";
    listing += hex_of(record);
  }
  const std::string cut = bytes_of_hex("FF 01 02 03");  // the file ends inside a record: error 5
  records += cut;
  listing += "\r\n" + hex_of(cut);
  ASSERT_EQ(listing.size(), 65536u + 8u);
  at_prompt p("morvhex");
  write_file(p.dir / "big.bin", records);
  ASSERT_EQ(::mkfifo((p.dir / "BIGHEX.HEX").c_str(), 0666), 0);
  held_reader reader(p.dir / "BIGHEX.HEX");
  ASSERT_TRUE(p.ready()) << dump(p.t);
  p.t.send("big.bin\r");
  EXPECT_TRUE(eventually([&] { return is_report(p.t.row(12), "Illegal function call", "morvhex"); }))
      << dump(p.t) << "pipe size " << reader.pipe_size();
  EXPECT_FALSE(p.t.wait_for(hit_any_key, 300)) << "the close did not wait";
  reader.release();
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  key_after_pause(p.t, "k");
  ASSERT_TRUE(p.t.wait_for_exit()) << dump(p.t);
  EXPECT_EQ(p.t.exit_status(), 5);
  ASSERT_TRUE(eventually([&] { return reader.done(); }));
  expect_same_bytes(listing, reader.taken(), "the listing through the FIFO");
}

// --- The terminal put back ----------------------------------------------------------------------

struct ending_case {
  const char* what;
  std::function<void(pane&)> end_it;
  int status;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.what; }

class TerminalPutBack : public ::testing::TestWithParam<ending_case> {};

TEST_P(TerminalPutBack, AfterTheRunEnds) {
  const ending_case& c = GetParam();
  pane p;
  ASSERT_TRUE(p.ready()) << dump(p.t);
  EXPECT_EQ(trimmed(p.t.tmux("display-message -p -t t '#{scroll_region_upper},#{scroll_region_lower}'")), "0,23")
      << "the text area is rows 1 to 24";
  p.start_recording();
  c.end_it(p);
  expect_put_back(p, c.status);
}

void send_when_waiting(pane& p, const std::string& keys) {
  p.t.send(keys);
  ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
  key_after_pause(p.t, "k");
}

// In insert mode (a block cursor to be put back), mid-edit.
void signal_at_prompt(pane& p, int signal_number) {
  p.t.send("AB\x1b[2~");
  ASSERT_TRUE(eventually([&] { return cursor_at(p.t, 8, 32); })) << dump(p.t);
  pause_ms(100);
  p.kill(signal_number);
}

const std::vector<ending_case> ending_cases = {
    {"NormalEnd",
     [](pane& p) {
       write_file(p.dir / "example.bin", bytes_of_hex(example_records));  // the pane's rec.bin is a FIFO
       p.t.send("example.bin\r");
     },
     0},
    {"ErrorReport", [](pane& p) { send_when_waiting(p, "empty.bin\r"); }, 5},
    {"Break", [](pane& p) { send_when_waiting(p, "AB\x1b[2~\x03"); }, 130},
    {"SigtermAtThePrompt", [](pane& p) { signal_at_prompt(p, SIGTERM); }, 128 + SIGTERM},
    {"SighupAtThePrompt", [](pane& p) { signal_at_prompt(p, SIGHUP); }, 128 + SIGHUP},
    {"SigtermDuringTheKeyWait",
     [](pane& p) {
       p.t.send("empty.bin\r");
       ASSERT_TRUE(p.t.wait_for(hit_any_key)) << dump(p.t);
       pause_ms(200);
       p.kill(SIGTERM);
     },
     128 + SIGTERM},
};

std::string ending_case_name(const ::testing::TestParamInfo<ending_case>& param) { return param.param.what; }

INSTANTIATE_TEST_SUITE_P(Endings, TerminalPutBack, ::testing::ValuesIn(ending_cases), ending_case_name);

}  // namespace
