// The dialogue (dialogue.h): the keys read from the keyboard terminal, the answer line drawn on the
// screen model while it is edited, and the steps of the two programs' opening. Public, on top of
// the editor, the screen model and the print statements; where its text goes is display.h's to
// decide.
#include "morv/dialogue.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "morv/command_line.h"
#include "morv/display.h"
#include "morv/editor.h"
#include "morv/ending.h"
#include "morv/errors.h"
#include "morv/file_table.h"
#include "morv/host/charset.h"
#include "morv/host/keys.h"
#include "morv/host/terminal.h"
#include "morv/print.h"
#include "morv/screen.h"

namespace morv {

namespace {

// The banner: the two authors, the firm, its town and its web address.
constexpr const char* banner[] = {
    "Tamsin Vale",
    "      &",
    "Orrin Halloway",
    "Morvane Instruments",
    "Kestrel Bay",
    "www.morvane.example",
};

constexpr std::size_t group_limit = 16;  // waiting character keys taken together

// --- Keys -------------------------------------------------------------------------------------

bool is_character_key(const host::key_event& key) {
  return command_for(key) == edit_command::type;
}

// --- The answer line on the display -----------------------------------------------------------

struct answer_view {
  screen_place start;     // where the answer begins
  std::size_t shown = 0;  // characters on the display
};

// The cell of the answer's character at `offset`: the cells run on from where the answer begins,
// row after row. The row is 0 or less once the text area has scrolled it off the top.
void cell_at(const answer_view& v, std::size_t offset, int& row, int& col) {
  const int cols = screen().cols;
  const long linear = static_cast<long>(v.start.col - 1) + static_cast<long>(offset);
  row = place_row(v.start) + static_cast<int>(linear / cols);
  col = static_cast<int>(linear % cols) + 1;
}

// How many of the answer's cells lie above the text area.
std::size_t cells_above(const answer_view& v) {
  const int row = place_row(v.start);
  if (row >= 1) return 0;
  return static_cast<std::size_t>(static_cast<long>(1 - row) * screen().cols - (v.start.col - 1));
}

std::size_t byte_of_character(const text& chars, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < chars.size(); --n) i += host::char_length(chars, i);
  return i;
}

// Where the cursor stands for the character index k: on that character's cell; after the last
// character, just past its cell (past the last column when it fills its row, so that a line end
// there leaves no empty row). A character scrolled off the top cannot be shown: the cursor then
// stands on the first character that is, at row 1, column 1.
void cursor_cell(const answer_view& v, std::size_t k, std::size_t count, int& row, int& col) {
  if (k < count) {
    cell_at(v, k, row, col);
  } else if (k > 0) {
    cell_at(v, k - 1, row, col);
    ++col;
  } else {
    row = place_row(v.start);
    col = v.start.col;
  }
  if (row < 1) row = col = 1;
}

// Draws the answer line where it began, of what still stands in the text area, blanks where a
// longer line stood, and puts the cursor at its index.
void draw(answer_view& v, const answer_line& line) {
  screen_show_cursor(false);  // hidden while the line is written
  const std::size_t count = character_count(line.chars);
  const std::size_t first = cells_above(v);
  int row = place_row(v.start), col = v.start.col;  // the column may be past the last one of the prompt's row
  if (row < 1) cell_at(v, first, row, col);
  screen_move(row, col);
  if (first < count) screen_write(std::string_view(line.chars).substr(byte_of_character(line.chars, first)));
  const std::size_t written = std::max(first, count);
  if (v.shown > written) screen_write(text(v.shown - written, ' '));
  v.shown = count;
  cursor_cell(v, character_index(line), count, row, col);
  screen_move(row, col);
  screen_show_cursor(true);
}

// The column where the display's cursor stands, as the terminal reports it on the keyboard's
// input; 1 when no report comes in time (a terminal that does not answer, or one other than the
// keyboard's). Keys typed meanwhile stay for the answer.
int cursor_column(int cols) {
  constexpr int report_wait_ms = 200;
  constexpr std::size_t longest_wait = 64;  // bytes read while waiting before giving up
  send_to_cursor_line(cursor_line_drawing::position_query());
  std::string got;
  while (got.size() < longest_wait) {
    const int b = host::input_byte(report_wait_ms);
    if (b < 0) break;
    got += static_cast<char>(b);
    std::size_t begin = 0, end = 0;
    if (b != 'R') continue;
    if (const int col = cursor_line_drawing::column_in_report(got, begin, end); col > 0) {
      got.erase(begin, end - begin);
      host::keep_read_ahead(got);
      return col <= cols ? col : cols;
    }
  }
  host::keep_read_ahead(got);
  return 1;
}

cursor_shape shape_of(const answer_line& line) {
  return line.insert ? cursor_shape::block : cursor_shape::underline;
}

// Where the answer is drawn while it is edited: on the screen, or on the cursor's line of a display
// that is not standard output (display.h).
class answer_display {
 public:
  explicit answer_display(const text& prompt) : prompt_(prompt), on_cursor_line_(answer_on_cursor_line()) {
    view_.start = screen_here();
    cursor_line_.cols = screen().cols;
    if (on_cursor_line_) cursor_line_.start_col = cursor_column(cursor_line_.cols);
  }

