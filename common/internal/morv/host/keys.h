// Keys from the bytes a terminal sends: xterm (normal and application cursor keys, modifiers as
// CSI 1;m X and CSI n;m ~), VT220, rxvt and the Linux console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morv::host {

enum class key_name : std::uint8_t {
  character,  // chars: one byte of 32 to 255, or one UTF-8 character
  control,    // code: 0 to 31 (Backspace arrives as 8)
  up, down, left, right, home, end, insert, del, page_up, page_down,
  function,   // code: 1 to 12
  shift_tab,
  ctrl_enter,
  alt,        // code: the key pressed with Alt
  unknown,    // a sequence read to its end that names no key here
};

enum modifier : std::uint8_t { shift = 1, alt_mod = 2, ctrl = 4 };

struct key_event {
  key_name name = key_name::unknown;
  int code = 0;
  std::uint8_t modifiers = 0;
  std::string chars;
};

enum class decode_status { complete, partial };

struct decoded {
  decode_status status;
  key_event key;
  std::size_t used = 0;  // bytes taken by the key
};

// Decodes the key at the start of `bytes` (not empty). A partial answer means the bytes may be the
// start of a longer sequence; once no further byte came in time, decode again with settled = true,
// which takes what is there (a lone Esc is the Esc key).
decoded decode_key(std::string_view bytes, bool settled);

// A partial key grows without end only in a sequence's parameters, and one that long is an unknown
// key whatever they are. Drops bytes from the middle of `pending` (bytes decode_key answered partial
// for) once it is that long, so that a reader that adds a byte at a time keeps a few dozen bytes and
// decodes them to the same key, at the same byte, as it would the whole. Returns how many it dropped.
std::size_t shorten_partial(std::string& pending);

// A byte of redirected standard input as its key: every byte is the key of the same code.
key_event key_of_byte(unsigned char byte);

// --- The keyboard terminal's keys ---------------------------------------------------------------

// The next key from the keyboard terminal (standard input, its bytes as input_byte reads them):
// false at the end of its input, or, when not waiting, when no byte is waiting. A sequence cut
// short is decoded again once no byte follows within the settle time, so that a lone Esc is the Esc
// key. Bytes read and not yet a key wait for the next call.
bool read_key(key_event& key, bool wait);

// Bytes read from the keyboard terminal for another purpose (around a cursor report), to be keys.
void keep_read_ahead(std::string_view bytes);

// The bytes read ahead dropped: the key wait takes a key typed after it begins.
void drop_read_ahead();

}  // namespace morv::host
