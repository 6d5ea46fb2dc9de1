// The screen model (screen.h): cells, cursor, wrapping and scrolling, and the bytes that draw them.
// Internal, above the host, whose charset gives the glyphs; it writes nothing itself.
#include "morv/screen.h"

#include <string>
#include <string_view>

#include "morv/host/charset.h"

namespace morv {

namespace {

screen_model the_screen;

// The control sequences the model sends, each written here once (ECMA-48, with the xterm and VT
// private ones).
constexpr std::string_view csi = "\x1b[";
constexpr std::string_view hide_cursor = "\x1b[?25l";         // DECTCEM off
constexpr std::string_view show_cursor = "\x1b[?25h";         // DECTCEM on
constexpr std::string_view reset_scroll_region = "\x1b[r";    // DECSTBM with no rows: the whole screen
constexpr std::string_view home_and_erase = "\x1b[H\x1b[2J";  // CUP to 1;1, then ED of the whole screen
constexpr std::string_view erase_below = "\x1b[J";           // ED from the cursor to the screen's end
constexpr std::string_view report_position = "\x1b[6n";      // DSR: the terminal answers CSI row;col R
// DECSCUSR: 3 a blinking underline (overwrite mode), 1 a blinking block (insert mode), 0 the
// terminal's own default.
constexpr std::string_view underline_cursor = "\x1b[3 q";
constexpr std::string_view block_cursor = "\x1b[1 q";
constexpr std::string_view default_cursor = "\x1b[0 q";
constexpr char bell = '\a';
constexpr char line_feed = '\n';

void append_number(std::string& out, int n) { out += std::to_string(n); }

// CUP: the cursor to row;col.
void append_cursor_position(std::string& out, int row, int col) {
  out += csi;
  append_number(out, row);
  out += ';';
  append_number(out, col);
  out += 'H';
}

// DECSTBM: the scroll region rows 1 to last.
void append_scroll_region(std::string& out, int last) {
  out += csi;
  out += "1;";
  append_number(out, last);
  out += 'r';
}

// Cursor placement, sent only when the terminal's cursor is elsewhere.
void place_terminal_cursor(screen_model& s, int row, int col) {
  if (s.terminal_row == row && s.terminal_col == col) return;
  append_cursor_position(s.out, row, col);
  s.terminal_row = row;
  s.terminal_col = col;
}

std::string& cell(screen_model& s, int row, int col) {
  return s.cells[static_cast<std::size_t>((row - 1) * s.cols + (col - 1))];
}

// Terminals ignore a scroll region of one row, so a text area of one row has none.
bool one_row_text_area(const screen_model& s) { return s.rows == 2; }

void scroll_text_area(screen_model& s) {
  for (int r = 1; r < s.rows - 1; ++r)
    for (int c = 1; c <= s.cols; ++c) cell(s, r, c) = std::move(cell(s, r + 1, c));
  for (int c = 1; c <= s.cols; ++c) cell(s, s.rows - 1, c).assign(1, ' ');
  place_terminal_cursor(s, s.rows - 1, 1);
  if (one_row_text_area(s)) {
    s.out.append(static_cast<std::size_t>(s.cols), ' ');  // no region to scroll: the row is blanked
  } else {
    s.out += line_feed;  // at the bottom margin it scrolls the region (rows 1 to R - 1) alone
  }
  s.terminal_row = s.terminal_col = 0;
  ++s.scrolls;
}

// Where the terminal shows the model's cursor: a cursor beyond the last column stands at the start
// of the next row, or on the last column of the bottom row.
void visible_cursor(const screen_model& s, int& row, int& col) {
  row = s.row;
  col = s.col;
  if (col > s.cols) {
    if (row < s.rows - 1) {
      ++row;
      col = 1;
    } else {
      col = s.cols;
    }
  }
}

}  // namespace

screen_model& screen() { return the_screen; }

void screen_start(int rows, int cols) {
  screen_model& s = the_screen;
  s = screen_model{};
  s.rows = rows < 2 ? 2 : rows;
  s.cols = cols < 1 ? 1 : cols;
  s.cells.assign(static_cast<std::size_t>(s.rows * s.cols), " ");
}

void screen_take_terminal() {
  screen_model& s = the_screen;
  s.out += hide_cursor;
  s.cursor_shown = false;
  if (one_row_text_area(s)) return;
  append_scroll_region(s.out, s.rows - 1);
  s.terminal_row = s.terminal_col = 0;  // setting the region homes the cursor on some terminals
}

std::string screen_release_bytes() {
  const screen_model& s = the_screen;
  int row, col;
  visible_cursor(s, row, col);
  std::string out(reset_scroll_region);
  append_cursor_position(out, row, col);  // resetting the region homes the cursor: put it back
  out += default_cursor;
  out += show_cursor;
  return out;
}

void screen_redraw() {
  screen_model& s = the_screen;
  const bool shown = s.cursor_shown;
  screen_take_terminal();
  s.out += home_and_erase;
  for (int r = 1; r < s.rows; ++r) {
    int last = s.cols;  // blanks at the end of a row are there already
    while (last > 0 && cell(s, r, last) == " ") --last;
    if (last == 0) continue;
    append_cursor_position(s.out, r, 1);
    for (int c = 1; c <= last; ++c) s.out += cell(s, r, c);
  }
  s.terminal_row = s.terminal_col = 0;
  s.out += s.shape;
  if (shown) screen_show_cursor(true);
}

void screen_clear() {
  screen_model& s = the_screen;
  for (auto& c : s.cells) c.assign(1, ' ');
  s.out += home_and_erase;
  s.row = s.col = 1;
  s.terminal_row = s.terminal_col = 1;
}

void screen_write(std::string_view chars) {
  screen_model& s = the_screen;
  for (std::size_t i = 0; i < chars.size();) {
    const std::size_t n = host::char_length(chars, i);
    if (s.col > s.cols) screen_line_end();
    std::string& c = cell(s, s.row, s.col);
    c.clear();
    host::append_glyph(c, chars.substr(i, n));
    place_terminal_cursor(s, s.row, s.col);
    s.out += c;
    ++s.col;
    // After the last column terminals differ (pending wrap or not): treat the cursor as unknown.
    s.terminal_col = s.col <= s.cols ? s.col : 0;
    if (s.terminal_col == 0) s.terminal_row = 0;
    i += n;
  }
}

void screen_line_end() {
  screen_model& s = the_screen;
  if (s.row < s.rows - 1) ++s.row;
  else scroll_text_area(s);
  s.col = 1;
}

void screen_carriage_return() { the_screen.col = 1; }

void screen_move(int row, int col) {
  screen_model& s = the_screen;
  s.row = row < 1 ? 1 : row > s.rows - 1 ? s.rows - 1 : row;
  s.col = col < 1 ? 1 : col > s.cols + 1 ? s.cols + 1 : col;
}

void screen_show_cursor(bool shown) {
  screen_model& s = the_screen;
  if (shown) {
    int row, col;
    visible_cursor(s, row, col);
    place_terminal_cursor(s, row, col);
    s.out += show_cursor;
  } else {
    s.out += hide_cursor;
  }
  s.cursor_shown = shown;
}

void screen_set_cursor_shape(cursor_shape shape) {
  the_screen.shape = shape == cursor_shape::underline ? underline_cursor : block_cursor;
  the_screen.out += the_screen.shape;
}

void screen_beep() { the_screen.out += bell; }

std::string screen_row_text(int row) {
  std::string line;
  for (int c = 1; c <= the_screen.cols; ++c) line += cell(the_screen, row, c);
  return line;
}

// --- The answer on the cursor's line ------------------------------------------------------------

namespace {

void append_move(std::string& out, long n, char direction) {
  if (n <= 0) return;
  out += csi;
  out += std::to_string(n);
  out += direction;
}

// The cells of a text: each character one.
std::size_t cells_of(std::string_view chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < chars.size(); i += host::char_length(chars, i)) ++n;
  return n;
}

}  // namespace