  void draw(const answer_line& line) {
    if (!on_cursor_line_) return morv::draw(view_, line);
    send_to_cursor_line(cursor_line_.draw(prompt_, line.chars, character_index(line)));
  }
  void beep() {
    if (on_cursor_line_) send_to_cursor_line(cursor_line_drawing::beep());
    else screen_beep();
  }
  void set_shape(const answer_line& line) {
    if (on_cursor_line_) send_to_cursor_line(cursor_shape_bytes(shape_of(line)));
    else screen_set_cursor_shape(shape_of(line));
  }
  // The answer is over: the cursor hidden on the screen, or on a fresh line after the answer.
  void finish(const answer_line& line) {
    if (on_cursor_line_) send_to_cursor_line(cursor_line_.finish(prompt_, line.chars));
    else screen_show_cursor(false);
  }
  // The keyboard's input has ended: on the cursor's line the report must not follow the answer.
  void input_ended(const answer_line& line) {
    if (on_cursor_line_) finish(line);
  }
  // Brought back after a stop, on the cursor's line: the shell has written lines of its own
  // meanwhile, so the prompt and the answer are drawn again from where the cursor stands now, in
  // the answer's cursor shape. (The screen is drawn again from its model at the next write-out.)
  void draw_again(const answer_line& line) {
    if (!on_cursor_line_) return;
    cursor_line_.cursor_row = 0;
    cursor_line_.start_col = cursor_column(cursor_line_.cols);
    set_shape(line);
    draw(line);
  }

 private:
  const text& prompt_;
  const bool on_cursor_line_;
  answer_view view_;
  cursor_line_drawing cursor_line_;
};

// The answer being edited, for the key read that a stop interrupted (host::on_resume).
answer_display* edited_display = nullptr;
const answer_line* edited_line = nullptr;

void draw_answer_again() {
  if (host::resumed() && edited_display != nullptr) edited_display->draw_again(*edited_line);
}

// Set while the answer is edited on the cursor's line, where no screen model draws after a stop.
class redraw_after_stop {
 public:
  redraw_after_stop(answer_display& display, const answer_line& line) : set_(answer_on_cursor_line()) {
    if (!set_) return;
    edited_display = &display;
    edited_line = &line;
    host::on_resume(draw_answer_again);
  }
  ~redraw_after_stop() {
    if (!set_) return;
    host::on_resume(nullptr);
    edited_display = nullptr;
    edited_line = nullptr;
  }
  redraw_after_stop(const redraw_after_stop&) = delete;
  redraw_after_stop& operator=(const redraw_after_stop&) = delete;

 private:
  const bool set_;
};

}  // namespace

void clear_screen(call_site at) {
  write_out_held_writes(at);
  screen_clear();
}

void show_banner(call_site at) {
  clear_screen(at);
  for (const char* line : banner) print_line(line, at);
  print_line("", at);
}

namespace {

// One key from the keyboard terminal, edited in; character keys already waiting are taken with it,
// up to 16, as one group.
edit_outcome edit_from_terminal(answer_line& line, answer_display& display, call_site at) {
  host::key_event key;
  if (!host::read_key(key, true)) {
    display.input_ended(line);
    runtime_error(input_past_end, at);
  }
  if (!is_character_key(key)) return edit(line, key);
  std::vector<text> group{character_of(key)};
  host::key_event next;
  while (group.size() < group_limit && host::read_key(next, false)) {
    if (!is_character_key(next)) {  // the group ends here; the key after it is taken next
      const edit_outcome typed = type_characters(line, group);
      if (typed.beep) display.beep();
      display.draw(line);
      return edit(line, next);
    }
    group.push_back(character_of(next));
  }
  return type_characters(line, group);
}

// One byte of redirected standard input, edited in as the key of its code. The input's end ends
// an answer line that holds characters as Enter does (`printf fw.rec | morvbin`); with the line
// empty it is input past its end.
edit_outcome edit_from_input(answer_line& line, call_site at) {
  const int b = host::input_byte(-1);
  if (b < 0 && !line.chars.empty()) return edit(line, host::key_of_byte(13));
  if (b < 0) runtime_error(input_past_end, at);
  // A line feed ends a redirected answer as a carriage return does: Linux lines end with LF.
  return edit(line, host::key_of_byte(static_cast<unsigned char>(b == 10 ? 13 : b)));
}

}  // namespace

void prompt_input(const text& prompt, text& answer, call_site at) {
  write_out_held_writes(at);
  route_text(prompt);
  if (const command_line& given = given_command_line(); given.file_given) {
    // FILE answers as if typed and Enter pressed: no keyboard, and the answer after its prompt.
    route_answer(given.file);
    answer = given.file;
    return;
  }
  const bool from_keyboard = host::console().keyboard_is_terminal;
  answer_line line;
  answer_display display(prompt);
  display.set_shape(line);
  display.draw(line);
  const redraw_after_stop redraw(display, line);

  for (;;) {
    const bool was_insert = line.insert;
    flush_output();
    const edit_outcome outcome =
        from_keyboard ? edit_from_terminal(line, display, at) : edit_from_input(line, at);
    if (outcome.beep) display.beep();
    if (line.insert != was_insert) display.set_shape(line);
    if (outcome.broken) {
      line.index = line.chars.size();  // the break is written after the whole answer
      display.draw(line);
      display.finish(line);
      break_run(at);
    }
    display.draw(line);
    if (outcome.done) break;
  }
  display.finish(line);
  route_answer(line.chars);
  host::signal_keys(true);  // until the key wait, Ctrl+C and Ctrl+\ can stop the run
  answer = line.chars;
}

text ask_source_name(call_site at) {
  text answer;
  prompt_input("Enter the Source file name ? ", answer, at);
  print_line("", at);
  print_line(answer, at);
  print_line("", at);
  flush_output();  // the echo shows before the program's first open, which may wait
  return answer;
}

}  // namespace morv
