// The table of open files, as the library's other layers reach it: the print statements fill an
// output-mode file's buffer, and the ends of a run write out and close what is open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "morv/files.h"
#include "morv/matching.h"
#include "morv/text.h"

namespace morv {

// A number's record (files_fast.h), as the library's layers name it.
using file_entry = detail::open_number;
using file_mode = detail::number_mode;
using detail::output_buffer_size;

// A binary-mode number's position (0 the first byte): where its cursor holds it, armed or not.
inline bool armed_to_write(const file_entry& e) { return e.at.stop != 0; }  // output mode's stop is always 0
inline std::int64_t position_of(const file_entry& e) {
  return static_cast<std::int64_t>(armed_to_write(e) ? e.at.next - 1 : e.at.next - e.at.origin);
}

// The bytes in an output-mode file's buffer.
inline std::size_t buffered(const file_entry& e) { return static_cast<std::size_t>(e.print_next - e.out->bytes.data()); }
inline void set_buffered(file_entry& e, std::size_t n) { e.print_next = e.out->bytes.data() + n; }

// Brings an output-mode file's column up to the end of its buffer: at a zone move, and before a
// write-out empties the buffer.
void count_column_up(file_entry& e);

// The column rule of files and of a redirected standard output (display.cpp counts its column so):
// CR goes back to 0, a byte from 32 up moves one on (8 bits: past 255 it wraps, to no effect), any
// other byte moves nothing.
inline bool moves_column(unsigned char c) { return c >= 32; }  // CR (13) puts it back to 0
inline void count_column(std::uint8_t& column, unsigned char c) {
  if (c == 13) column = 0;
  else if (moves_column(c)) ++column;
}

// For the print statements: the entry of an open number, or nullptr.
file_entry* find_entry(int file_number);

// The bytes of a print statement into an output-mode file's buffer, written out when full.
[[gnu::noinline]] void put_output_bytes_through(file_entry& e, const char* bytes, std::size_t n, call_site at);
inline void put_output_bytes(file_entry& e, const char* bytes, std::size_t n, call_site at) {
  if (n > output_buffer_size - buffered(e)) {
    put_output_bytes_through(e, bytes, n, at);
    return;
  }
  char* to = e.print_next;  // it fits: no write-out in between
  for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
  e.print_next = to + n;
}

// Writes out whatever binary-mode writes are held back. Every operation other than the byte
// transfers does this first, so a failure shows where unbuffered access would show it.
void write_out_held_writes(call_site at);

// From a signal handler: writes out what is held back, with plain writes on the state as it
// stands; nothing is allocated, nothing raised.
void write_out_held_at_signal();

// When memory is gone for good, after the held writes: what the output-mode buffers hold, written
// out as their closing would (the file cut first when it has not been yet); nothing is allocated.
void write_out_printed_at_exit();

// One step of closing everything without raising: writes out what is held back, or else closes the
// lowest open number. Returns that step's error number, or 0; closed_one is false once nothing was
// left. The ends of a run call it until then, reporting each failure and going on.
int close_next_open(bool& closed_one);

// Whether a typed name names no file: the name rules pass it (or it is an exact host name), and
// neither the file nor a folder on its way exists, so that opening it in binary mode would create
// it or fail for a missing folder. False for a name the rules refuse, or one whose folder cannot be
// read: opening reports that.
bool names_no_file(const text& name);

// The host file a typed name opens, as open_file finds it: false for a name the rules refuse, a
// device, or one whose folder cannot be read.
bool host_file_of(const text& name, host_path& where);

// --- Opens placed by the command line -----------------------------------------------------------

// Where the next open of a number goes instead of the name the program gives it: another name,
// put through the rules as the program's would be; an exact host path, taken as it stands (created
// when missing, never through the rules); or a copy of standard output's handle, written as a
// device is (no cut, at its own place, so that a shell's `>>` appends).
struct placed_open {
  enum class kind : std::uint8_t { name, host_path, standard_output };
  kind how = kind::name;
  text where;  // the name or the host path
  text shown;  // the file as a message names it
};
void place_next_open(int file_number, placed_open placing);

// The names of files opened without a placing are shown as in this folder ("" for none).
void show_names_in(const text& folder);

// The file that the operation under way, or the last one that failed, concerns, as a message names
// it; empty before the first open. Needs no memory.
std::string_view concerned_file();

// Binary mode holds reads and writes in a small cache (the default), or makes a transfer for
// every read_byte and write_at. The two give the same files, screens and errors. Set it before the
// first open_file (memory that runs out turns it off for the closing, which then needs no window).
void set_binary_cache(bool on);

}  // namespace morv