std::string cursor_line_drawing::draw(std::string_view prompt, std::string_view answer, std::size_t index) {
  const auto c = static_cast<std::size_t>(cols);
  const auto before = static_cast<std::size_t>(start_col - 1);  // the cells of the line before the prompt
  std::string out(hide_cursor);
  out += '\r';
  append_move(out, cursor_row, 'A');  // back to the prompt's row
  append_move(out, static_cast<long>(before), 'C');
  // The program wraps itself, at the last column, and never leaves the terminal at its margin.
  std::size_t cell = before;
  for (const std::string_view part : {prompt, answer}) {
    for (std::size_t i = 0; i < part.size();) {
      const std::size_t n = host::char_length(part, i);
      if (cell > 0 && cell % c == 0) out += "\r\n";
      host::append_glyph(out, part.substr(i, n));
      ++cell;
      i += n;
    }
  }
  if (cell > 0 && cell % c == 0) out += "\r\n";  // a full last row: the cursor after it, on the next
  out += erase_below;  // what a longer answer left
  const auto end_row = static_cast<long>(cell / c);
  const std::size_t at = before + cells_of(prompt) + index;
  cursor_row = static_cast<long>(at / c);
  append_move(out, end_row - cursor_row, 'A');
  out += '\r';
  append_move(out, static_cast<long>(at % c), 'C');
  out += show_cursor;
  return out;
}

std::string cursor_line_drawing::finish(std::string_view prompt, std::string_view answer) {
  const auto c = static_cast<std::size_t>(cols);
  const std::size_t end = static_cast<std::size_t>(start_col - 1) + cells_of(prompt) + cells_of(answer);
  std::string out;
  append_move(out, static_cast<long>(end / c) - cursor_row, 'B');
  out += '\r';
  if (end % c != 0) out += '\n';  // else the cursor already stands on the row after the answer
  cursor_row = static_cast<long>(end / c);
  out += default_cursor;
  return out;
}

std::string cursor_line_drawing::position_query() { return std::string(report_position); }

int cursor_line_drawing::column_in_report(std::string_view bytes, std::size_t& begin, std::size_t& end) {
  // The last CSI row;col R among the bytes.
  end = bytes.rfind('R');
  if (end == std::string_view::npos) return 0;
  begin = bytes.rfind(csi, end);
  if (begin == std::string_view::npos) return 0;
  const std::string_view inside = bytes.substr(begin + csi.size(), end - begin - csi.size());
  const std::size_t semicolon = inside.find(';');
  if (semicolon == std::string_view::npos || semicolon == 0) return 0;
  int col = 0;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char ch = inside[i];
    if (i == semicolon) continue;
    if (ch < '0' || ch > '9') return 0;
    if (i > semicolon) col = col * 10 + (ch - '0');
    if (col > 100000) return 0;
  }
  ++end;
  return col;
}

std::string cursor_line_drawing::beep() { return std::string(1, bell); }

std::string cursor_shape_bytes(cursor_shape shape) {
  return std::string(shape == cursor_shape::underline ? underline_cursor : block_cursor);
}

std::string cursor_line_release_bytes() { return std::string(default_cursor) + std::string(show_cursor); }

screen_place screen_here() {
  const screen_model& s = screen();
  return {s.row, s.col, s.scrolls};
}

int place_row(const screen_place& p) { return p.row - static_cast<int>(screen().scrolls - p.scrolls); }

}  // namespace morv
