// The key decoder: the bytes that terminals send for a key, and the key they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "morv/host/keys.h"

using morv::host::decode_key;
using morv::host::decode_status;
using morv::host::decoded;
using morv::host::key_event;
using morv::host::key_name;
using morv::host::key_of_byte;
namespace mod = morv::host;

namespace {

key_event key(key_name name, int code = 0, std::uint8_t modifiers = 0) { return {name, code, modifiers, {}}; }
key_event character(const std::string& chars) { return {key_name::character, 0, 0, chars}; }
key_event control(int code) { return key(key_name::control, code); }
key_event fkey(int n, std::uint8_t modifiers = 0) { return key(key_name::function, n, modifiers); }
key_event alt(int code) { return key(key_name::alt, code); }

constexpr std::uint8_t shift = mod::shift;
constexpr std::uint8_t ctrl = mod::ctrl;
constexpr std::uint8_t altm = mod::alt_mod;

std::string show_bytes(const std::string& bytes) {
  std::string s;
  static const char digits[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 33 && b < 127) {
      s += c;
    } else {
      s += "<";
      s += digits[b >> 4];
      s += digits[b & 15];
      s += ">";
    }
  }
  return s;
}

std::string describe(const key_event& k) {
  static const char* names[] = {"character", "control", "up", "down", "left", "right", "home", "end",
                                "insert", "del", "page_up", "page_down", "function", "shift_tab",
                                "ctrl_enter", "alt", "unknown"};
  std::string s = names[static_cast<int>(k.name)];
  s += " code " + std::to_string(k.code) + " mods " + std::to_string(k.modifiers);
  if (k.name == key_name::character) s += " chars " + show_bytes(k.chars);
  return s;
}

// The fields that mean something for the key's kind.
bool same_key(const key_event& a, const key_event& b) {
  if (a.name != b.name || a.modifiers != b.modifiers) return false;
  switch (a.name) {
    case key_name::character: return a.chars == b.chars;
    case key_name::control: case key_name::function: case key_name::alt: return a.code == b.code;
    default: return true;
  }
}

struct key_case {
  std::string bytes;
  key_event expected;
};

void PrintTo(const key_case& c, std::ostream* os) { *os << show_bytes(c.bytes) << " -> " << describe(c.expected); }

