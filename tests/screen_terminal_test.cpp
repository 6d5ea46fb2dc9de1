// Print statements on a real terminal: the driver draws a scene in a tmux pane and waits for a key;
// the rows and the cursor are read back while it waits and again after the run has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "patterns.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::string driver = std::string(MORV_DRIVER_DIR) + "/print_driver";

// The whole screen: the rows named, every other row empty (trailing blanks are not read back).
std::vector<std::string> screen_of(int rows, const std::map<int, std::string>& named) {
  std::vector<std::string> s(static_cast<std::size_t>(rows));
  for (const auto& [r, text] : named) s[static_cast<std::size_t>(r - 1)] = text;
  return s;
}

// The screen once it shows `want`, or as it stands after the timeout.
std::vector<std::string> settled_screen(tmux_terminal& t, const std::vector<std::string>& want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> s = t.screen();
  while (s != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s = t.screen();
  }
  return s;
}

std::string shown(const std::vector<std::string>& rows) {
  std::string s;
  for (std::size_t i = 0; i < rows.size(); ++i) s += std::to_string(i + 1) + ": [" + rows[i] + "]\n";
  return s;
}

struct scene_case {
  const char* name;
  const char* arguments;
  int cols, rows;
  std::map<int, std::string> named_rows;
  int cursor_row;  // after the run: column 1 of this row
};

void PrintTo(const scene_case& c, std::ostream* os) { *os << c.name; }

class ScreenScenes : public ::testing::TestWithParam<scene_case> {};

TEST_P(ScreenScenes, ShowTheRowsAndPutTheCursorBack) {
  const scene_case& c = GetParam();
  scratch_dir dir;
  tmux_terminal t(driver + " " + c.arguments, dir.path(), c.cols, c.rows);
  const std::vector<std::string> want = screen_of(c.rows, c.named_rows);

  std::vector<std::string> seen = settled_screen(t, want);
  EXPECT_EQ(seen, want) << "while waiting:\n" << shown(seen);
  EXPECT_FALSE(t.cursor_visible()) << "the cursor is hidden while the program writes";

  t.send("x");
  ASSERT_TRUE(t.wait_for_exit());
  EXPECT_EQ(t.exit_status(), 0);
  seen = t.screen();
  EXPECT_EQ(seen, want) << "after the run:\n" << shown(seen);
  EXPECT_TRUE(t.cursor_visible());
  const tmux_terminal::position p = t.cursor();
  EXPECT_EQ(p.row, c.cursor_row);
  EXPECT_EQ(p.col, 1);
}

const std::string zone_a = "A" + blanks(13);

INSTANTIATE_TEST_SUITE_P(
    Screen, ScreenScenes,
    ::testing::Values(
        // A long text at column 1 goes on where the row ends, with no line end before it.
        scene_case{"LongTextAtColumn1", "line 0 100", 80, 25,
                   {{1, digits(80)}, {2, digits_from(80, 100)}, {3, "END"}}, 4},
        // At column 11 it does not fit: a line end first, then it wraps at column 80.
        scene_case{"LongTextAtColumn11", "line 10 100", 80, 25,
                   {{1, letters(10)}, {2, digits(80)}, {3, digits_from(80, 100)}, {4, "END"}}, 5},
        scene_case{"TextExactlyTheRestOfTheRow", "line 10 70", 80, 25,
                   {{1, letters(10) + digits(70)}, {2, "END"}}, 3},
        scene_case{"TextOneLongerThanTheRestOfTheRow", "line 10 71", 80, 25,
                   {{1, letters(10)}, {2, digits(71)}, {3, "END"}}, 4},
        // The line end of a full row leaves no empty row.
        scene_case{"FullRowThenItsLineEnd", "line 0 80", 80, 25, {{1, digits(80)}, {2, "END"}}, 3},
        scene_case{"LinesUpToTheBottomRow", "lines 23", 80, 25,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 1; i <= 23; ++i) m[i] = "LINE " + std::to_string(i);
                     return m;
                   }(),
                   24},
        // LINE 24 stands on row 24; its line end scrolls rows 1 to 24 once; row 25 stays blank.
        scene_case{"LineEndOnTheBottomRowScrolls", "lines 24", 80, 25,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 2; i <= 24; ++i) m[i - 1] = "LINE " + std::to_string(i);
                     return m;
                   }(),
                   24},
        scene_case{"ManyLinesScrollTheTextArea", "lines 30", 80, 25,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 8; i <= 30; ++i) m[i - 7] = "LINE " + std::to_string(i);
                     return m;
                   }(),
                   24},
        // A text wrapping on the bottom row scrolls the text area instead of reaching row 25.
        scene_case{"WrapOnTheBottomRowScrolls", "lines 23 100", 80, 25,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 3; i <= 23; ++i) m[i - 2] = "LINE " + std::to_string(i);
                     m[22] = digits(80);
                     m[23] = digits_from(80, 100);
                     return m;
                   }(),
                   24},
        scene_case{"ZoneMovesAndCounts", "zones", 80, 25,
                   {{1, zone_a + zone_a + zone_a + zone_a + "A"},
                    {2, "A"},
                    {3, " 1234 " + blanks(8) + "-5 " + blanks(11) + "bytes"},
                    {4, "B" + blanks(13) + "C"}},
                   5},
        scene_case{"ClearScreen", "clear", 80, 25, {{1, "AFTER"}}, 2},
        // Control bytes show as their code page 437 glyphs; a UTF-8 character takes one cell, for the
        // wrap at column 80 and for the fit check alike.
        scene_case{"GlyphsTakeOneCellEach", "glyphs", 80, 25,
                   {{1, "\u263AA\u263B\u2022\u25D9\u266A\u2190\u2302\u00E9B\u252C\u00E0C"},
                    {2, repeated("\u00E9", 80)},
                    {3, "ABCDEFGHIJ" + repeated("\u20AC", 70)},
                    {4, "END"}},
                   5},
        // Another display size: the width and the text area follow it.
        scene_case{"SmallScreenLongTextAtColumn1", "line 0 100", 40, 12,
                   {{1, digits(40)}, {2, digits_from(40, 80)}, {3, digits_from(80, 100)}, {4, "END"}}, 5},
        scene_case{"SmallScreenTextExactlyTheRestOfTheRow", "line 10 30", 40, 12,
                   {{1, letters(10) + digits(30)}, {2, "END"}}, 3},
        scene_case{"SmallScreenTextOneLongerThanTheRest", "line 10 31", 40, 12,
                   {{1, letters(10)}, {2, digits(31)}, {3, "END"}}, 4},
        scene_case{"SmallScreenFullRowThenItsLineEnd", "line 0 40", 40, 12, {{1, digits(40)}, {2, "END"}}, 3},
        scene_case{"SmallScreenManyLinesScroll", "lines 15", 40, 12,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 6; i <= 15; ++i) m[i - 5] = "LINE " + std::to_string(i);
                     return m;
                   }(),
                   11},
        scene_case{"SmallScreenWrapOnTheBottomRowScrolls", "lines 10 50", 40, 12,
                   [] {
                     std::map<int, std::string> m;
                     for (int i = 3; i <= 10; ++i) m[i - 2] = "LINE " + std::to_string(i);
                     m[9] = digits(40);
                     m[10] = digits_from(40, 50);
                     return m;
                   }(),
                   11},
        // Zones at 0 and 14 only: from column 15 a zone and one more pass column 40.
        scene_case{"SmallScreenZoneMoves", "zones", 40, 12,
                   {{1, zone_a + "A"},
                    {2, zone_a + "A"},
                    {3, zone_a + "A"},
                    {5, " 1234 " + blanks(8) + "-5"},
                    {6, "bytes"},
                    {7, "B" + blanks(13) + "C"}},
                   8}),
    [](const auto& p) { return std::string(p.param.name); });

