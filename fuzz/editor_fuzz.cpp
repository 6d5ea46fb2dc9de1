// The answer line fed any sequence of keys: at the keyboard (single keys and groups of waiting
// character keys) and from redirected standard input (every byte the key of its code).
//
// Checked after every key: the line holds at most 255 bytes, the cursor index lies within it at the
// start of a character, and line, index, mode and outcome (beep, done, break) are what a small model
// of the editing-key table gives. The model is written here from the table, over bytes grouped into
// characters as the display groups them (valid UTF-8 of U+00A0 and above, else one byte).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "morv/editor.h"
#include "morv/host/keys.h"

namespace {

using morv::host::key_event;
using morv::host::key_name;

// --- The library, called from here only ---------------------------------------------------------

struct outcome {
  bool beep = false, done = false, broken = false;
};

struct line_state {
  std::string chars;
  std::size_t index = 0;
  bool insert = false;
};

outcome library_key(morv::answer_line& line, const key_event& key) {
  const morv::edit_outcome o = morv::edit(line, key);
  return {o.beep, o.done, o.broken};
}

outcome library_group(morv::answer_line& line, const std::vector<key_event>& keys) {
  std::vector<morv::text> chars;
  for (const key_event& k : keys) chars.push_back(morv::character_of(k));
  const morv::edit_outcome o = morv::type_characters(line, chars);
  return {o.beep, o.done, o.broken};
}

line_state library_state(const morv::answer_line& line) { return {line.chars, line.index, line.insert}; }

// The line's length in characters, and the characters before the cursor.
std::pair<std::size_t, std::size_t> library_counts(const morv::answer_line& line) {
  return {morv::character_count(line.chars), morv::character_index(line)};
}

key_event key_of_input_byte(unsigned char b) { return morv::host::key_of_byte(b); }

// --- The model ----------------------------------------------------------------------------------

constexpr std::size_t limit = 255;

// A byte typed over a character, or a character removed, can join the bytes beside the cursor into
// one UTF-8 character (typed "+", 0x8C, 0x8C, Ctrl+K, 0xED gives ED 8C 8C). The editor then moves
// the index to the end of that character, and so does the model. Set to true, an input whose index
// ends inside a character is not counted as failing and is checked no further.
constexpr bool joined_bytes_tolerated = false;

// Bytes of the character that begins at i: a valid UTF-8 sequence of a code point from U+00A0
// (C1 controls show as the glyphs of their bytes), else one byte.
std::size_t char_len(const std::string& s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, c = b0 & 0x1Fu;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, c = b0 & 0x0Fu;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, c = b0 & 0x07u;
  else return 1;
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 1;
    c = (c << 6) | (b & 0x3Fu);
  }
  const std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0xA0) return 1;
  return n;
}

std::vector<std::size_t> char_starts(const std::string& s) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) v.push_back(i);
  return v;
}

bool at_char_start(const std::string& s, std::size_t index) {
  if (index == s.size()) return true;
  for (std::size_t start : char_starts(s))
    if (start == index) return true;
  return false;
}

std::size_t prev_start(const std::string& s, std::size_t index) {
  std::size_t p = 0;
  for (std::size_t start : char_starts(s))
    if (start < index) p = start;
  return p;
}

std::size_t next_start(const std::string& s, std::size_t index) {
  return index < s.size() ? index + char_len(s, index) : index;
}

std::size_t chars_before(const std::string& s, std::size_t index) {
  std::size_t n = 0;
  for (std::size_t start : char_starts(s))
    if (start < index) ++n;
  return n;
}

// After bytes joined into one character around it, the index goes to the end of that character.
void index_to_a_start(line_state& m) {
  for (std::size_t start : char_starts(m.chars))
    if (start >= m.index) {
      m.index = start;
      return;
    }
  m.index = m.chars.size();
}

