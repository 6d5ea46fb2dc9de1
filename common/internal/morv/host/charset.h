// How the bytes of a text show on the terminal: one character, one cell.
//
// Printable ASCII shows as itself and a valid UTF-8 sequence as its character; every other byte
// shows as its code page 437 glyph. Everything is sent as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morv::host {

// The length in bytes (1 to 4) of the character that begins at s[i].
std::size_t char_length(std::string_view s, std::size_t i);

// Appends the terminal's bytes for one character (as char_length cut it).
void append_glyph(std::string& out, std::string_view character);

}  // namespace morv::host
