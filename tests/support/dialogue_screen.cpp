#include "dialogue_screen.h"

#include "support.h"

namespace morv::test {

namespace {
const std::string prompt = "Enter the Source file name ? ";
}

dialogue_screen::dialogue_screen(int rows, int cols) : rows_(rows), cols_(cols) {
  reach(0);
  for (const std::string& row : banner_rows()) print_line(row);
  put(prompt);
  answer_start_ = at_;
}

std::string& dialogue_screen::row_text(long row) { return run_[static_cast<std::size_t>(row)]; }

void dialogue_screen::reach(long row) {
  while (static_cast<long>(run_.size()) <= row) run_.emplace_back(static_cast<std::size_t>(cols_), ' ');
  if (row - top_ > rows_ - 2) top_ = row - (rows_ - 2);
}

void dialogue_screen::write(char c) {
  if (at_.col > cols_) line_end();
  row_text(at_.row)[static_cast<std::size_t>(at_.col - 1)] = c;
  ++at_.col;
}

void dialogue_screen::line_end() {
  at_ = {at_.row + 1, 1};
  reach(at_.row);
}

void dialogue_screen::put(const std::string& chars) {
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars.compare(i, 2, "\r\n") == 0) {
      line_end();
      ++i;
    } else {
      write(chars[i]);
    }
  }
}

void dialogue_screen::print_line(const std::string& text) {
  if (at_.col > 1 && static_cast<long>(text.size()) > cols_ - (at_.col - 1)) line_end();
  put(text);
  line_end();
}

dialogue_screen::place dialogue_screen::cell_of(std::size_t offset) const {
  const long linear = answer_start_.col - 1 + static_cast<long>(offset);
  return {answer_start_.row + linear / cols_, static_cast<int>(linear % cols_) + 1};
}

void dialogue_screen::show(const std::string& answer, std::size_t index) {
  answer_ = answer;
  index_ = index;
  if (answer.size() > longest_) longest_ = answer.size();
  for (std::size_t i = 0; i < longest_; ++i) {
    const place p = cell_of(i);
    reach(p.row);
    row_text(p.row)[static_cast<std::size_t>(p.col - 1)] = i < answer.size() ? answer[i] : ' ';
  }
  // The cursor: the character's cell, or just past the last character's; a cell above the view is
  // shown as the first cell that is.
  if (index < answer.size()) {
    at_ = cell_of(index);
  } else if (index > 0) {
    at_ = cell_of(index - 1);
    ++at_.col;
  } else {
    at_ = answer_start_;
  }
  if (at_.row < top_) at_ = {top_, 1};
}

void dialogue_screen::enter() {
  print_line("");
  print_line(answer_);
  print_line("");
}

std::vector<std::string> dialogue_screen::rows() const {
  std::vector<std::string> shown;
  for (long r = top_; r < top_ + rows_ - 1; ++r) {
    std::string row = r < static_cast<long>(run_.size()) ? run_[static_cast<std::size_t>(r)] : "";
    while (!row.empty() && row.back() == ' ') row.pop_back();
    shown.push_back(row);
  }
  shown.emplace_back();
  return shown;
}

// Past the last column the terminal shows the cursor at the start of the next row, or on the last
// column when there is no next row in the text area.
int dialogue_screen::cursor_row() const {
  const int row = static_cast<int>(at_.row - top_) + 1;
  return at_.col > cols_ && row < rows_ - 1 ? row + 1 : row;
}

int dialogue_screen::cursor_col() const {
  if (at_.col <= cols_) return at_.col;
  return static_cast<int>(at_.row - top_) + 1 < rows_ - 1 ? 1 : cols_;
}

}  // namespace morv::test
