// The line editor (editor.h): the answer line changed one key at a time. Internal, above the host,
// whose keys and charset it uses; it touches no terminal, so it is tested alone.
#include "morv/editor.h"

#include <cstdint>
#include <limits>

#include "morv/host/charset.h"

namespace morv {

namespace {

using host::key_event;
using host::key_name;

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

// A byte typed or removed can join the bytes beside the cursor into one character (C3 41 A9 with
// the A removed is C3 A9), leaving the index inside it. The bytes stay as they are; the index goes
// to the end of that character, so that every byte that was left of the cursor is still drawn left
// of it: after a typed byte the cursor stands past it, and after Del it keeps its cell.
void index_out_of_joined_character(answer_line& line) {
  std::size_t i = 0;
  while (i < line.index) i += host::char_length(line.chars, i);
  line.index = i;
}

// --- Editing commands -------------------------------------------------------------------------
// Each carries out one key's command on the line and answers with its outcome: a beep when the
// key is refused, done at Enter, broken at Ctrl+C.

// One character key in the current mode; false when the line would grow past its limit.
bool put_character(answer_line& line, const text& c) {
  std::size_t replaced = 0;
  if (!line.insert && line.index < line.chars.size()) replaced = next_start(line.chars, line.index) - line.index;
  if (line.chars.size() - replaced + c.size() > longest_answer) return false;
  line.chars.replace(line.index, replaced, c);
  line.index += c.size();
  index_out_of_joined_character(line);
  return true;
}

bool put_characters(answer_line& line, const std::vector<text>& characters) {
  answer_line trial = line;
  for (const text& c : characters)
    if (!put_character(trial, c)) return false;
  line = std::move(trial);
  return true;
}

edit_outcome beep_unless(bool taken) { return {.beep = !taken}; }

edit_outcome type(answer_line& line, const key_event& key) {
  return beep_unless(put_character(line, character_of(key)));
}

edit_outcome toggle_insert(answer_line& line, const key_event&) {
  line.insert = !line.insert;
  return {};
}

edit_outcome cursor_left(answer_line& line, const key_event&) {
  if (line.index > 0) line.index = previous_start(line.chars, line.index);
  return {};
}

edit_outcome cursor_right(answer_line& line, const key_event&) {
  if (line.index < line.chars.size()) {
    line.index = next_start(line.chars, line.index);
    return {};
  }
  return beep_unless(put_character(line, " "));  // at the end it adds a blank, as the space bar does
}

edit_outcome word_left(answer_line& line, const key_event&) {
  std::size_t i = line.index;
  while (i > 0 && !word_character(line.chars[previous_start(line.chars, i)])) i = previous_start(line.chars, i);
  while (i > 0 && word_character(line.chars[previous_start(line.chars, i)])) i = previous_start(line.chars, i);
  line.index = i;
  return {};
}

edit_outcome word_right(answer_line& line, const key_event&) {
  std::size_t i = line.index;
  const std::size_t n = line.chars.size();
  while (i < n && word_character(line.chars[i])) i = next_start(line.chars, i);
  while (i < n && !word_character(line.chars[i])) i = next_start(line.chars, i);
  line.index = i;
  return {};
}

edit_outcome go_home(answer_line& line, const key_event&) {
  line.index = 0;
  return {};
}

edit_outcome go_end(answer_line& line, const key_event&) {
  line.index = line.chars.size();
  return {};
}

edit_outcome backspace(answer_line& line, const key_event&) {
  if (line.index > 0) {
    const std::size_t start = previous_start(line.chars, line.index);
    line.chars.erase(start, line.index - start);
    line.index = start;
    index_out_of_joined_character(line);
  } else if (!line.chars.empty()) {
    line.chars.erase(0, next_start(line.chars, 0));  // at the start: the character at the cursor
  }
  return {};
}

edit_outcome delete_character(answer_line& line, const key_event&) {
  line.chars.erase(line.index, next_start(line.chars, line.index) - line.index);
  index_out_of_joined_character(line);
  return {};
}

edit_outcome erase_to_end(answer_line& line, const key_event&) {
  line.chars.resize(line.index);
  return {};
}

edit_outcome clear_line(answer_line& line, const key_event&) {
  line.chars.clear();
  line.index = 0;
  return {};
}

edit_outcome tab(answer_line& line, const key_event&) {
  const std::size_t blanks = 8 - character_index(line) % 8;
  return beep_unless(put_characters(line, std::vector<text>(blanks, " ")));
}

edit_outcome enter(answer_line&, const key_event&) { return {.done = true}; }

edit_outcome break_key(answer_line&, const key_event&) { return {.broken = true}; }

edit_outcome nothing(answer_line&, const key_event&) { return {}; }

edit_outcome refuse(answer_line&, const key_event&) { return {.beep = true}; }

// --- The commands and the keys bound to them --------------------------------------------------

struct command_properties {
  edit_command command;
  edit_outcome (*carry_out)(answer_line&, const key_event&);
  bool ends_insert_mode;  // overwrite mode is back before the command is carried out
};

constexpr command_properties commands[] = {
    {edit_command::type,             type,             false},
    {edit_command::toggle_insert,    toggle_insert,    false},
    {edit_command::cursor_left,      cursor_left,      true},
    {edit_command::cursor_right,     cursor_right,     true},
    {edit_command::word_left,        word_left,        true},
    {edit_command::word_right,       word_right,       true},
    {edit_command::go_home,          go_home,          true},
    {edit_command::go_end,           go_end,           true},
    {edit_command::backspace,        backspace,        false},
    {edit_command::delete_character, delete_character, false},
    {edit_command::erase_to_end,     erase_to_end,     true},
    {edit_command::clear_line,       clear_line,       true},
    {edit_command::tab,              tab,              false},
    {edit_command::enter,            enter,            true},
    {edit_command::break_key,        break_key,        true},
    {edit_command::line_feed,        nothing,          true},   // does nothing, but ends insert mode
    {edit_command::nothing,          nothing,          false},
    {edit_command::refuse,           refuse,           false},
};

// Each command's row sits at the command's own place, so that a command finds its row at once.
constexpr bool every_command_in_its_place() {
  std::size_t i = 0;
  for (const auto& c : commands)
    if (static_cast<std::size_t>(c.command) != i++) return false;
  return i == static_cast<std::size_t>(edit_command::refuse) + 1;
}
static_assert(every_command_in_its_place());

const command_properties& properties(edit_command c) { return commands[static_cast<std::size_t>(c)]; }

// Which modifiers a binding asks of its key.
enum class with : std::uint8_t {
  none,       // the key alone
  ctrl,       // Ctrl and no other modifier
  some,       // one modifier or more
  whatever,   // with or without modifiers
};

// A key as a binding names it: its kind, the codes it covers (control, function and Alt keys) and
// its modifiers.
struct key_pattern {
  key_name name;
  int first_code = std::numeric_limits<int>::min();
  int last_code = std::numeric_limits<int>::max();
  with modifiers = with::none;
};

constexpr key_pattern key(key_name name, with modifiers = with::none) {
  return {.name = name, .modifiers = modifiers};
}

// Ctrl with a key of the control row: Ctrl+A is 1, Ctrl+[ (Esc) is 27, Ctrl+@ (Ctrl+2) is 0.
constexpr key_pattern ctrl_key(char first, char last) {
  return {key_name::control, first & 31, last & 31, with::whatever};
}
constexpr key_pattern ctrl_key(char c) { return ctrl_key(c, c); }

constexpr key_pattern alt_key(char first, char last) { return {key_name::alt, first, last, with::whatever}; }
constexpr key_pattern alt_key(char c) { return alt_key(c, c); }

struct binding {
  key_pattern key;
  edit_command command;
};

// Every key the prompt knows, bound to its command once. A key that matches no row does nothing.
constexpr binding bindings[] = {
    {key(key_name::character, with::whatever),    edit_command::type},
    {ctrl_key('A'),                               edit_command::type},
    {ctrl_key('D'),                               edit_command::type},
    {ctrl_key('O'),                               edit_command::type},
    {ctrl_key('P'),                               edit_command::type},
    {ctrl_key('Q'),                               edit_command::type},
    {ctrl_key('S'),                               edit_command::type},
    {ctrl_key('V', 'Z'),                          edit_command::type},
    {key(key_name::insert),                       edit_command::toggle_insert},
    {ctrl_key('R'),                               edit_command::toggle_insert},
    {key(key_name::left),                         edit_command::cursor_left},
    {ctrl_key(']'),                               edit_command::cursor_left},
    {key(key_name::right),                        edit_command::cursor_right},
    {ctrl_key('\\'),                              edit_command::cursor_right},
    {key(key_name::left, with::ctrl),             edit_command::word_left},
    {ctrl_key('B'),                               edit_command::word_left},
    {key(key_name::right, with::ctrl),            edit_command::word_right},
    {ctrl_key('F'),                               edit_command::word_right},
    {key(key_name::home),                         edit_command::go_home},
    {ctrl_key('K'),                               edit_command::go_home},
    {key(key_name::end),                          edit_command::go_end},
    {ctrl_key('N'),                               edit_command::go_end},
    {ctrl_key('H'),                               edit_command::backspace},         // and Backspace
    {key(key_name::del),                          edit_command::delete_character},
    {key(key_name::end, with::ctrl),              edit_command::erase_to_end},
    {ctrl_key('E'),                               edit_command::erase_to_end},
    {ctrl_key('['),                               edit_command::clear_line},        // Esc
    {ctrl_key('U'),                               edit_command::clear_line},
    {ctrl_key('I'),                               edit_command::tab},               // Tab
    {ctrl_key('M'),                               edit_command::enter},             // Enter
    {ctrl_key('C'),                               edit_command::break_key},
    {ctrl_key('J'),                               edit_command::line_feed},
    {key(key_name::ctrl_enter, with::whatever),   edit_command::line_feed},
    {ctrl_key('T'),                               edit_command::nothing},
    {key(key_name::function),                     edit_command::nothing},           // F1 to F12
    {key(key_name::up),                           edit_command::refuse},
    {key(key_name::down),                         edit_command::refuse},
    {key(key_name::page_up),                      edit_command::refuse},
    {key(key_name::page_down),                    edit_command::refuse},
    {key(key_name::home, with::ctrl),             edit_command::refuse},
    {key(key_name::page_up, with::ctrl),          edit_command::refuse},
    {key(key_name::page_down, with::ctrl),        edit_command::refuse},
    {key(key_name::shift_tab, with::whatever),    edit_command::refuse},
    {ctrl_key('G'),                               edit_command::refuse},
    {ctrl_key('L'),                               edit_command::refuse},
    {ctrl_key('@'),                               edit_command::refuse},            // Ctrl+2
    {ctrl_key('^'),                               edit_command::refuse},
    {ctrl_key('_'),                               edit_command::refuse},
    {alt_key('a', 'z'),                           edit_command::refuse},
    {alt_key('A', 'Z'),                           edit_command::refuse},
    {alt_key('0', '9'),                           edit_command::refuse},
    {alt_key('-'),                                edit_command::refuse},
    {alt_key('='),                                edit_command::refuse},
    {key(key_name::function, with::some),         edit_command::refuse},
};

bool matches(const key_pattern& p, const key_event& k) {
  if (k.name != p.name || k.code < p.first_code || k.code > p.last_code) return false;
  switch (p.modifiers) {
    case with::none: return k.modifiers == 0;
    case with::ctrl: return k.modifiers == host::ctrl;
    case with::some: return k.modifiers != 0;
    case with::whatever: return true;
  }
  return false;
}

}  // namespace

edit_command command_for(const key_event& key) {
  for (const binding& b : bindings)
    if (matches(b.key, key)) return b.command;
  return edit_command::nothing;
}

text character_of(const key_event& key) {
  return key.name == key_name::character ? key.chars : text(1, static_cast<char>(key.code));
}

edit_outcome edit(answer_line& line, const key_event& key) {
  const command_properties& command = properties(command_for(key));
  if (command.ends_insert_mode) line.insert = false;
  return command.carry_out(line, key);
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