// Every key as one terminal or another sends it.
const std::vector<key_case> key_cases = {
    // xterm, normal cursor keys
    {"\x1b[A", key(key_name::up)}, {"\x1b[B", key(key_name::down)},
    {"\x1b[C", key(key_name::right)}, {"\x1b[D", key(key_name::left)},
    {"\x1b[H", key(key_name::home)}, {"\x1b[F", key(key_name::end)},
    // xterm, application cursor keys
    {"\x1bOA", key(key_name::up)}, {"\x1bOB", key(key_name::down)},
    {"\x1bOC", key(key_name::right)}, {"\x1bOD", key(key_name::left)},
    {"\x1bOH", key(key_name::home)}, {"\x1bOF", key(key_name::end)},
    // the editing keypad: VT220 and the Linux console (1 and 4), rxvt (7 and 8)
    {"\x1b[1~", key(key_name::home)}, {"\x1b[2~", key(key_name::insert)},
    {"\x1b[3~", key(key_name::del)}, {"\x1b[4~", key(key_name::end)},
    {"\x1b[5~", key(key_name::page_up)}, {"\x1b[6~", key(key_name::page_down)},
    {"\x1b[7~", key(key_name::home)}, {"\x1b[8~", key(key_name::end)},
    // xterm modifiers: CSI 1;m X and CSI n;m ~
    {"\x1b[1;5D", key(key_name::left, 0, ctrl)}, {"\x1b[1;5C", key(key_name::right, 0, ctrl)},
    {"\x1b[1;2A", key(key_name::up, 0, shift)}, {"\x1b[1;3B", key(key_name::down, 0, altm)},
    {"\x1b[1;6D", key(key_name::left, 0, shift | ctrl)}, {"\x1b[1;7C", key(key_name::right, 0, altm | ctrl)},
    {"\x1b[1;5H", key(key_name::home, 0, ctrl)}, {"\x1b[1;5F", key(key_name::end, 0, ctrl)},
    {"\x1b[2;3~", key(key_name::insert, 0, altm)}, {"\x1b[3;5~", key(key_name::del, 0, ctrl)},
    {"\x1b[5;5~", key(key_name::page_up, 0, ctrl)}, {"\x1b[6;5~", key(key_name::page_down, 0, ctrl)},
    {"\x1b[6;2~", key(key_name::page_down, 0, shift)},
    // Meta (8 in the parameter's bits) counts as Alt; an empty first parameter is a 1, not a marker
    {"\x1b[1;9D", key(key_name::left, 0, altm)}, {"\x1b[1;14C", key(key_name::right, 0, altm | ctrl | shift)},
    {"\x1b[3;9~", key(key_name::del, 0, altm)}, {"\x1b[;5D", key(key_name::left, 0, ctrl)},
    {"\x1b[;2A", key(key_name::up, 0, shift)},
    // rxvt: Ctrl with an arrow as ESC O a, Shift as ESC [ a; editing keys with ^ (Ctrl), $ (Shift), @ (both)
    {"\x1bOa", key(key_name::up, 0, ctrl)}, {"\x1bOb", key(key_name::down, 0, ctrl)},
    {"\x1bOc", key(key_name::right, 0, ctrl)}, {"\x1bOd", key(key_name::left, 0, ctrl)},
    {"\x1b[a", key(key_name::up, 0, shift)}, {"\x1b[b", key(key_name::down, 0, shift)},
    {"\x1b[c", key(key_name::right, 0, shift)}, {"\x1b[d", key(key_name::left, 0, shift)},
    {"\x1b[7^", key(key_name::home, 0, ctrl)}, {"\x1b[8^", key(key_name::end, 0, ctrl)},
    {"\x1b[5^", key(key_name::page_up, 0, ctrl)}, {"\x1b[6^", key(key_name::page_down, 0, ctrl)},
    {"\x1b[3^", key(key_name::del, 0, ctrl)}, {"\x1b[7$", key(key_name::home, 0, shift)},
    {"\x1b[8@", key(key_name::end, 0, shift | ctrl)},
    // F1 to F12: xterm/VT220 ESC O P..S and CSI n ~, the Linux console's ESC [ [ A..E
    {"\x1bOP", fkey(1)}, {"\x1bOQ", fkey(2)}, {"\x1bOR", fkey(3)}, {"\x1bOS", fkey(4)},
    {"\x1b[11~", fkey(1)}, {"\x1b[12~", fkey(2)}, {"\x1b[13~", fkey(3)}, {"\x1b[14~", fkey(4)},
    {"\x1b[15~", fkey(5)}, {"\x1b[17~", fkey(6)}, {"\x1b[18~", fkey(7)}, {"\x1b[19~", fkey(8)},
    {"\x1b[20~", fkey(9)}, {"\x1b[21~", fkey(10)}, {"\x1b[23~", fkey(11)}, {"\x1b[24~", fkey(12)},
    {"\x1b[[A", fkey(1)}, {"\x1b[[B", fkey(2)}, {"\x1b[[C", fkey(3)}, {"\x1b[[D", fkey(4)},
    {"\x1b[[E", fkey(5)},
    // F keys with Shift, Ctrl, Alt
    {"\x1b[1;2P", fkey(1, shift)}, {"\x1b[1;5Q", fkey(2, ctrl)}, {"\x1b[1;3R", fkey(3, altm)},
    {"\x1b[1;6S", fkey(4, shift | ctrl)}, {"\x1b[15;5~", fkey(5, ctrl)}, {"\x1b[17;2~", fkey(6, shift)},
    {"\x1b[21;3~", fkey(10, altm)}, {"\x1b[24;5~", fkey(12, ctrl)},
    {"\x1bO2P", fkey(1, shift)}, {"\x1bO5S", fkey(4, ctrl)},                   // older xterm
    {"\x1bO1;5D", key(key_name::left, 0, ctrl)}, {"\x1bO1;2P", fkey(1, shift)},  // SS3 as CSI 1;m x
    {"\x1bO1;5~", key(key_name::unknown)}, {"\x1bO?5D", key(key_name::unknown)},
    {"\x1b[11^", fkey(1, ctrl)}, {"\x1b[24$", fkey(12, shift)},                // rxvt
    // F13..F20: shifted F3..F10
    {"\x1b[25~", fkey(3, shift)}, {"\x1b[26~", fkey(4, shift)}, {"\x1b[28~", fkey(5, shift)},
    {"\x1b[29~", fkey(6, shift)}, {"\x1b[31~", fkey(7, shift)}, {"\x1b[32~", fkey(8, shift)},
    {"\x1b[33~", fkey(9, shift)}, {"\x1b[34~", fkey(10, shift)},
    // Shift+Tab, Ctrl+Enter
    {"\x1b[Z", key(key_name::shift_tab)}, {"\x1b[1;2Z", key(key_name::shift_tab, 0, shift)},
    {"\x1b[27;5;13~", key(key_name::ctrl_enter)}, {"\x1b[13;5u", key(key_name::ctrl_enter)},
    // ... and the same forms without Ctrl, or for another key
    {"\x1b[27;2;13~", control(13)}, {"\x1b[27;5;9~", key(key_name::unknown)},
    {"\x1b[13;2u", key(key_name::unknown)},
    // the keypad in application mode: Enter, 5, and the keys that type a character
    {"\x1bOM", control(13)}, {"\x1bOE", key(key_name::unknown)},
    {"\x1bOj", character("*")}, {"\x1bOk", character("+")}, {"\x1bOm", character("-")},
    {"\x1bOo", character("/")}, {"\x1bOp", character("0")}, {"\x1bOq", character("1")},
    {"\x1bOr", character("2")}, {"\x1bOs", character("3")}, {"\x1bOt", character("4")},
    {"\x1bOu", character("5")}, {"\x1bOv", character("6")}, {"\x1bOw", character("7")},
    {"\x1bOx", character("8")}, {"\x1bOy", character("9")},
    // Alt with a key: Esc, then the key
    {"\x1b" "a", alt('a')}, {"\x1bX", alt('X')}, {"\x1b" "7", alt('7')}, {"\x1b-", alt('-')},
    {"\x1b=", alt('=')}, {"\x1b,", alt(',')},
    // ... the whole key: a UTF-8 character, or a sequence of its own (rxvt's Alt with arrows, F keys)
    {"\x1b\xc3\xa9", alt(0xc3)}, {"\x1b\x1b[A", key(key_name::up, 0, altm)},
    {"\x1b\x1b[11~", fkey(1, altm)},
    // control keys; Backspace as 127 or 8; Ctrl+2 as 0
    {"\x7f", control(8)}, {"\x08", control(8)}, {std::string(1, '\0'), control(0)},
    {"\x01", control(1)}, {"\x03", control(3)}, {"\x09", control(9)}, {"\x0a", control(10)},
    {"\x0d", control(13)}, {"\x1c", control(28)}, {"\x1d", control(29)}, {"\x1f", control(31)},
    // characters: ASCII, whole UTF-8 characters, bytes that begin none
    {"A", character("A")}, {" ", character(" ")}, {"~", character("~")},
    {"\xc3\xa9", character("\xc3\xa9")}, {"\xe2\x82\xac", character("\xe2\x82\xac")},
    {"\xf0\x9f\x98\x80", character("\xf0\x9f\x98\x80")},
    {"\x80", character("\x80")}, {"\xff", character("\xff")},
    // sequences that name no key, read to their end
    {"\x1b[200~", key(key_name::unknown)}, {"\x1b[?1;2c", key(key_name::unknown)},
    {"\x1b[2 q", key(key_name::unknown)}, {"\x1b[99~", key(key_name::unknown)},
    {"\x1b[$A", key(key_name::unknown)},  // rxvt's '$' ends only its n $ form: here an intermediate byte
    {"\x1b[E", key(key_name::unknown)}, {"\x1b[1;5E", key(key_name::unknown)},
    // ... and those whose parameters run longer than any key's, whatever the parameters say
    {"\x1b[" + std::string(70, '0') + "1~", key(key_name::unknown)},
    {"\x1b[" + std::string(70, '0') + "3$~", key(key_name::unknown)},  // '$' not rxvt's end there
    {"\x1bO" + std::string(70, '0') + "5P", key(key_name::unknown)},
    {"\x1b\x1b[" + std::string(70, '0') + "1~", key(key_name::unknown, 0, altm)},
    // ... from one byte past the longest run a key may have, 64 parameter bytes; at 64 still a key
    {"\x1b[" + std::string(61, '0') + "1;5A", key(key_name::up, 0, ctrl)},
    {"\x1b[" + std::string(62, '0') + "1;5A", key(key_name::unknown)},
    {"\x1bO" + std::string(63, '0') + "5P", fkey(1, ctrl)},
    {"\x1bO" + std::string(64, '0') + "5P", key(key_name::unknown)},
};

