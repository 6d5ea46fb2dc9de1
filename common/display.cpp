// Where screen output goes (display.h). Internal, above the host: it takes its routes from the
// terminal's console test, and hands the screen model's bytes and the screen's text to
// host/terminal.cpp; print.cpp, dialogue.cpp and the report ask it.
#include "morv/display.h"

#include "morv/file_table.h"
#include "morv/host/charset.h"
#include "morv/host/terminal.h"
#include "morv/screen.h"

namespace morv {

namespace {

enum class route : std::uint8_t {
  display,          // the terminal the screen is drawn on
  standard_output,  // plain text into a redirected standard output
  nowhere,          // dropped: there is no terminal to draw on
};

// Until start_display, as for a run with no terminal at all.
route text_route = route::standard_output;  // the screen's text: display or standard_output
route drawing_route = route::nowhere;       // the model's drawing: display or nowhere
bool console_run = false;
bool cursor_line = false;  // the display is not standard output: the answer alone, on its line

// The column of a redirected standard output, counted as a file's column is.
std::uint8_t stdout_column = 0;

bool text_on_display() { return text_route == route::display; }

void send_text_to_stdout(std::string_view chars) {
  host::send_to_stdout(chars);
  for (char c : chars) count_column(stdout_column, static_cast<unsigned char>(c));
}

}  // namespace

void start_display() {
  const host::console_facts& console = host::console();
  text_route = console.stdout_is_terminal ? route::display : route::standard_output;
  cursor_line = console.display >= 0 && !console.stdout_is_terminal;
  drawing_route = console.display >= 0 && !cursor_line ? route::display : route::nowhere;
  console_run = console.keyboard_is_terminal && console.stdout_is_terminal;
  stdout_column = 0;
  screen_start(console.rows, console.cols);
  if (drawing_route == route::display) {
    screen_take_terminal();
    host::on_resume(flush_output);
  }
  if (cursor_line) host::set_release_bytes(cursor_line_release_bytes());
  flush_output();
}

bool answer_on_cursor_line() { return cursor_line; }

void send_to_cursor_line(std::string_view bytes) { host::send_to_display(bytes); }

bool at_console() { return console_run; }

void flush_output() {
  screen_model& s = screen();
  if (drawing_route == route::display) {
    if (host::resumed()) screen_redraw();  // after a stop the display showed another's screen
    host::send_to_display(s.out);
    host::set_release_bytes(screen_release_bytes());
  }
  s.out.clear();
  host::flush_stdout();
}

void route_last_resort(std::string_view chars) { host::send_to_stdout_now(chars); }

int screen_width() { return screen().cols; }

int screen_column() { return text_on_display() ? screen().col - 1 : stdout_column; }

std::size_t screen_length(const text& t) {
  std::size_t n = 0;
  if (!text_on_display()) {
    for (char c : t) n += moves_column(static_cast<unsigned char>(c));
    return n;
  }
  for (std::size_t i = 0; i < t.size(); i += host::char_length(t, i)) ++n;
  return n;
}

void route_text(const text& chars) {
  if (text_on_display()) screen_write(chars);
  else send_text_to_stdout(chars);
}

void route_line_end() {
  if (text_on_display()) screen_line_end();
  else send_text_to_stdout("\r\n");
}

void route_message(std::string_view chars) {
  if (!text_on_display()) {
    send_text_to_stdout(chars);
    return;
  }
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i < chars.size() && chars[i] != '\r' && chars[i] != '\n') continue;
    if (i > begin) screen_write(chars.substr(begin, i - begin));
    if (i < chars.size()) {
      if (chars[i] == '\r') screen_carriage_return();
      else screen_line_end();
    }
    begin = i + 1;
  }
}

void route_answer(const text& chars) {
  if (!text_on_display()) route_text(chars);
}

}  // namespace morv
