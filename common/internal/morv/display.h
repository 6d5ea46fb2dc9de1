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
#include <cstdint>
#include <string_view>

#include "morv/text.h"

namespace morv {

// After host::start_console: the routes chosen, the screen model started at the display's size,
// and the display taken over when there is one.
void start_display();

// Standard input and standard output both the terminal: the run is at the console, where the key
// wait comes after a report.
bool at_console();

// Writes out what is pending: the model's drawing to the display (or drops it), standard output's
// text; the display's release bytes kept up to date.
void flush_console();

// --- The screen's text ----------------------------------------------------------------------------

// The width the print statements fit their items to.
int screen_width();
// The column, from 0, that the next character goes to.
int screen_column();
// How far the text moves that column: characters on the display, bytes from 32 up in standard
// output.
std::size_t screen_length(const text& t);

// Characters at the cursor as they stand: no fit check, no zone; every byte (or UTF-8 sequence) one
// character.
void screen_put(const text& chars);
// A line end: CR LF in standard output.
void screen_put_line_end();
// Characters that are no print item (the report, the break, the key wait's lines): a CR goes back to
// column 1 and an LF on to the next row; in standard output the bytes go as they stand.
void screen_put_message(std::string_view chars);
// The answer after its prompt, once edited: on the display it stands already, as it was drawn.
void screen_put_answer(const text& chars);

// The column rule of files and of a redirected standard output: CR goes back to 0, a byte from 32 up
// moves one on (8 bits: past 255 it wraps, to no effect), any other byte moves nothing.
inline bool moves_column(unsigned char c) { return c >= 32; }  // CR (13) puts it back to 0
inline void count_column(std::uint8_t& column, unsigned char c) {
  if (c == 13) column = 0;
  else if (moves_column(c)) ++column;
}

}  // namespace morv
