#include "morv/host/keys.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "morv/host/charset.h"

namespace morv::host {

namespace {

key_event named(key_name name, int code = 0, std::uint8_t modifiers = 0) {
  return {name, code, modifiers, {}};
}

// Sequences without parameters: what follows ESC [ or ESC O (the final byte, or for the Linux
// console's F1 to F5 the bytes "[A" to "[E").
struct plain_sequence {
  std::string_view body;  // after ESC
  key_event key;
};

const plain_sequence plain_sequences[] = {
    {"[A", named(key_name::up)},        {"[B", named(key_name::down)},
    {"[C", named(key_name::right)},     {"[D", named(key_name::left)},
    {"OA", named(key_name::up)},        {"OB", named(key_name::down)},
    {"OC", named(key_name::right)},     {"OD", named(key_name::left)},
    {"[H", named(key_name::home)},      {"[F", named(key_name::end)},
    {"OH", named(key_name::home)},      {"OF", named(key_name::end)},
    {"[E", named(key_name::unknown)},   {"OE", named(key_name::unknown)},  // keypad 5
    {"OP", named(key_name::function, 1)}, {"OQ", named(key_name::function, 2)},
    {"OR", named(key_name::function, 3)}, {"OS", named(key_name::function, 4)},
    {"[[A", named(key_name::function, 1)}, {"[[B", named(key_name::function, 2)},
    {"[[C", named(key_name::function, 3)}, {"[[D", named(key_name::function, 4)},
    {"[[E", named(key_name::function, 5)},
    {"[Z", named(key_name::shift_tab)},
    // rxvt: Shift with an arrow, Ctrl with an arrow.
    {"[a", named(key_name::up, 0, shift)},    {"[b", named(key_name::down, 0, shift)},
    {"[c", named(key_name::right, 0, shift)}, {"[d", named(key_name::left, 0, shift)},
    {"Oa", named(key_name::up, 0, ctrl)},     {"Ob", named(key_name::down, 0, ctrl)},
    {"Oc", named(key_name::right, 0, ctrl)},  {"Od", named(key_name::left, 0, ctrl)},
    {"OM", named(key_name::control, 13)},  // keypad Enter
};

// Keypad characters in application mode, by the final byte of ESC O x.
char keypad_character(char final) {
  switch (final) {
    case 'j': return '*';
    case 'k': return '+';
    case 'm': return '-';
    case 'o': return '/';
    default: return final >= 'p' && final <= 'y' ? static_cast<char>('0' + (final - 'p')) : '\0';
  }
}

// The first parameter of CSI n ~ (and of rxvt's n ^, n $, n @).
key_event tilde_key(int n) {
  switch (n) {
    case 1: case 7: return named(key_name::home);
    case 2: return named(key_name::insert);
    case 3: return named(key_name::del);
    case 4: case 8: return named(key_name::end);
    case 5: return named(key_name::page_up);
    case 6: return named(key_name::page_down);
    case 11: case 12: case 13: case 14: case 15: return named(key_name::function, n - 10);
    case 17: case 18: case 19: case 20: case 21: return named(key_name::function, n - 11);
    case 23: case 24: return named(key_name::function, n - 12);
    // F13 to F20: the shifted F3 to F10 of the Linux console and rxvt.
    case 25: case 26: return named(key_name::function, n - 22, shift);
    case 28: case 29: return named(key_name::function, n - 23, shift);
    case 31: case 32: case 33: case 34: return named(key_name::function, n - 24, shift);
    default: return named(key_name::unknown);
  }
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl); Meta (8) counts as Alt.
std::uint8_t modifiers_of(int m) {
  if (m < 2) return 0;
  const int bits = m - 1;
  return static_cast<std::uint8_t>((bits & 1 ? shift : 0) | (bits & 10 ? alt_mod : 0) |
                                   (bits & 4 ? ctrl : 0));
}

std::vector<int> parameters(std::string_view p) {
  std::vector<int> values;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t end = p.find_first_of(";:", i);
    if (end == std::string_view::npos) end = p.size();
    int v = 0;
    for (std::size_t k = i; k < end; ++k)
      if (p[k] >= '0' && p[k] <= '9' && v < 100000) v = v * 10 + (p[k] - '0');  // no key needs more
    values.push_back(v);
    i = end + 1;
  }
  return values;
}

key_event csi_key(std::string_view params, char final) {
  const std::vector<int> p = parameters(params);
  const bool private_marker = !params.empty() && (params[0] < '0' || params[0] > ';');
  if (private_marker) return named(key_name::unknown);
  const int first = p.empty() ? 0 : p[0];
  const std::uint8_t mods = p.size() > 1 ? modifiers_of(p[1]) : 0;
  key_event k;
  switch (final) {
    case '~':
      if (first == 27 && p.size() > 2 && p[2] == 13 && (mods & ctrl)) return named(key_name::ctrl_enter);
      if (first == 27 && p.size() > 2) {
        if (p[2] == 13) return named(key_name::control, 13);
        return named(key_name::unknown);
      }
      k = tilde_key(first);
      break;
    case '^': k = tilde_key(first); k.modifiers |= ctrl; return k;           // rxvt Ctrl
    case '$': k = tilde_key(first); k.modifiers |= shift; return k;          // rxvt Shift
    case '@': k = tilde_key(first); k.modifiers |= ctrl | shift; return k;   // rxvt Ctrl+Shift
    case 'u':
      if (first == 13 && (mods & ctrl)) return named(key_name::ctrl_enter);
      return named(key_name::unknown);
    case 'A': k = named(key_name::up); break;
    case 'B': k = named(key_name::down); break;
    case 'C': k = named(key_name::right); break;
    case 'D': k = named(key_name::left); break;
    case 'H': k = named(key_name::home); break;
    case 'F': k = named(key_name::end); break;
    case 'P': case 'Q': case 'R': case 'S': k = named(key_name::function, final - 'P' + 1); break;
    case 'Z': k = named(key_name::shift_tab); break;
    default: return named(key_name::unknown);
  }
  k.modifiers |= mods;
  return k;
}

decoded complete(key_event k, std::size_t used) { return {decode_status::complete, std::move(k), used}; }
decoded partial() { return {decode_status::partial, {}, 0}; }

decoded escape_sequence(std::string_view b, bool settled) {
  if (b.size() == 1) return settled ? complete(named(key_name::control, 27), 1) : partial();
  const char second = b[1];
  if (second == '[' || second == 'O') {
    if (b.size() == 2) return settled ? complete(named(key_name::alt, second), 2) : partial();
    if (second == '[' && b[2] == '[') {  // Linux console F1 to F5: ESC [ [ A
      if (b.size() == 3) return settled ? complete(named(key_name::unknown), 3) : partial();
      for (const auto& s : plain_sequences)
        if (s.body == b.substr(1, 3)) return complete(s.key, 4);
      return complete(named(key_name::unknown), 4);
    }
    if (second == 'O') {
      const char final = b[2];
      if (char c = keypad_character(final)) {
        key_event k = named(key_name::character);
        k.chars = std::string(1, c);
        return complete(k, 3);
      }
      // xterm sends modified F1 to F4 as ESC O m P on some set-ups.
      std::size_t i = 2;
      while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i;
      if (i == b.size()) return settled ? complete(named(key_name::unknown), i) : partial();
      if (i > 2) {
        key_event k = csi_key("1;" + std::string(b.substr(2, i - 2)), b[i]);
        return complete(k, i + 1);
      }
      for (const auto& s : plain_sequences)
        if (s.body.size() == 2 && s.body[0] == 'O' && s.body[1] == final) return complete(s.key, 3);
      return complete(named(key_name::unknown), 3);
    }
    // CSI: parameter bytes 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F, one final byte.
    std::size_t i = 2;
    while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    // rxvt ends its Shift forms with '$', which is otherwise an intermediate byte.
    while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F && !(b[i] == '$' && i == params_end && i > 2)) ++i;
    if (i < b.size() && b[i] == '$' && i == params_end && i > 2)
      return complete(csi_key(b.substr(2, params_end - 2), '$'), i + 1);
    if (i == b.size()) return settled ? complete(named(key_name::unknown), i) : partial();
    const char final = b[i];
    if (final < 0x40 || final > 0x7E) return complete(named(key_name::unknown), i);  // broken off
    if (params_end == 2 && i == 2)
      for (const auto& s : plain_sequences)
        if (s.body.size() == 2 && s.body[0] == '[' && s.body[1] == final) return complete(s.key, 3);
    if (params_end != i) return complete(named(key_name::unknown), i + 1);
    return complete(csi_key(b.substr(2, params_end - 2), final), i + 1);
  }
  // Alt with a key arrives as Esc followed by that key: the whole key, be it a UTF-8 character or
  // a sequence of its own (rxvt sends Alt+Up as ESC ESC [ A).
  const decoded inner = decode_key(b.substr(1), settled);
  if (inner.status == decode_status::partial) return partial();
  if (inner.key.name == key_name::character || inner.key.name == key_name::control) {
    const auto c = static_cast<unsigned char>(second);
    return complete(named(key_name::alt, c == 127 ? 8 : c), 1 + inner.used);
  }
  key_event k = inner.key;
  k.modifiers |= alt_mod;
  return complete(std::move(k), 1 + inner.used);
}

}  // namespace

decoded decode_key(std::string_view b, bool settled) {
  const auto b0 = static_cast<unsigned char>(b[0]);
  if (b0 == 0x1b) return escape_sequence(b, settled);
  if (b0 == 127) return complete(named(key_name::control, 8), 1);  // Backspace
  if (b0 < 32) return complete(named(key_name::control, b0), 1);
  std::size_t n = 1;
  if (b0 >= 0xC2 && b0 <= 0xF4) {  // bytes that can begin a UTF-8 character
    const std::size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    bool continuing = true;  // the bytes so far can still begin a valid character
    for (std::size_t k = 1; k < want && k < b.size(); ++k)
      if ((static_cast<unsigned char>(b[k]) & 0xC0) != 0x80) continuing = false;
    if (continuing && b.size() < want && !settled) return partial();
    n = char_length(b, 0);
  }
  key_event k = named(key_name::character);
  k.chars = std::string(b.substr(0, n));
  return complete(std::move(k), n);
}

key_event key_of_byte(unsigned char byte) {
  if (byte < 32) return named(key_name::control, byte);
  key_event k = named(key_name::character);
  k.chars = std::string(1, static_cast<char>(byte));
  return k;
}

}  // namespace morv::host