class KeyDecoder : public ::testing::TestWithParam<key_case> {};

TEST_P(KeyDecoder, WholeSequenceIsOneKey) {
  const key_case& c = GetParam();
  for (bool settled : {false, true}) {
    const decoded d = decode_key(c.bytes, settled);
    ASSERT_EQ(d.status, decode_status::complete) << "settled " << settled;
    EXPECT_EQ(d.used, c.bytes.size()) << "settled " << settled;
    EXPECT_TRUE(same_key(d.key, c.expected)) << describe(d.key) << " (settled " << settled << ")";
  }
}

TEST_P(KeyDecoder, TakesNoByteOfTheNextKey) {
  const key_case& c = GetParam();
  for (const std::string next : {"A", "\x1b", "\x1b[A", "\xc3\xa9"}) {
    const decoded d = decode_key(c.bytes + next, false);
    ASSERT_EQ(d.status, decode_status::complete);
    EXPECT_EQ(d.used, c.bytes.size()) << "followed by " << show_bytes(next);
    EXPECT_TRUE(same_key(d.key, c.expected)) << describe(d.key) << " followed by " << show_bytes(next);
  }
}

// Bytes of a key arrive one by one: until the sequence is whole, the decoder must wait for more.
TEST_P(KeyDecoder, EveryShorterStartWaitsForMore) {
  const key_case& c = GetParam();
  for (std::size_t n = 1; n < c.bytes.size(); ++n) {
    const decoded d = decode_key(c.bytes.substr(0, n), false);
    EXPECT_EQ(d.status, decode_status::partial) << show_bytes(c.bytes.substr(0, n));
  }
}

