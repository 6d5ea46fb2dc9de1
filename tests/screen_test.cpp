// The screen model on its own, without a terminal: cells, cursor, wrapping at column C, the text
// area that scrolls and the key line that stays blank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv/screen.h"
#include "patterns.h"

using namespace morv::test;

namespace {

// A row as text, padded with blanks to the screen's width.
std::string padded(const std::string& s, int cols) { return s + blanks(static_cast<std::size_t>(cols) - s.size()); }

void expect_cursor(int row, int col) {
  EXPECT_EQ(morv::screen().row, row);
  EXPECT_EQ(morv::screen().col, col);
}

// Every row of the screen, compared whole; rows not named are blank.
void expect_rows(const std::vector<std::pair<int, std::string>>& named) {
  const morv::screen_model& s = morv::screen();
  ASSERT_EQ(s.cells.size(), static_cast<std::size_t>(s.rows * s.cols));
  for (int r = 1; r <= s.rows; ++r) {
    std::string want;
    for (const auto& [row, text] : named)
      if (row == r) want = text;
    EXPECT_EQ(morv::screen_row_text(r), padded(want, s.cols)) << "row " << r;
  }
}

struct size_case {
  int rows, cols;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.cols << "x" << c.rows; }

class ScreenSizes : public ::testing::TestWithParam<size_case> {
 protected:
  void SetUp() override { morv::screen_start(GetParam().rows, GetParam().cols); }
  int rows() const { return GetParam().rows; }
  int cols() const { return GetParam().cols; }
};

TEST_P(ScreenSizes, StartsBlankWithTheCursorHome) {
  expect_rows({});
  expect_cursor(1, 1);
}

TEST_P(ScreenSizes, WritesAtTheCursor) {
  morv::screen_write("HELLO");
  expect_cursor(1, 6);
  morv::screen_move(3, 4);
  morv::screen_write("AB");
  expect_rows({{1, "HELLO"}, {3, "   AB"}});
  expect_cursor(3, 6);
}

TEST_P(ScreenSizes, LongTextWrapsAtTheLastColumn) {
  morv::screen_write(digits(static_cast<std::size_t>(cols()) + 5));
  expect_rows({{1, digits(static_cast<std::size_t>(cols()))},
               {2, digits(static_cast<std::size_t>(cols()) + 5).substr(static_cast<std::size_t>(cols()))}});
  expect_cursor(2, 6);
}

// After the last column the cursor waits beyond it; only the next character moves to the next row.
TEST_P(ScreenSizes, FullRowLeavesThePositionPending) {
  morv::screen_write(digits(static_cast<std::size_t>(cols())));
  expect_cursor(1, cols() + 1);
  expect_rows({{1, digits(static_cast<std::size_t>(cols()))}});
  morv::screen_write("X");
  expect_rows({{1, digits(static_cast<std::size_t>(cols()))}, {2, "X"}});
  expect_cursor(2, 2);
}

TEST_P(ScreenSizes, LineEndAfterAFullRowLeavesNoEmptyRow) {
  morv::screen_write(digits(static_cast<std::size_t>(cols())));
  morv::screen_line_end();
  expect_cursor(2, 1);
  morv::screen_write("NEXT");
  expect_rows({{1, digits(static_cast<std::size_t>(cols()))}, {2, "NEXT"}});
}

// Rows 1 to R - 1 scroll; the key line R stays blank.
TEST_P(ScreenSizes, LinesPastTheBottomScrollTheTextArea) {
  const int text_rows = rows() - 1;
  const int lines = rows() + 5;
  for (int i = 1; i <= lines; ++i) {
    morv::screen_write("L" + std::to_string(i));
    morv::screen_line_end();
  }
  // The last line stands on row R - 2, the cursor on the blank row R - 1 below it.
  std::vector<std::pair<int, std::string>> want;
  for (int r = 1; r < text_rows; ++r) want.push_back({r, "L" + std::to_string(lines - (text_rows - 1 - r))});
  expect_rows(want);
  expect_cursor(text_rows, 1);
  EXPECT_EQ(morv::screen().scrolls, lines - text_rows + 1);
}

TEST_P(ScreenSizes, UpToTheBottomRowNothingScrolls) {
  const int text_rows = rows() - 1;
  std::vector<std::pair<int, std::string>> want;
  for (int i = 1; i <= text_rows; ++i) {
    if (i > 1) morv::screen_line_end();
    morv::screen_write("L" + std::to_string(i));
    want.push_back({i, "L" + std::to_string(i)});
  }
  expect_rows(want);
  EXPECT_EQ(morv::screen().scrolls, 0);
  expect_cursor(text_rows, static_cast<int>(want.back().second.size()) + 1);
}

// A full bottom row scrolls once, at its line end, not at its last character as well.
TEST_P(ScreenSizes, FullBottomRowScrollsOnceAtItsLineEnd) {
  const int text_rows = rows() - 1;
  const std::string full = digits(static_cast<std::size_t>(cols()));
  morv::screen_move(text_rows, 1);
  morv::screen_write(full);
  EXPECT_EQ(morv::screen().scrolls, 0);
  expect_rows({{text_rows, full}});
  expect_cursor(text_rows, cols() + 1);
  morv::screen_line_end();
  EXPECT_EQ(morv::screen().scrolls, 1);
  expect_rows({{text_rows - 1, full}});
  expect_cursor(text_rows, 1);
}

// Wrapping on the bottom row scrolls instead of reaching the key line.
TEST_P(ScreenSizes, WrapOnTheBottomRowScrolls) {
  const int text_rows = rows() - 1;
  const auto width = static_cast<std::size_t>(cols());
  morv::screen_move(text_rows, 1);
  morv::screen_write(digits(width + 3));
  expect_rows({{text_rows - 1, digits(width)}, {text_rows, digits(width + 3).substr(width)}});
  expect_cursor(text_rows, 4);
  EXPECT_EQ(morv::screen().scrolls, 1);
}

TEST_P(ScreenSizes, ClearBlanksEveryRowAndHomesTheCursor) {
  for (int i = 0; i < rows() + 3; ++i) {
    morv::screen_write(digits(static_cast<std::size_t>(cols())));
    morv::screen_line_end();
  }
  morv::screen_write(digits(static_cast<std::size_t>(cols())));  // the position pending
  morv::screen_clear();
  expect_rows({});
  expect_cursor(1, 1);
  for (const std::string& cell : morv::screen().cells) EXPECT_EQ(cell, " ");
  morv::screen_write("A");
  expect_rows({{1, "A"}});
}

INSTANTIATE_TEST_SUITE_P(Screen, ScreenSizes,
                         ::testing::Values(size_case{25, 80}, size_case{12, 40}, size_case{4, 6}),
                         [](const auto& p) {
                           return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows);
                         });

