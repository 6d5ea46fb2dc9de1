// Where screen output goes: decided here, once, at the start of the run, and nowhere else.
//
// The screen's text (print statements, the prompt, the echo of the answer, the error report, the
// break, the key wait's line) goes to the display when standard output is the terminal, drawn
// through the screen model; otherwise into standard output as plain text with CR LF line ends and
// no control sequences, its column counted as a file's is. The model's own drawing (the clear, the
// answer line while it is edited, the cursor, the beep) goes to the display when there is one and
// nowhere when there is none: a batch run, with neither standard input nor standard output a
// terminal, touches no terminal at all.
#pragma once

#include <cstddef>
#include <string_view>

#include "morv/text.h"

namespace morv {

// After host::start_console: the routes chosen, the screen model started at the display's size,
// and the display taken over when there is one.
void start_display();

// Standard input and standard output both the terminal: the run is at the console, where the key
// wait comes after a report.
bool at_console();

// The last resort of a run that cannot start for want of memory (memory.cpp): the message written
// to standard output at once, past what is collected there, with no memory needed. Standard output
// is where the screen's text goes then whichever route is taken: when it is the terminal, it is
// also the display.
void route_last_resort(std::string_view chars);

// Writes out what is pending: the model's drawing to the display (or drops it), standard output's
// text; the display's release bytes kept up to date.
void flush_output();

// --- The screen's text ----------------------------------------------------------------------------
// The route_* family sends the screen's text by the route chosen at the start; the screen model's
// own screen_* functions (screen.h) only draw on the model, which these call when the route is the
// display.

// The width the print statements fit their items to.
int screen_width();
// The column, from 0, that the next character goes to.
int screen_column();
// How far the text moves that column: characters on the display, bytes from 32 up in standard
// output.
std::size_t screen_length(const text& t);

// Characters at the cursor as they stand: no fit check, no zone; every byte (or UTF-8 sequence) one
// character.
void route_text(const text& chars);
// A line end: CR LF in standard output.
void route_line_end();
// Characters that are no print item (the report, the break, the key wait's lines): a CR goes back to
// column 1 and an LF on to the next row; in standard output the bytes go as they stand.
void route_message(std::string_view chars);
// The answer after its prompt, once edited: on the display it stands already, as it was drawn.
void route_answer(const text& chars);

// Standard output redirected while the keyboard is a terminal: the display shows the prompt and
// the answer alone, on the line where its cursor stood (screen.h's cursor_line_drawing); the screen
// model draws nothing there (no clear, no banner), and the text goes to standard output.
bool answer_on_cursor_line();
// Bytes for that display, sent at once.
void send_to_cursor_line(std::string_view bytes);

}  // namespace morv