// Test names from the bytes: letters and digits as they are, every other byte as its hex code, and
// a run of more than three of the same byte once with its count (a long parameter's seventy zeros).
std::string case_name(const ::testing::TestParamInfo<key_case>& param) {
  static const char digits[] = "0123456789ABCDEF";
  const std::string& bytes = param.param.bytes;
  std::string name;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    if (!name.empty()) name += '_';
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      name += bytes[i];
    } else {
      name += 'x';
      name += digits[b >> 4];
      name += digits[b & 15];
    }
    if (run > 3) {
      name += "_repeated" + std::to_string(run);
      i += run;
    } else {
      ++i;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeyDecoder, ::testing::ValuesIn(key_cases), case_name);

TEST(KeyDecoderTiming, LoneEscWaitsThenIsEsc) {
  const decoded waiting = decode_key("\x1b", false);
  EXPECT_EQ(waiting.status, decode_status::partial);
  const decoded settled = decode_key("\x1b", true);
  ASSERT_EQ(settled.status, decode_status::complete);
  EXPECT_EQ(settled.used, 1u);
  EXPECT_TRUE(same_key(settled.key, control(27))) << describe(settled.key);
}

// A sequence's start that stays alone is Alt with its second byte, not a key swallowed.
TEST(KeyDecoderTiming, SettledSequenceStartIsAltWithThatKey) {
  for (const char* bytes : {"\x1b[", "\x1bO"}) {
    const decoded d = decode_key(bytes, true);
    ASSERT_EQ(d.status, decode_status::complete) << show_bytes(bytes);
    EXPECT_EQ(d.used, 2u) << show_bytes(bytes);
    EXPECT_TRUE(same_key(d.key, alt(bytes[1]))) << show_bytes(bytes) << ": " << describe(d.key);
  }
}