bool wait_for_file(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (file_exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// After the run the terminal is as before: the same settings, the cursor shown, and no scroll
// region left behind, so that a later shell line scrolls the whole screen and reaches row 25.
TEST(Screen, TerminalIsPutBackAfterTheRun) {
  scratch_dir dir;
  std::string later = "S1";
  for (int i = 2; i <= 30; ++i) later += "\\nS" + std::to_string(i);
  tmux_terminal t("stty -g > before.txt; " + driver + " lines 30; echo $? > driver.txt; stty -g > after.txt; printf '" +
                      later + "'",
                  dir.path(), 80, 25);
  ASSERT_TRUE(t.wait_for("LINE 30"));
  t.send("x");
  ASSERT_TRUE(t.wait_for_exit());
  ASSERT_TRUE(wait_for_file(dir / "after.txt"));
  EXPECT_EQ(read_file(dir / "driver.txt"), "0\n");
  EXPECT_EQ(read_file(dir / "after.txt"), read_file(dir / "before.txt"));
  std::vector<std::string> seen = t.screen();
  ASSERT_EQ(seen.size(), 25u);
  EXPECT_EQ(seen[24], "S30") << shown(seen);
  EXPECT_EQ(seen[23], "S29") << shown(seen);
  EXPECT_TRUE(t.cursor_visible());
  const tmux_terminal::position p = t.cursor();
  EXPECT_EQ(p.row, 25);
  EXPECT_EQ(p.col, 4);
}

// With standard output sent to a file and the pane still the display, the file gets plain text with
// CR LF and no control sequence, and the fit check uses the display's width.
struct redirected_case {
  const char* name;
  const char* arguments;
  std::string out;
};

void PrintTo(const redirected_case& c, std::ostream* os) { *os << c.name; }

class RedirectedWithDisplay : public ::testing::TestWithParam<redirected_case> {};

TEST_P(RedirectedWithDisplay, UsesTheDisplayWidth) {
  const redirected_case& c = GetParam();
  scratch_dir dir;
  tmux_terminal t(driver + " " + c.arguments + " > out.txt", dir.path(), 40, 12);
  ASSERT_TRUE(wait_for_file(dir / "out.txt"));
  const std::vector<std::string> blank = screen_of(12, {});
  std::vector<std::string> seen = settled_screen(t, blank);
  EXPECT_EQ(seen, blank) << "the display is cleared and shows none of the text:\n" << shown(seen);
  t.send("x");
  ASSERT_TRUE(t.wait_for_exit());
  EXPECT_EQ(t.exit_status(), 0);
  const std::string out = read_file(dir / "out.txt");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out, c.out);
  EXPECT_TRUE(t.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Screen, RedirectedWithDisplay,
    ::testing::Values(redirected_case{"TextExactlyTheRest", "line 10 30", letters(10) + digits(30) + "\r\nEND\r\n"},
                      redirected_case{"TextOneLongerThanTheRest", "line 10 31",
                                      letters(10) + "\r\n" + digits(31) + "\r\nEND\r\n"},
                      redirected_case{"NoLineEndWithinALongText", "line 0 100", digits(100) + "\r\nEND\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