// One character, one cell: control bytes and stray high bytes as their code page 437 glyphs, a
// valid UTF-8 sequence as its character.
TEST(Screen, EachCharacterTakesOneCell) {
  const struct {
    const char* bytes;
    std::vector<std::string> cells;
  } cases[] = {
      {"\x01" "A", {"\u263A", "A"}},
      {"\x07\x0a\x0d\x1b", {"\u2022", "\u25D9", "\u266A", "\u2190"}},
      {"\x7f", {"\u2302"}},
      {"\xc3\xa9" "B", {"\u00E9", "B"}},
      {"\xe2\x82\xac", {"\u20AC"}},
      {"\x82", {"\u00E9"}},           // a lone high byte is no UTF-8
      {"\xc3" "A", {"\u251C", "A"}},  // a sequence cut short
      {"\xc2\x85", {"\u252C", "\u00E0"}},  // a C1 control would drive the terminal
      {"\xf8\x90\x80\x80", {"\u00B0", "\u00C9", "\u00C7", "\u00C7"}},  // F8 begins no UTF-8
      {"\xf0\x9f\x9a\x80" "A", {"\uFFFD", "A"}},  // a wide character would take two cells
      {"\xd6\xb0" "A", {"\uFFFD", "A"}},          // a combining one none
  };
  for (const auto& c : cases) {
    morv::screen_start(25, 80);
    morv::screen_write(c.bytes);
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      EXPECT_EQ(morv::screen().cells[i], c.cells[i]) << "bytes \"" << c.bytes << "\" cell " << i + 1;
    EXPECT_EQ(morv::screen().cells[c.cells.size()], " ") << "bytes \"" << c.bytes << "\"";
    EXPECT_EQ(morv::screen().col, static_cast<int>(c.cells.size()) + 1) << "bytes \"" << c.bytes << "\"";
  }
}

// A row of two-byte characters holds C of them before it wraps.
TEST(Screen, MultiByteCharactersWrapByCells) {
  morv::screen_start(12, 40);
  std::string row;
  for (int i = 0; i < 41; ++i) row += "\xc3\xa9";
  morv::screen_write(row);
  std::string full;
  for (int i = 0; i < 40; ++i) full += "\xc3\xa9";
  EXPECT_EQ(morv::screen_row_text(1), full);
  EXPECT_EQ(morv::screen_row_text(2), "\xc3\xa9" + blanks(39));
  expect_cursor(2, 2);
}

}  // namespace