// A character cut short, or bytes that begin no valid character, are one byte each: they never
// swallow the key after them.
TEST(KeyDecoderTiming, BrokenCharacterIsItsFirstByte) {
  struct broken {
    std::string bytes;
    bool settled;
  };
  const std::vector<broken> cases = {
      {"\xc3", true}, {"\xe2\x82", true}, {"\xf0\x9f\x98", true},
      {"\xc3" "A", false}, {"\xe2\x82" "A", false}, {"\xc3\x1b[A", false},
      {"\xc0\xaf", false}, {"\xe0\x80\x80", false}, {"\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    const decoded d = decode_key(c.bytes, c.settled);
    ASSERT_EQ(d.status, decode_status::complete) << show_bytes(c.bytes);
    EXPECT_EQ(d.used, 1u) << show_bytes(c.bytes);
    EXPECT_TRUE(same_key(d.key, character(c.bytes.substr(0, 1)))) << show_bytes(c.bytes) << ": "
                                                                   << describe(d.key);
  }
}

// A stream as a terminal sends it: each key in turn, the unknown one skipped whole.
TEST(KeyDecoderTiming, StreamOfKeys) {
  std::string stream = "a\x1b[200~\xc3\xa9\x1b[1;5D\x1bOD\x7f\x1b[27;5;13~\r";
  const std::vector<key_event> expected = {
      character("a"), key(key_name::unknown), character("\xc3\xa9"), key(key_name::left, 0, ctrl),
      key(key_name::left), control(8), key(key_name::ctrl_enter), control(13)};
  for (const key_event& want : expected) {
    ASSERT_FALSE(stream.empty());
    const decoded d = decode_key(stream, false);
    ASSERT_EQ(d.status, decode_status::complete) << show_bytes(stream);
    EXPECT_TRUE(same_key(d.key, want)) << describe(d.key) << " for " << show_bytes(stream);
    ASSERT_GT(d.used, 0u);
    stream.erase(0, d.used);
  }
  EXPECT_TRUE(stream.empty()) << show_bytes(stream);
}

// Keys from a stream, all bytes waiting at once (a paste).
std::vector<key_event> decoded_at_once(const std::string& bytes) {
  std::vector<key_event> keys;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    decoded d = decode_key(rest, false);
    if (d.status == decode_status::partial) d = decode_key(rest, true);
    if (d.status != decode_status::complete || d.used == 0 || d.used > rest.size()) {
      ADD_FAILURE() << "no key at " << show_bytes(std::string(rest.substr(0, 20)));
      break;
    }
    keys.push_back(d.key);
    rest.remove_prefix(d.used);
  }
  return keys;
}

// Keys from a stream as the prompt's reader takes them: one byte more while the key is partial,
// what it keeps of a partial key shortened first, settled when no byte is left. `kept` is the most
// it kept.
std::vector<key_event> read_byte_by_byte(const std::string& bytes, std::size_t& kept) {
  std::vector<key_event> keys;
  std::string pending;
  std::size_t next = 0;
  kept = 0;
  while (next < bytes.size() || !pending.empty()) {
    if (pending.empty()) pending += bytes[next++];
    decoded d = decode_key(pending, false);
    if (d.status == decode_status::partial) {
      if (next < bytes.size()) {
        morv::host::shorten_partial(pending);
        pending += bytes[next++];
        kept = std::max(kept, pending.size());
        continue;
      }
      d = decode_key(pending, true);
    }
    keys.push_back(d.key);
    pending.erase(0, d.used);
  }
  return keys;
}

std::string describe(const std::vector<key_event>& keys) {
  std::string s;
  for (const key_event& k : keys) s += "[" + describe(k) + "] ";
  return s;
}

bool same_keys(const std::vector<key_event>& a, const std::vector<key_event>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_key(a[i], b[i])) return false;
  return true;
}

