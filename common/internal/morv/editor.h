// The answer line of the prompt: its text, its cursor and its mode, changed one key at a time.
// Nothing here touches a terminal; the dialogue draws the line after each key.
#pragma once

#include <cstddef>
#include <vector>

#include "morv/host/keys.h"
#include "morv/text.h"

namespace morv {

inline constexpr std::size_t longest_answer = 255;  // bytes

struct answer_line {
  text chars;
  std::size_t index = 0;  // a byte offset, always at the start of a character (or the end)
  bool insert = false;    // false: overwrite mode
};

enum class edit_command {
  type, toggle_insert, cursor_left, cursor_right, word_left, word_right, go_home, go_end,
  backspace, delete_character, erase_to_end, clear_line, tab, enter, break_key, line_feed,
  nothing, refuse,
};

// The editing-key table: what a key does at the prompt.
edit_command command_for(const host::key_event& key);

// The character that a key typed as a character puts in the line.
text character_of(const host::key_event& key);

struct edit_outcome {
  bool beep = false;
  bool done = false;      // Enter: the answer is complete
  bool broken = false;    // Ctrl+C
};

edit_outcome edit(answer_line& line, const host::key_event& key);

// Character keys that were waiting together: taken as one group, refused as a whole (one beep)
// when they would make the line longer than 255 bytes.
edit_outcome type_characters(answer_line& line, const std::vector<text>& characters);

// The cursor as a character index, and the line's length in characters.
std::size_t character_index(const answer_line& line);
std::size_t character_count(const text& chars);

}  // namespace morv
