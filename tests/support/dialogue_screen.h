// A model of what the dialogue leaves on a screen of R rows and C columns: the rows and the cursor
// while the answer is edited, and after Enter the echo and what the program writes next. It sees
// the text area as one run of rows, everything ever written, of which the newest R - 1 show: a row
// that has scrolled off the top is gone for good, and the view never goes back up. One byte takes
// one cell (the models' answers are ASCII).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morv::test {

class dialogue_screen {
 public:
  // The banner and the prompt written on a cleared screen.
  dialogue_screen(int rows, int cols);

  // The answer line drawn after a key: its characters from where the answer began, blanks where a
  // longer one stood, the cursor on the character at `index` (past the last one at the end).
  void show(const std::string& answer, std::size_t index);
  // Enter: the echo of the last answer shown, from the cursor as it stood.
  void enter();

  // What the program writes after the echo: print_line's text and line end, or characters as they
  // come (the report and the key wait's message, whose "\r\n" is a line end at column 1).
  void print_line(const std::string& text);
  void put(const std::string& chars);

  // Every row, trailing blanks removed, the key line (row R) blank; and the cursor as the terminal
  // shows it, from 1.
  std::vector<std::string> rows() const;
  int cursor_row() const;
  int cursor_col() const;

 private:
  struct place {
    long row;  // in the run of rows, from 0
    int col;   // from 1; C + 1 once a character has filled the row
  };
  place cell_of(std::size_t offset) const;  // of the answer's character at `offset`
  void write(char c);
  void line_end();
  void reach(long row);  // the run grows to that row, and the view follows it down
  std::string& row_text(long row);

  int rows_, cols_;
  std::vector<std::string> run_;
  long top_ = 0;   // the run's row that shows on row 1
  place at_{0, 1};  // the write position
  place answer_start_{0, 1};
  std::string answer_;
  std::size_t index_ = 0;
  std::size_t longest_ = 0;  // cells the answer has ever taken
};

}  // namespace morv::test