// Alt goes with one key: an Esc after an Esc is Alt+Esc unless a sequence begins with it.
TEST(KeyDecoderStreams, EscBeforeEscIsAltWithEsc) {
  struct stream_case {
    std::string bytes;
    std::vector<key_event> keys;
  };
  const key_event alt_esc = alt(27), up = key(key_name::up);
  const std::vector<stream_case> cases = {
      {"\x1b\x1b", {alt_esc}},
      {"\x1b\x1b\x1b", {alt_esc, control(27)}},
      {"\x1b\x1b\x1b\x1b", {alt_esc, alt_esc}},
      {"\x1b\x1b" "a", {alt_esc, character("a")}},
      {"\x1b\x1b\xc3\xa9", {alt_esc, character("\xc3\xa9")}},
      {"\x1b\x1b\x1b[A", {alt_esc, up}},
      {"\x1b\x1b\x1b\x1b[A", {alt_esc, key(key_name::up, 0, altm)}},
      {"\x1b\x1b[A" "\x1b\x1b", {key(key_name::up, 0, altm), alt_esc}},
      {"\x1b\x1b" "O", {key(key_name::alt, 'O', altm)}},  // settled: the sequence never came
  };
  for (const auto& c : cases) {
    std::size_t kept = 0;
    const std::vector<key_event> pasted = decoded_at_once(c.bytes), typed = read_byte_by_byte(c.bytes, kept);
    EXPECT_TRUE(same_keys(pasted, c.keys)) << show_bytes(c.bytes) << ": " << describe(pasted);
    EXPECT_TRUE(same_keys(typed, c.keys)) << show_bytes(c.bytes) << " byte by byte: " << describe(typed);
  }
  // A third Esc cannot begin a sequence of the second: Alt+Esc is whole without waiting.
  const decoded d = decode_key("\x1b\x1b\x1b", false);
  ASSERT_EQ(d.status, decode_status::complete);
  EXPECT_EQ(d.used, 2u);
  EXPECT_EQ(decode_key("\x1b\x1b", false).status, decode_status::partial);  // ESC ESC [ A may follow
}

// A byte that cannot go on a sequence is the start of the next key. Right after ESC [ or ESC O,
// those two bytes are Alt with their second, as any Alt key is; after parameters, the sequence was
// broken off there and what came is one unknown key. Either way the byte is not swallowed.
TEST(KeyDecoderStreams, ByteThatCannotGoOnASequenceBeginsTheNextKey) {
  struct stream_case {
    std::string bytes;
    std::vector<key_event> keys;
  };
  const key_event alt_o = alt('O'), alt_csi = alt('['), left = key(key_name::left), up = key(key_name::up);
  const key_event unknown = key(key_name::unknown);
  const std::vector<stream_case> cases = {
      {"\x1bO\x1b[D", {alt_o, left}},
      {"\x1bO\x1bOA", {alt_o, up}},
      {"\x1bO\xc3\xa9", {alt_o, character("\xc3\xa9")}},
      {"\x1bO\x7f", {alt_o, control(8)}},
      {"\x1bO\r", {alt_o, control(13)}},
      {"\x1bO a", {alt_o, character(" "), character("a")}},
      {"\x1b[\x1b[D", {alt_csi, left}},
      {"\x1b[\xc3\xa9", {alt_csi, character("\xc3\xa9")}},
      {"\x1b[\x7f", {alt_csi, control(8)}},
      {"\x1bO1;\x1b[D", {unknown, left}},
      {"\x1bO5\x7f", {unknown, control(8)}},
      {"\x1b[1;\x1bOA", {unknown, up}},
      {"\x1b[2 \xc3\xa9", {unknown, character("\xc3\xa9")}},
      {"\x1b[[\x1b[D", {unknown, left}},  // ESC [ [ ends there, a CSI of its own
      {"\x1b\x1bO\x1b[D", {key(key_name::alt, 'O', altm), left}},
      // past the longest run a key may have, read by the prompt's reader with what it keeps shortened
      {"\x1b[" + std::string(70, '1') + " 2A", {unknown, character("2"), character("A")}},
      {"\x1b[" + std::string(71, '1') + " 2A", {unknown, character("2"), character("A")}},
      {"\x1b[" + std::string(70, '1') + "$2A", {unknown, character("2"), character("A")}},
  };
  for (const auto& c : cases) {
    std::size_t kept = 0;
    const std::vector<key_event> pasted = decoded_at_once(c.bytes), typed = read_byte_by_byte(c.bytes, kept);
    EXPECT_TRUE(same_keys(pasted, c.keys)) << show_bytes(c.bytes) << ": " << describe(pasted);
    EXPECT_TRUE(same_keys(typed, c.keys)) << show_bytes(c.bytes) << " byte by byte: " << describe(typed);
  }
}

