#include "morv/editor.h"

#include <array>

#include "morv/host/charset.h"

namespace morv {

namespace {

using host::key_event;
using host::key_name;

// Control keys (Ctrl with a letter and its neighbours), by code.
constexpr std::array<edit_command, 32> control_keys = {
    edit_command::refuse,            // 0   Ctrl+2
    edit_command::type,              // 1   Ctrl+A
    edit_command::word_left,         // 2   Ctrl+B
    edit_command::break_key,         // 3   Ctrl+C
    edit_command::type,              // 4   Ctrl+D
    edit_command::erase_to_end,      // 5   Ctrl+E
    edit_command::word_right,        // 6   Ctrl+F
    edit_command::refuse,            // 7   Ctrl+G
    edit_command::backspace,         // 8   Backspace, Ctrl+H
    edit_command::tab,               // 9   Tab, Ctrl+I
    edit_command::line_feed,         // 10  Ctrl+J
    edit_command::go_home,           // 11  Ctrl+K
    edit_command::refuse,            // 12  Ctrl+L
    edit_command::enter,             // 13  Enter, Ctrl+M
    edit_command::go_end,            // 14  Ctrl+N
    edit_command::type,              // 15  Ctrl+O
    edit_command::type,              // 16  Ctrl+P
    edit_command::type,              // 17  Ctrl+Q
    edit_command::toggle_insert,     // 18  Ctrl+R
    edit_command::type,              // 19  Ctrl+S
    edit_command::nothing,           // 20  Ctrl+T
    edit_command::clear_line,        // 21  Ctrl+U
    edit_command::type,              // 22  Ctrl+V
    edit_command::type,              // 23  Ctrl+W
    edit_command::type,              // 24  Ctrl+X
    edit_command::type,              // 25  Ctrl+Y
    edit_command::type,              // 26  Ctrl+Z
    edit_command::clear_line,        // 27  Esc
    edit_command::cursor_right,      // 28  Ctrl+backslash
    edit_command::cursor_left,       // 29  Ctrl+]
    edit_command::refuse,            // 30  Ctrl+^
    edit_command::refuse,            // 31  Ctrl+_
};

// A key and what it does: unmodified, and with Ctrl. Any other modifier does nothing.
struct named_binding {
  key_name name;
  edit_command plain;
  edit_command with_ctrl;
};

constexpr std::array<named_binding, 10> named_keys = {{
    {key_name::left, edit_command::cursor_left, edit_command::word_left},
    {key_name::right, edit_command::cursor_right, edit_command::word_right},
    {key_name::home, edit_command::go_home, edit_command::refuse},
    {key_name::end, edit_command::go_end, edit_command::erase_to_end},
    {key_name::insert, edit_command::toggle_insert, edit_command::nothing},
    {key_name::del, edit_command::delete_character, edit_command::nothing},
    {key_name::up, edit_command::refuse, edit_command::nothing},
    {key_name::down, edit_command::refuse, edit_command::nothing},
    {key_name::page_up, edit_command::refuse, edit_command::refuse},
    {key_name::page_down, edit_command::refuse, edit_command::refuse},
}};

bool word_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Where each character of the text begins, and its end.
std::vector<std::size_t> starts(const text& chars) {
  std::vector<std::size_t> s;
  for (std::size_t i = 0; i < chars.size(); i += host::char_length(chars, i)) s.push_back(i);
  s.push_back(chars.size());
  return s;
}

std::size_t previous_start(const text& chars, std::size_t index) {
  std::size_t before = 0;
  for (std::size_t i = 0; i < index; i += host::char_length(chars, i)) before = i;
  return before;
}

std::size_t next_start(const text& chars, std::size_t index) {
  return index < chars.size() ? index + host::char_length(chars, index) : index;
}

// --- Editing commands -------------------------------------------------------------------------

// One character key in the current mode; false when the line would grow past its limit.
bool put_character(answer_line& line, const text& c) {
  std::size_t replaced = 0;
  if (!line.insert && line.index < line.chars.size()) replaced = next_start(line.chars, line.index) - line.index;
  if (line.chars.size() - replaced + c.size() > longest_answer) return false;
  line.chars.replace(line.index, replaced, c);
  line.index += c.size();
  return true;
}

bool put_characters(answer_line& line, const std::vector<text>& characters) {
  answer_line trial = line;
  for (const text& c : characters)
    if (!put_character(trial, c)) return false;
  line = std::move(trial);
  return true;
}

void cursor_left(answer_line& line) {
  if (line.index > 0) line.index = previous_start(line.chars, line.index);
}

bool cursor_right(answer_line& line) {
  if (line.index < line.chars.size()) {
    line.index = next_start(line.chars, line.index);
    return true;
  }
  return put_character(line, " ");  // at the end it adds a blank, as the space bar does
}

void word_left(answer_line& line) {
  std::size_t i = line.index;
  while (i > 0 && !word_character(line.chars[previous_start(line.chars, i)])) i = previous_start(line.chars, i);
  while (i > 0 && word_character(line.chars[previous_start(line.chars, i)])) i = previous_start(line.chars, i);
  line.index = i;
}

void word_right(answer_line& line) {
  std::size_t i = line.index;
  const std::size_t n = line.chars.size();
  while (i < n && word_character(line.chars[i])) i = next_start(line.chars, i);
  while (i < n && !word_character(line.chars[i])) i = next_start(line.chars, i);
  line.index = i;
}

void backspace(answer_line& line) {
  if (line.index > 0) {
    const std::size_t start = previous_start(line.chars, line.index);
    line.chars.erase(start, line.index - start);
    line.index = start;
  } else if (!line.chars.empty()) {
    line.chars.erase(0, next_start(line.chars, 0));  // at the start: the character at the cursor
  }
}

void delete_character(answer_line& line) {
  line.chars.erase(line.index, next_start(line.chars, line.index) - line.index);
}

void erase_to_end(answer_line& line) { line.chars.resize(line.index); }

void clear_line(answer_line& line) {
  line.chars.clear();
  line.index = 0;
}

bool tab(answer_line& line) {
  const std::size_t blanks = 8 - character_index(line) % 8;
  return put_characters(line, std::vector<text>(blanks, " "));
}

bool ends_insert_mode(edit_command c) {
  switch (c) {
    case edit_command::cursor_left: case edit_command::cursor_right: case edit_command::word_left:
    case edit_command::word_right: case edit_command::go_home: case edit_command::go_end:
    case edit_command::erase_to_end: case edit_command::clear_line: case edit_command::enter:
    case edit_command::break_key: case edit_command::line_feed:
      return true;
    default:
      return false;
  }
}

}  // namespace

edit_command command_for(const key_event& key) {
  switch (key.name) {
    case key_name::character:
      return edit_command::type;
    case key_name::control:
      return control_keys[static_cast<std::size_t>(key.code & 31)];
    case key_name::function:
      return key.modifiers == 0 ? edit_command::nothing : edit_command::refuse;
    case key_name::shift_tab:
      return edit_command::refuse;
    case key_name::ctrl_enter:
      return edit_command::line_feed;
    case key_name::alt: {
      const int c = key.code;
      const bool refused = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '=';
      return refused ? edit_command::refuse : edit_command::nothing;
    }
    case key_name::unknown:
      return edit_command::nothing;
    default:
      break;
  }
  for (const auto& b : named_keys)
    if (b.name == key.name) {
      if (key.modifiers == 0) return b.plain;
      return key.modifiers == host::ctrl ? b.with_ctrl : edit_command::nothing;
    }
  return edit_command::nothing;
}

text character_of(const key_event& key) {
  return key.name == key_name::character ? key.chars : text(1, static_cast<char>(key.code));
}

edit_outcome edit(answer_line& line, const key_event& key) {
  const edit_command command = command_for(key);
  if (ends_insert_mode(command)) line.insert = false;
  edit_outcome outcome;
  switch (command) {
    case edit_command::type: {
      outcome.beep = !put_character(line, character_of(key));
      break;
    }
    case edit_command::toggle_insert: line.insert = !line.insert; break;
    case edit_command::cursor_left: cursor_left(line); break;
    case edit_command::cursor_right: outcome.beep = !cursor_right(line); break;
    case edit_command::word_left: word_left(line); break;
    case edit_command::word_right: word_right(line); break;
    case edit_command::go_home: line.index = 0; break;
    case edit_command::go_end: line.index = line.chars.size(); break;
    case edit_command::backspace: backspace(line); break;
    case edit_command::delete_character: delete_character(line); break;
    case edit_command::erase_to_end: erase_to_end(line); break;
    case edit_command::clear_line: clear_line(line); break;
    case edit_command::tab: outcome.beep = !tab(line); break;
    case edit_command::enter: outcome.done = true; break;
    case edit_command::break_key: outcome.broken = true; break;
    case edit_command::line_feed: case edit_command::nothing: break;
    case edit_command::refuse: outcome.beep = true; break;
  }
  return outcome;
}

edit_outcome type_characters(answer_line& line, const std::vector<text>& characters) {
  edit_outcome outcome;
  outcome.beep = !put_characters(line, characters);
  return outcome;
}

std::size_t character_index(const answer_line& line) {
  return character_count(line.chars.substr(0, line.index));
}

std::size_t character_count(const text& chars) { return starts(chars).size() - 1; }

}  // namespace morv
