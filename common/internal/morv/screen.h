// The screen: R rows by C columns, a text area of rows 1 to R - 1 that scrolls, and the key line R
// that stays blank. The program keeps its own cursor and its own wrapping at column C, and never
// relies on what a terminal does at its right margin.
//
// The model holds what every cell shows and where the cursor is; it also collects the bytes that
// draw the same on a terminal (ECMA-48 / xterm sequences); it writes nothing itself: display.cpp
// hands those bytes to the terminal, or drops them when there is no display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct screen_model {
  int rows = 25;
  int cols = 80;
  int row = 1;  // the cursor, from 1
  int col = 1;  // cols + 1 after a full row: the next character goes to the next row
  std::vector<std::string> cells;  // rows * cols glyphs
  std::string out;                 // bytes for the terminal, not yet sent
  std::int64_t scrolls = 0;        // how often the text area has scrolled
  int terminal_row = 0;            // where the terminal's cursor is; 0 when not known
  int terminal_col = 0;
  bool cursor_shown = false;       // as last sent
  std::string_view shape;          // the cursor shape last sent; empty: the terminal's own
};

screen_model& screen();

// A place on the screen, which the text area's scrolling moves up: its row now is place_row, 0 or
// less once it has scrolled off the top (-1 is two rows above row 1).
struct screen_place {
  int row = 1;
  int col = 1;                // may be cols + 1, as the cursor's
  std::int64_t scrolls = 0;   // the screen's scroll count when row was right
};
screen_place screen_here();  // the cursor's place
int place_row(const screen_place& p);

// A fresh screen of the given size; draws nothing yet.
void screen_start(int rows, int cols);
// Starts drawing on the terminal: the scroll region, the cursor hidden.
void screen_take_terminal();
// The bytes that put the terminal back: region reset, cursor placed, default shape, shown.
std::string screen_release_bytes();
// Draws all the model shows again on a terminal that was put back and used by another in between
// (the run was stopped): the scroll region, every cell, the cursor's shape, place and visibility.
void screen_redraw();

void screen_clear();
// Writes characters at the cursor (each byte, or each UTF-8 sequence, one cell), wrapping at C.
void screen_write(std::string_view chars);
void screen_line_end();         // column 1 of the next row, scrolling at the bottom
void screen_carriage_return();  // column 1 of this row
void screen_move(int row, int col);  // the model's cursor (col may be cols + 1)

// The terminal's visible cursor: shown where the model's cursor is, or hidden.
void screen_show_cursor(bool shown);
enum class cursor_shape { underline, block };
void screen_set_cursor_shape(cursor_shape shape);
void screen_beep();

// The text of a row, glyphs joined, trailing blanks kept (for tests).
std::string screen_row_text(int row);

// The answer on the cursor's line: standard output is redirected while someone types at the
// terminal, which keeps what it shows. The prompt and the answer are drawn from the line where the
// terminal's cursor stood, with moves relative to it alone (nothing tells which row that is),
// wrapping at the last column as the program does everywhere; the rest of the screen is left alone.
struct cursor_line_drawing {
  int cols = 80;
  int start_col = 1;    // where the prompt begins on its row, as the terminal reported it
  long cursor_row = 0;  // the terminal cursor's row, counted from the prompt's

  // The bytes that draw the prompt and the answer and put the cursor on the character `index`
  // (a character count; past the end: after the last).
  std::string draw(std::string_view prompt, std::string_view answer, std::size_t index);
  // The bytes that put the cursor at the start of a fresh line after the answer, the cursor's
  // shape the terminal's own again.
  std::string finish(std::string_view prompt, std::string_view answer);
  static std::string beep();
  // The question that makes the terminal report its cursor's place on its input; the column in the
  // last report among bytes read (0 when there is none), with the report's bytes [begin, end).
  static std::string position_query();
  static int column_in_report(std::string_view bytes, std::size_t& begin, std::size_t& end);
};
std::string cursor_shape_bytes(cursor_shape shape);
// What such a terminal is sent at every end: its own cursor shape, the cursor shown.
std::string cursor_line_release_bytes();

}  // namespace morv
