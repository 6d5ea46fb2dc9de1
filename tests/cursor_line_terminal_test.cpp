// Standard output redirected while someone types at the terminal (`morvbin > log`): the terminal
// is not cleared and shows no banner, only the prompt and the answer being edited, from where its
// cursor stood; after the answer the cursor stands at the start of a fresh line, so the shell's
// next output comes on its own row. Standard output receives the whole plain text; no key wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::string fw_rec = bytes_of_hex("08 08 01 00 11 22 33 44  06 06 20 00 AA BB  00");
const std::string prompt = "Enter the Source file name ? ";
const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";

// The rows the shell printed before the program, then the program with its output redirected, then
// the shell's next line: where it lands shows where the program left the cursor.
std::string command_line(const std::string& program, const std::string& before) {
  return "printf " + quote(before) + "; " + program_path(program) + " > ../out; echo \"DONE $?\"";
}

struct ending_case {
  const char* name;
  std::string keys;   // typed after the prompt shows
  std::string shown;  // the answer as the prompt's row shows it at the end
  int exit_status;
  std::string out;  // what standard output received, locations masked
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

class CursorLine : public ::testing::TestWithParam<ending_case> {};

TEST_P(CursorLine, LeavesTheRowsAboveAndEndsOnAFreshLine) {
  const ending_case& c = GetParam();
  scratch_dir dir;
  put_tree(dir.path(), {{"run/fw.rec", fw_rec}});
  tmux_terminal t(command_line("morvbin", "ROW1\\nROW2\\n"), dir / "run");
  ASSERT_TRUE(t.wait_for(prompt));
  t.wait_until_waiting_for_keys(300);
  // No clear, no banner: the prompt on the cursor's row, the cursor after it.
  tmux_terminal::view v = t.look();
  EXPECT_EQ(v.rows[0], "ROW1");
  EXPECT_EQ(v.rows[1], "ROW2");
  EXPECT_EQ(v.rows[2], prompt.substr(0, prompt.size() - 1));
  EXPECT_EQ(v.rows[3], "");
  EXPECT_EQ(v.cursor.row, 3);
  EXPECT_EQ(v.cursor.col, 30);
  t.send(c.keys);
  ASSERT_TRUE(t.wait_for("DONE"));  // no key wait after an error
  v = t.look();
  std::vector<std::string> want = {"ROW1", "ROW2", prompt + c.shown, "DONE " + std::to_string(c.exit_status)};
  want.resize(v.rows.size());
  EXPECT_EQ(v.rows, want);
  EXPECT_EQ(shown(mask_locations(read_file(dir / "out"))), shown(c.out));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CursorLine,
    ::testing::Values(
        ending_case{"Answered", "fw.rexx\x7f\x7f" "c\r", "fw.rec", 0, dialogue_output("fw.rec") + end_of_file},
        ending_case{"RunTimeError", "nowhere/fw.rec\r", "nowhere/fw.rec", 76,
                    dialogue_output("nowhere/fw.rec") + report_line("Path not found", "MORVBIN ")},
        ending_case{"Break", "fw\x03", "fw", 130, banner_output() + prompt + "*Break*"}),
    [](const auto& p) { return std::string(p.param.name); });

// From the column where the cursor stood, wrapping at the last column and editing there as at the
// console: the keys move the cursor across the rows, and a shorter answer leaves no characters
// behind. morvhex as well as morvbin.
TEST(CursorLine, WrapsAndEditsFromTheCursorsColumn) {
  scratch_dir dir;
  put_tree(dir.path(), {{"run/rec.bin", fw_rec}});
  tmux_terminal t(command_line("morvhex", "ROW1\\nabc"), dir / "run", 40, 10);
  ASSERT_TRUE(t.wait_for(prompt));
  t.wait_until_waiting_for_keys(300);
  const std::string first_row = "abc" + prompt;  // 32 columns, of 40
  t.send("rec.binXXXXXXXXXXXXX");                 // 8 columns on the first row, 12 on the next
  t.wait_until_waiting_for_keys(300);
  tmux_terminal::view v = t.look();
  EXPECT_EQ(v.rows[0], "ROW1");
  EXPECT_EQ(v.rows[1], first_row + "rec.binX");
  EXPECT_EQ(v.rows[2], "XXXXXXXXXXXX");
  EXPECT_EQ(v.cursor.row, 3);
  EXPECT_EQ(v.cursor.col, 13);
  t.send("\x1b[H");  // Home: the answer's start, back on the first row
  t.wait_until_waiting_for_keys(300);
  v = t.look();
  EXPECT_EQ(v.cursor.row, 2);
  EXPECT_EQ(v.cursor.col, 33);
  t.send("\x1b[1;5F");  // Ctrl+End: everything from the cursor on, the wrapped row too
  t.wait_until_waiting_for_keys(300);
  v = t.look();
  EXPECT_EQ(v.rows[1], first_row.substr(0, first_row.size() - 1));
  EXPECT_EQ(v.rows[2], "");
  t.send("rec.bin\r");
  ASSERT_TRUE(t.wait_for("DONE"));
  v = t.look();
  EXPECT_EQ(v.rows[1], first_row + "rec.bin");
  EXPECT_EQ(v.rows[2], "DONE 0");
  EXPECT_EQ(read_file(dir / "run/RECHEX.HEX"), "0808010011223344\r\n06062000AABB00\r\n");
  EXPECT_EQ(read_file(dir / "out"), dialogue_output("rec.bin") + end_of_file);
}

}  // namespace