// Runs far longer than any key, as a paste may bring: decoded in one pass each, without nesting,
// and read byte by byte keeping only a few dozen bytes.
TEST(KeyDecoderLimits, LongRunsAreReadWhole) {
  const std::string escs(30000, '\x1b');
  std::size_t kept = 0;
  const std::vector<key_event> pasted = decoded_at_once(escs), typed = read_byte_by_byte(escs, kept);
  ASSERT_EQ(pasted.size(), 15000u);
  for (const key_event& k : pasted) ASSERT_TRUE(same_key(k, alt(27))) << describe(k);
  EXPECT_TRUE(same_keys(typed, pasted));
  EXPECT_LE(kept, 3u);
  const std::vector<key_event> odd = decoded_at_once(escs + "\x1b");  // the last Esc alone
  ASSERT_EQ(odd.size(), 15001u);
  EXPECT_TRUE(same_key(odd.back(), control(27))) << describe(odd.back());

  struct run_case {
    std::string bytes;
    key_event key;
  };
  const std::vector<run_case> cases = {
      {"\x1b[" + std::string(100000, '1') + "~", key(key_name::unknown)},
      {"\x1b[" + std::string(50000, '1') + std::string(50000, ' ') + "q", key(key_name::unknown)},
      {"\x1bO" + std::string(100000, '5') + "P", key(key_name::unknown)},
      {"\x1b\x1b[" + std::string(100000, ';') + "A", key(key_name::unknown, 0, altm)},
      // rxvt's '$' ends a sequence only right after its parameters, not after the blanks here
      {"\x1b\x1b[" + std::string(64, '1') + std::string(50, ' ') + "$ q", key(key_name::unknown, 0, altm)},
  };
  for (const auto& c : cases) {
    const std::vector<key_event> want = {c.key, character("A")};
    const std::string bytes = c.bytes + "A";
    const std::string start = show_bytes(c.bytes.substr(0, 4));
    const std::vector<key_event> at_once = decoded_at_once(bytes);
    const std::vector<key_event> byte_by_byte = read_byte_by_byte(bytes, kept);
    EXPECT_TRUE(same_keys(at_once, want)) << start << ": " << describe(at_once);
    EXPECT_TRUE(same_keys(byte_by_byte, want)) << start << " byte by byte: " << describe(byte_by_byte);
    EXPECT_LE(kept, 100u) << start;
  }
}

// Parameters too long for any key are read to their end without overflowing.
TEST(KeyDecoderLimits, HugeParameterIsAnUnknownKey) {
  const std::string bytes = "\x1b[99999999999999999999;5~";
  const decoded d = decode_key(bytes, false);
  ASSERT_EQ(d.status, decode_status::complete);
  EXPECT_EQ(d.used, bytes.size());
  EXPECT_EQ(d.key.name, key_name::unknown) << describe(d.key);
}

// Redirected input has no escape sequences: every byte is the key of its own code.
TEST(RedirectedKeys, EveryByteIsTheKeyOfItsCode) {
  const std::vector<key_case> cases = {
      {"\x1b", control(27)}, {"\x08", control(8)}, {"\x09", control(9)}, {"\x0d", control(13)},
      {"\x0a", control(10)}, {"\x03", control(3)}, {std::string(1, '\0'), control(0)},
      {"\x7f", character("\x7f")}, {"A", character("A")}, {" ", character(" ")},
      {"\xc3", character("\xc3")}, {"\xff", character("\xff")},
  };
  for (const auto& c : cases) {
    const key_event k = key_of_byte(static_cast<unsigned char>(c.bytes[0]));
    EXPECT_TRUE(same_key(k, c.expected)) << show_bytes(c.bytes) << ": " << describe(k);
  }
}

}  // namespace