bool is_word(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

enum class act { type, toggle, left, right, word_left, word_right, home, end, backspace, del, erase_end,
                 clear, tab, enter, brk, line_feed, nothing, refuse };

act control_act(int code) {
  switch (code) {
    case 1: case 4: case 15: case 16: case 17: case 19: case 22: case 23: case 24: case 25: case 26:
      return act::type;
    case 2: return act::word_left;
    case 3: return act::brk;
    case 5: return act::erase_end;
    case 6: return act::word_right;
    case 8: return act::backspace;
    case 9: return act::tab;
    case 10: return act::line_feed;
    case 11: return act::home;
    case 13: return act::enter;
    case 14: return act::end;
    case 18: return act::toggle;
    case 20: return act::nothing;
    case 21: case 27: return act::clear;
    case 28: return act::right;
    case 29: return act::left;
    default: return act::refuse;  // Ctrl+2, Ctrl+G, Ctrl+L, Ctrl+^, Ctrl+_
  }
}

act key_act(const key_event& k) {
  const bool plain = k.modifiers == 0;
  const bool ctrl_only = k.modifiers == morv::host::ctrl;
  switch (k.name) {
    case key_name::character: return act::type;
    case key_name::control: return control_act(k.code);
    case key_name::left: return plain ? act::left : ctrl_only ? act::word_left : act::nothing;
    case key_name::right: return plain ? act::right : ctrl_only ? act::word_right : act::nothing;
    case key_name::home: return plain ? act::home : ctrl_only ? act::refuse : act::nothing;
    case key_name::end: return plain ? act::end : ctrl_only ? act::erase_end : act::nothing;
    case key_name::insert: return plain ? act::toggle : act::nothing;
    case key_name::del: return plain ? act::del : act::nothing;
    case key_name::up: case key_name::down: return plain ? act::refuse : act::nothing;
    case key_name::page_up: case key_name::page_down:
      return plain || ctrl_only ? act::refuse : act::nothing;
    case key_name::function: return plain ? act::nothing : act::refuse;
    case key_name::shift_tab: return act::refuse;
    case key_name::ctrl_enter: return act::line_feed;  // the code of Ctrl+J on the keyboard
    case key_name::alt: {
      const int c = k.code;
      const bool refused = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '=';
      return refused ? act::refuse : act::nothing;
    }
    default: return act::nothing;
  }
}

std::string typed_chars(const key_event& k) {
  return k.name == key_name::character ? k.chars : std::string(1, static_cast<char>(k.code));
}

bool model_put(line_state& m, const std::string& c) {
  std::size_t replaced = 0;
  if (!m.insert && m.index < m.chars.size()) replaced = char_len(m.chars, m.index);
  if (m.chars.size() - replaced + c.size() > limit) return false;
  m.chars.replace(m.index, replaced, c);
  m.index += c.size();
  index_to_a_start(m);
  return true;
}

bool model_put_all(line_state& m, const std::vector<std::string>& cs) {
  line_state trial = m;
  for (const std::string& c : cs)
    if (!model_put(trial, c)) return false;
  m = trial;
  return true;
}

outcome model_key(line_state& m, const key_event& k) {
  outcome o;
  const act a = key_act(k);
  switch (a) {
    case act::left: case act::right: case act::word_left: case act::word_right: case act::home:
    case act::end: case act::erase_end: case act::clear: case act::enter: case act::brk:
    case act::line_feed:
      m.insert = false;
      break;
    default:
      break;
  }
  std::string& s = m.chars;
  switch (a) {
    case act::type: o.beep = !model_put(m, typed_chars(k)); break;
    case act::toggle: m.insert = !m.insert; break;
    case act::left: m.index = prev_start(s, m.index); break;
    case act::right:
      if (m.index < s.size()) m.index = next_start(s, m.index);
      else o.beep = !model_put(m, " ");
      break;
    case act::word_left: {
      const std::vector<std::size_t> starts = char_starts(s);
      std::size_t n = chars_before(s, m.index);  // starts[n - 1] begins the character left of the cursor
      while (n > 0 && !is_word(s[starts[n - 1]])) --n;
      while (n > 0 && is_word(s[starts[n - 1]])) --n;
      if (n != chars_before(s, m.index)) m.index = starts[n];
      break;
    }
    case act::word_right:
      while (m.index < s.size() && is_word(s[m.index])) m.index = next_start(s, m.index);
      while (m.index < s.size() && !is_word(s[m.index])) m.index = next_start(s, m.index);
      break;
    case act::home: m.index = 0; break;
    case act::end: m.index = s.size(); break;
    case act::backspace:
      if (m.index > 0) {
        const std::size_t p = prev_start(s, m.index);
        s.erase(p, m.index - p);
        m.index = p;
        index_to_a_start(m);
      } else if (!s.empty()) {
        s.erase(0, char_len(s, 0));
      }
      break;
    case act::del:
      if (m.index < s.size()) s.erase(m.index, char_len(s, m.index));
      index_to_a_start(m);
      break;
    case act::erase_end: s.resize(m.index); break;
    case act::clear: s.clear(); m.index = 0; break;
    case act::tab: {
      const std::size_t blanks = 8 - chars_before(s, m.index) % 8;
      o.beep = !model_put_all(m, std::vector<std::string>(blanks, " "));
      break;
    }
    case act::enter: o.done = true; break;
    case act::brk: o.broken = true; break;
    case act::refuse: o.beep = true; break;
    case act::line_feed: case act::nothing: break;
  }
  return o;
}

outcome model_group(line_state& m, const std::vector<key_event>& keys) {
  std::vector<std::string> cs;
  for (const key_event& k : keys) cs.push_back(typed_chars(k));
  outcome o;
  o.beep = !model_put_all(m, cs);
  return o;
}

// --- Keys from the fuzzer's bytes ----------------------------------------------------------------
//
// A byte below 0x20 is the control key of that code; 0x7F a named key (the next bytes: which, its
// modifiers, and for a function key or Alt its number); 0xF0 to 0xF3 a group of waiting character
// keys (the next byte: how many, 1 to 16); 0xFF one byte of redirected standard input; any other
// byte begins a character key, one byte or a whole UTF-8 character.

struct reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool more() const { return pos < size; }
  unsigned char next() { return pos < size ? data[pos++] : 0; }
};

