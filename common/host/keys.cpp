// Keys from terminal bytes (host/keys.h). Host layer, the ground floor; the dialogue reads with it.
//
// The decoder finds the kind of a sequence by its introducer (ESC [ [, ESC [, ESC O) in a table;
// the kind's reader reads it to its end by its rules, or answers that the bytes are none of its
// own (ESC and the introducer's byte are then Alt with that byte, as any Alt key is). The key
// comes from a table: whole sequences, the parameter of CSI n ~, the final byte of CSI 1;m x.
// What no table names is an unknown key, read whole.
#include "morv/host/keys.h"

#include <optional>
#include <string>
#include <vector>

#include "morv/host/charset.h"
#include "morv/host/terminal.h"

namespace morv::host {

namespace {

key_event named(key_name name, int code = 0, std::uint8_t modifiers = 0) {
  return {name, code, modifiers, {}};
}

key_event unknown() { return named(key_name::unknown); }

key_event typed(char c) {
  key_event k = named(key_name::character);
  k.chars = std::string(1, c);
  return k;
}

// Every table below is rows of what a terminal sends (bytes, a parameter or a final byte) and what
// it stands for, found by look_up.
template <class Sent, class Meaning = key_event>
struct row {
  Sent sent;
  Meaning meaning;
};

template <class Sent, class Meaning, std::size_t n>
std::optional<Meaning> look_up(const row<Sent, Meaning> (&rows)[n], Sent sent) {
  for (const auto& r : rows)
    if (r.sent == sent) return r.meaning;
  return std::nullopt;
}

// Sequences without parameters, by the bytes after ESC: ESC [ x, ESC O x and the Linux console's
// ESC [ [ x.
const row<std::string_view> plain_sequences[] = {
    {"[A", named(key_name::up)},        {"[B", named(key_name::down)},
    {"[C", named(key_name::right)},     {"[D", named(key_name::left)},
    {"OA", named(key_name::up)},        {"OB", named(key_name::down)},
    {"OC", named(key_name::right)},     {"OD", named(key_name::left)},
    {"[H", named(key_name::home)},      {"[F", named(key_name::end)},
    {"OH", named(key_name::home)},      {"OF", named(key_name::end)},
    {"[E", unknown()},                  {"OE", unknown()},  // keypad 5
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
    // The keypad in application mode: Enter, and the keys that type a character.
    {"OM", named(key_name::control, 13)},
    {"Oj", typed('*')}, {"Ok", typed('+')}, {"Om", typed('-')}, {"Oo", typed('/')},
    {"Op", typed('0')}, {"Oq", typed('1')}, {"Or", typed('2')}, {"Os", typed('3')}, {"Ot", typed('4')},
    {"Ou", typed('5')}, {"Ov", typed('6')}, {"Ow", typed('7')}, {"Ox", typed('8')}, {"Oy", typed('9')},
};

// The first parameter of CSI n ~ (and of rxvt's n ^, n $, n @).
const row<int> tilde_keys[] = {
    {1, named(key_name::home)},       {2, named(key_name::insert)},     {3, named(key_name::del)},
    {4, named(key_name::end)},        {5, named(key_name::page_up)},    {6, named(key_name::page_down)},
    {7, named(key_name::home)},       {8, named(key_name::end)},        // rxvt
    {11, named(key_name::function, 1)},  {12, named(key_name::function, 2)},
    {13, named(key_name::function, 3)},  {14, named(key_name::function, 4)},
    {15, named(key_name::function, 5)},  {17, named(key_name::function, 6)},
    {18, named(key_name::function, 7)},  {19, named(key_name::function, 8)},
    {20, named(key_name::function, 9)},  {21, named(key_name::function, 10)},
    {23, named(key_name::function, 11)}, {24, named(key_name::function, 12)},
    // F13 to F20: the shifted F3 to F10 of the Linux console and rxvt.
    {25, named(key_name::function, 3, shift)},  {26, named(key_name::function, 4, shift)},
    {28, named(key_name::function, 5, shift)},  {29, named(key_name::function, 6, shift)},
    {31, named(key_name::function, 7, shift)},  {32, named(key_name::function, 8, shift)},
    {33, named(key_name::function, 9, shift)},  {34, named(key_name::function, 10, shift)},
};

// The final byte of CSI x and CSI 1;m x; the modifier parameter m adds to the key.
const row<char> csi_finals[] = {
    {'A', named(key_name::up)},   {'B', named(key_name::down)}, {'C', named(key_name::right)},
    {'D', named(key_name::left)}, {'H', named(key_name::home)}, {'F', named(key_name::end)},
    {'P', named(key_name::function, 1)}, {'Q', named(key_name::function, 2)},
    {'R', named(key_name::function, 3)}, {'S', named(key_name::function, 4)},
    {'Z', named(key_name::shift_tab)},
};

// rxvt ends CSI n ~ with another final byte for its modifiers (and takes no modifier parameter).
const row<char, std::uint8_t> rxvt_tilde_finals[] = {
    {'^', ctrl}, {'$', shift}, {'@', ctrl | shift},
};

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

key_event with_modifiers(key_event k, std::uint8_t modifiers) {
  k.modifiers |= modifiers;
  return k;
}

key_event csi_key(std::string_view params, char final) {
  const bool private_marker = !params.empty() && (params[0] < '0' || params[0] > ';');
  if (private_marker) return unknown();
  const std::vector<int> p = parameters(params);
  const int first = p.empty() ? 0 : p[0];
  const std::uint8_t mods = p.size() > 1 ? modifiers_of(p[1]) : 0;
  // Keys that xterm reports by their code, CSI 27;m;k ~ and CSI k;m u: only Enter is one here.
  if (final == '~' && first == 27 && p.size() > 2) {
    if (p[2] != 13) return unknown();
    return mods & ctrl ? named(key_name::ctrl_enter) : named(key_name::control, 13);
  }
  if (final == 'u') return first == 13 && (mods & ctrl) ? named(key_name::ctrl_enter) : unknown();
  if (final == '~') return with_modifiers(look_up(tilde_keys, first).value_or(unknown()), mods);
  if (const auto rxvt = look_up(rxvt_tilde_finals, final))
    return with_modifiers(look_up(tilde_keys, first).value_or(unknown()), *rxvt);
  if (const auto k = look_up(csi_finals, final)) return with_modifiers(*k, mods);
  return unknown();
}

decoded complete(key_event k, std::size_t used) { return {decode_status::complete, std::move(k), used}; }
decoded partial() { return {decode_status::partial, {}, 0}; }

// Parameter and intermediate bytes of a sequence: no key has near as many, and one that has more is
// an unknown key whatever they are, read to its end.
constexpr std::size_t longest_run = 64;

bool parameter_byte(char c) { return c >= 0x30 && c <= 0x3F; }
bool intermediate_byte(char c) { return c >= 0x20 && c <= 0x2F; }
bool final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

std::size_t after_parameters(std::string_view b, std::size_t i) {
  while (i < b.size() && parameter_byte(b[i])) ++i;
  return i;
}

// What the reader of one kind of sequence makes of the bytes from ESC on: the key, read to its end;
// the need for more bytes; or that they are no sequence of its kind, when the byte after the
// introducer cannot go on one. Then ESC and the introducer's byte are Alt with that byte, as when
// nothing follows them, and the byte after them begins the next key.
enum class reading_status { complete, partial, not_mine };

struct reading {
  reading_status status;
  decoded key;
};

reading read(decoded d) {
  const bool whole = d.status == decode_status::complete;
  return {whole ? reading_status::complete : reading_status::partial, std::move(d)};
}
reading not_mine() { return {reading_status::not_mine, {}}; }

// The end of the bytes came before the sequence's end: wait for more, or, once settled, take what
// came as an unknown key (or as Alt with the introducer, when nothing came after it).
reading cut_short(std::size_t used, std::size_t introducer_end, bool settled) {
  if (!settled) return read(partial());
  return used == introducer_end ? not_mine() : read(complete(unknown(), used));
}

// A byte that cannot go on the sequence at `i`: right after the introducer the bytes are not this
// kind's; later, the sequence was broken off there, and what came before it is an unknown key.
reading broken_off(std::size_t i, std::size_t introducer_end) {
  return i == introducer_end ? not_mine() : read(complete(unknown(), i));
}

// The Linux console's F1 to F5: ESC [ [ and one letter. ESC [ [ is itself a whole CSI ('[' is a
// final byte), and stays one when no letter follows.
reading console_function_key(std::string_view b, bool settled) {
  if (b.size() == 3) return settled ? read(complete(unknown(), 3)) : read(partial());
  if (!final_byte(b[3])) return read(complete(unknown(), 3));
  return read(complete(look_up(plain_sequences, b.substr(1, 3)).value_or(unknown()), 4));
}

// CSI: parameter bytes 0x30 to 0x3F, intermediate bytes 0x20 to 0x2F, one final byte.
reading csi_sequence(std::string_view b, bool settled) {
  std::size_t i = after_parameters(b, 2);
  const std::size_t params_end = i;
  // rxvt ends its Shift forms with '$', which is otherwise an intermediate byte.
  const bool rxvt_shift_form = params_end > 2 && params_end - 2 <= longest_run;
  const auto rxvt_shift_final = [&](std::size_t k) {
    return rxvt_shift_form && k == params_end && b[k] == '$';
  };
  while (i < b.size() && intermediate_byte(b[i]) && !rxvt_shift_final(i)) ++i;
  if (i < b.size() && rxvt_shift_final(i))
    return read(complete(csi_key(b.substr(2, params_end - 2), '$'), i + 1));
  if (i == b.size()) return cut_short(i, 2, settled);
  const char final = b[i];
  if (!final_byte(final)) return broken_off(i, 2);
  if (i == 2)
    if (const auto k = look_up(plain_sequences, b.substr(1, 2))) return read(complete(*k, 3));
  if (params_end != i || i - 2 > longest_run) return read(complete(unknown(), i + 1));
  return read(complete(csi_key(b.substr(2, params_end - 2), final), i + 1));
}

// SS3 with parameters: older xterm's ESC O m P (the modifier alone) and ESC O 1;m X, the keys of
// CSI 1;m X.
key_event ss3_key(std::string_view params, char final) {
  if (params[0] > ';') return unknown();  // a private marker
  const auto k = look_up(csi_finals, final);
  if (!k) return unknown();
  const std::vector<int> p = parameters(params);
  return with_modifiers(*k, modifiers_of(p.size() > 1 ? p[1] : p[0]));
}

// SS3: ESC O, then parameter bytes as CSI has them (none for most keys), then one final byte.
reading ss3_sequence(std::string_view b, bool settled) {
  const std::size_t i = after_parameters(b, 2);
  if (i == b.size()) return cut_short(i, 2, settled);
  const char final = b[i];
  if (!final_byte(final)) return broken_off(i, 2);
  if (i == 2) return read(complete(look_up(plain_sequences, b.substr(1, 2)).value_or(unknown()), 3));
  if (i - 2 > longest_run) return read(complete(unknown(), i + 1));
  return read(complete(ss3_key(b.substr(2, i - 2), final), i + 1));
}

// The sequences by what follows ESC, the longer introducer first.
struct introducer {
  std::string_view bytes;
  reading (*read)(std::string_view, bool);
};

const introducer introducers[] = {
    {"[[", console_function_key},
    {"[", csi_sequence},
    {"O", ss3_sequence},
};

bool introduces_sequence(char c) {
  for (const introducer& in : introducers)
    if (in.bytes[0] == c) return true;
  return false;
}

decoded escape_sequence(std::string_view b, bool settled) {
  if (b.size() == 1) return settled ? complete(named(key_name::control, 27), 1) : partial();
  const char second = b[1];
  for (const introducer& in : introducers) {
    if (!b.substr(1).starts_with(in.bytes)) continue;
    reading r = in.read(b, settled);
    if (r.status != reading_status::not_mine) return std::move(r.key);
    return complete(named(key_name::alt, second), 2);
  }
  // Alt with a key arrives as Esc followed by that key: the whole key, be it a UTF-8 character or
  // a sequence of its own (rxvt sends Alt+Up as ESC ESC [ A). Alt goes with one key only, so the
  // Esc after an Esc is the Esc key unless a sequence begins there: ESC ESC is Alt+Esc, and a run
  // of Esc bytes is so many Alt+Esc keys, never one key nested as deep as the run is long.
  const std::string_view rest = b.substr(1);
  const bool alt_esc = second == 0x1b && rest.size() > 1 && !introduces_sequence(rest[1]);
  const decoded inner = alt_esc ? complete(named(key_name::control, 27), 1) : decode_key(rest, settled);
  if (inner.status == decode_status::partial) return partial();
  if (inner.key.name == key_name::character || inner.key.name == key_name::control) {
    const auto c = static_cast<unsigned char>(second);
    return complete(named(key_name::alt, c == 127 ? 8 : c), 1 + inner.used);
  }
  return complete(with_modifiers(inner.key, alt_mod), 1 + inner.used);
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

std::size_t shorten_partial(std::string& pending) {
  // Kept: ESC ESC [, one run byte more than a key may have and the first byte after the parameters
  // (whether rxvt's '$' ends the sequence there), then the newest byte, which tells whether an
  // intermediate byte came (after which no parameter byte may).
  constexpr std::size_t kept = 3 + longest_run + 1 + 1;
  if (pending.size() <= kept) return 0;
  const std::size_t dropped = pending.size() - kept;
  pending.erase(kept - 1, dropped);
  return dropped;
}

key_event key_of_byte(unsigned char byte) {
  return byte < 32 ? named(key_name::control, byte) : typed(static_cast<char>(byte));
}

// --- The keyboard terminal's keys ---------------------------------------------------------------

namespace {
constexpr int settle_ms = 30;  // a lone Esc is the Esc key after this long
std::string read_ahead;        // bytes read from the keyboard terminal, not yet a key
}  // namespace

bool read_key(key_event& key, bool wait) {
  for (;;) {
    if (read_ahead.empty()) {
      if (!wait && !input_waiting()) return false;
      const int b = input_byte(-1);
      if (b < 0) return false;
      read_ahead += static_cast<char>(b);
    }
    decoded d = decode_key(read_ahead, false);
    if (d.status == decode_status::partial) {
      const int b = input_byte(settle_ms);
      if (b >= 0) {
        (void)shorten_partial(read_ahead);  // so that a long sequence is not decoded whole per byte
        read_ahead += static_cast<char>(b);
        continue;
      }
      d = decode_key(read_ahead, true);
    }
    read_ahead.erase(0, d.used);
    key = std::move(d.key);
    return true;
  }
}

void keep_read_ahead(std::string_view bytes) { read_ahead += bytes; }

void drop_read_ahead() { read_ahead.clear(); }

}  // namespace morv::host