key_event named(key_name name, int code, std::uint8_t modifiers) {
  key_event k;
  k.name = name;
  k.code = code;
  k.modifiers = modifiers;
  return k;
}

// A character key as the decoder gives it: one byte, or one whole character.
key_event character_key(reader& r, unsigned char first) {
  std::string s(1, static_cast<char>(first));
  for (int i = 0; i < 3 && r.more(); ++i) s += static_cast<char>(r.next());
  key_event k = named(key_name::character, 0, 0);
  const std::size_t n = char_len(s, 0);
  r.pos -= s.size() - n;  // the bytes after the character are the next keys
  k.chars = s.substr(0, n);
  return k;
}

key_event any_key(reader& r) {
  const unsigned char b = r.next();
  if (b < 0x20) return named(key_name::control, b, 0);
  if (b == 0x7F) {  // a named key, with modifiers
    static constexpr key_name names[] = {key_name::up, key_name::down, key_name::left, key_name::right,
                                         key_name::home, key_name::end, key_name::insert, key_name::del,
                                         key_name::page_up, key_name::page_down, key_name::function,
                                         key_name::shift_tab, key_name::ctrl_enter, key_name::alt,
                                         key_name::unknown};
    const key_name name = names[r.next() % std::size(names)];
    const auto modifiers = static_cast<std::uint8_t>(r.next() & 7);
    if (name == key_name::function) return named(name, 1 + r.next() % 12, modifiers);
    if (name == key_name::alt) return named(name, r.next(), 0);
    return named(name, 0, modifiers);
  }
  return character_key(r, b);
}

void show(const char* who, const line_state& l) {
  std::fprintf(stderr, "  %s index %zu insert %d chars(%zu):", who, l.index, l.insert, l.chars.size());
  for (char c : l.chars) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(const char* what, std::size_t key_number, const line_state& lib, const line_state& model) {
  std::fprintf(stderr, "editor_fuzz: %s after key %zu\n", what, key_number);
  show("library:", lib);
  show("model:  ", model);
  std::abort();
}

// EDITOR_FUZZ_TRACE=1 shows every key of a reproducer and the line after it.
void trace(std::size_t key_number, const std::vector<key_event>& keys, const line_state& lib) {
  static const bool on = std::getenv("EDITOR_FUZZ_TRACE") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "key %zu:", key_number);
  for (const key_event& k : keys) {
    std::fprintf(stderr, " [name %d code %d mods %d chars", static_cast<int>(k.name), k.code, k.modifiers);
    for (char c : k.chars) std::fprintf(stderr, " %02X", static_cast<unsigned char>(c));
    std::fprintf(stderr, "]");
  }
  std::fprintf(stderr, "\n");
  show("->", lib);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader r{data, size};
  morv::answer_line line;
  line_state model;
  for (std::size_t key_number = 1; r.more(); ++key_number) {
    const unsigned char op = data[r.pos];
    outcome got, want;
    std::vector<key_event> keys;
    if (op >= 0xF0 && op <= 0xF3) {  // character keys waiting together: 1 to 16 of them
      r.next();
      const std::size_t count = 1 + r.next() % 16;
      std::vector<key_event> group;
      for (std::size_t i = 0; i < count && r.more(); ++i) {
        // Only keys that type a character wait in a group: Ctrl+A and its like, or a character.
        const unsigned char b = r.next();
        const key_event k = b < 0x20 ? named(key_name::control, b, 0) : character_key(r, b);
        if (key_act(k) == act::type) group.push_back(k);
      }
      if (group.empty()) continue;
      got = library_group(line, group);
      want = model_group(model, group);
      keys = group;
    } else if (op == 0xFF) {  // redirected standard input: every byte the key of its code
      r.next();
      const key_event k = key_of_input_byte(r.next());
      got = library_key(line, k);
      want = model_key(model, k);
      keys = {k};
    } else {
      const key_event k = any_key(r);
      got = library_key(line, k);
      want = model_key(model, k);
      keys = {k};
    }
    const line_state lib = library_state(line);
    trace(key_number, keys, lib);
    if (lib.chars.size() > limit) fail("line longer than 255 bytes", key_number, lib, model);
    if (lib.index > lib.chars.size()) fail("index beyond the line", key_number, lib, model);
    if (lib.chars != model.chars || lib.index != model.index || lib.insert != model.insert)
      fail("line differs from the model", key_number, lib, model);
    if (got.beep != want.beep || got.done != want.done || got.broken != want.broken)
      fail("outcome differs from the model", key_number, lib, model);
    if (!at_char_start(lib.chars, lib.index)) {
      if (!joined_bytes_tolerated) fail("index inside a character", key_number, lib, model);
      break;  // the keys after it would only show the same fault
    }
    if (library_counts(line) != std::pair(char_starts(model.chars).size(), chars_before(model.chars, model.index)))
      fail("character count or index differs from the model", key_number, lib, model);
    if (got.done || got.broken) break;  // the answer is over
  }
  return 0;
}
