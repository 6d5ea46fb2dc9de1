// The answer line of the prompt, driven one key at a time: its text, cursor index, mode and beep.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv/editor.h"
#include "morv/host/keys.h"
#include "support.h"

using morv::answer_line;
using morv::edit;
using morv::edit_outcome;
using morv::text;
using morv::type_characters;
using morv::host::key_event;
using morv::host::key_name;

namespace {

// Modifiers are bits that can be joined, as in ctrl | shift; 0 is a key pressed without any. The
// editor must tell Left, Shift+Left and Ctrl+Left apart by this field alone, since the key name is
// the same.
constexpr std::uint8_t shift = morv::host::shift;
constexpr std::uint8_t ctrl = morv::host::ctrl;
constexpr std::uint8_t alt_mod = morv::host::alt_mod;

// The character is carried as its bytes, so one event can hold several: ch("\xc3\xa9") is one key
// press of 2 bytes.
key_event ch(const std::string& chars) { return {key_name::character, 0, 0, chars}; }
// Ctrl is told by the name and the code here, and the modifiers stay 0. A letter's code is its
// place in the alphabet: ctl(2) is Ctrl+B and ctl(11) is Ctrl+K.
key_event ctl(int code) { return {key_name::control, code, 0, {}}; }
// Ctrl+Left built here and its twin ctl(2) are quite different events, which is why the tables
// list both.
key_event named(key_name name, std::uint8_t modifiers = 0) { return {name, 0, modifiers, {}}; }
key_event fn(int n, std::uint8_t modifiers = 0) { return {key_name::function, n, modifiers, {}}; }
key_event alt(int c) { return {key_name::alt, c, 0, {}}; }

// Enter, Esc, Backspace and Tab arrive as plain control codes. These constants are copied into
// key_cases when it is built, and objects in one file are built from top to bottom, so they have
// to stay above that table.
const key_event enter = ctl(13), esc = ctl(27), backspace = ctl(8), tab = ctl(9);
const key_event left = named(key_name::left), right = named(key_name::right);
const key_event home = named(key_name::home), end = named(key_name::end);
const key_event ins = named(key_name::insert), del = named(key_name::del);
const key_event ctrl_left = named(key_name::left, ctrl), ctrl_right = named(key_name::right, ctrl);
const key_event ctrl_end = named(key_name::end, ctrl);

// The index counts bytes, not characters, and is taken as given without a check against the
// length. The tests use that to put the cursor between bytes that form no whole character.
answer_line line_of(const std::string& chars, std::size_t index, bool insert = false) {
  answer_line line;
  line.chars = text(chars.data(), chars.size());
  line.index = index;
  line.insert = insert;
  return line;
}

// Copies by length, so control bytes and broken UTF-8 come through unchanged for the comparison.
std::string str(const text& t) { return std::string(t.data(), t.size()); }

// What a run of keys leaves behind: the final line, how many of the keys beeped, and whether any
// of them ended or broke the answer.
struct pressed {
  answer_line line;
  int beeps = 0;
  bool done = false;
  bool broken = false;
};

// The line is taken by value, so a table row can be pressed again from the same start. The run
// goes on after a key that reports done or broken; the flags stay set once they have been seen.
pressed press(answer_line line, const std::vector<key_event>& keys) {
  pressed p;
  for (const key_event& k : keys) {
    const edit_outcome o = edit(line, k);
    // A beep adds 1, so a test can tell a single refusal from several in the same run.
    p.beeps += o.beep;
    p.done = p.done || o.done;
    p.broken = p.broken || o.broken;
  }
  p.line = std::move(line);
  return p;
}

// --- The table of editing keys ----------------------------------------------------------------

struct key_case {
  // Serves as the test's name as well as its message, so two rows need texts that still differ
  // once name_of_case has changed them.
  const char* what;
  answer_line before;
  std::vector<key_event> keys;  // each alone does the same (a key and its Ctrl twin)
  // From here on the fields are what is expected after the key; the state it starts from is in
  // before.
  std::string chars;
  std::size_t index;
  bool insert;
  bool beep;
  // The last two fields default to false, so a row names them only when the key ends or breaks the
  // answer. Enter gives done; Ctrl+C has to spell out done = false to reach broken.
  bool done = false;
  bool broken = false;
};

// "ABC DEF" with the cursor on the E, in overwrite mode.
answer_line mid(bool insert = false) { return line_of("ABC DEF", 5, insert); }

// The booleans at the end of a row are insert, beep, done and broken, in that order. Tab fills up
// to the next multiple of 8: from index 5 it writes 3 blanks, from index 8 it writes 8. In
// overwrite mode those 3 blanks replace F, G and H of "ABCDEFGHIJ"; in insert mode they push the
// rest to the right. Most rows start in overwrite mode, where a key that ends insert mode looks
// the same as one that leaves the mode alone; WhichKeysEndInsertMode tells them apart.
const std::vector<key_case> key_cases = {
    {"Ins switches to insert mode", mid(), {ins, ctl(18)}, "ABC DEF", 5, true, false},
    {"Ins switches back to overwrite mode", mid(true), {ins, ctl(18)}, "ABC DEF", 5, false, false},
    {"Left moves one character left", mid(), {left, ctl(29)}, "ABC DEF", 4, false, false},
    {"Left at the start does nothing", line_of("ABC", 0), {left, ctl(29)}, "ABC", 0, false, false},
    {"Right moves one character right", mid(), {right, ctl(28)}, "ABC DEF", 6, false, false},
    {"Right at the end adds a blank", line_of("AB", 2), {right, ctl(28)}, "AB ", 3, false, false},
    {"Ctrl+Left goes to the start of the word", mid(), {ctrl_left, ctl(2)}, "ABC DEF", 4, false, false},
    {"Ctrl+Left from a word start goes to the word before", line_of("ABC DEF", 4), {ctrl_left, ctl(2)},
     "ABC DEF", 0, false, false},
    {"Ctrl+Left with no word before goes to the start", line_of("  ABC", 2), {ctrl_left, ctl(2)}, "  ABC", 0,
     false, false},
    {"Ctrl+Right goes to the next word", line_of("ABC DEF", 1), {ctrl_right, ctl(6)}, "ABC DEF", 4, false,
     false},
    {"Ctrl+Right in the last word goes to the end", mid(), {ctrl_right, ctl(6)}, "ABC DEF", 7, false, false},
    {"Home goes to the start", mid(), {home, ctl(11)}, "ABC DEF", 0, false, false},
    {"End goes to the end", line_of("ABC DEF", 2), {end, ctl(14)}, "ABC DEF", 7, false, false},
    {"Backspace removes the character left of the cursor", mid(), {backspace}, "ABC EF", 4, false, false},
    {"Backspace at the start removes the character at the cursor", line_of("ABC", 0), {backspace}, "BC", 0,
     false, false},
    {"Backspace on an empty line does nothing", line_of("", 0), {backspace}, "", 0, false, false},
    {"Del removes the character at the cursor", mid(), {del}, "ABC DF", 5, false, false},
    {"Del at the end does nothing", line_of("AB", 2), {del}, "AB", 2, false, false},
    {"Ctrl+End removes everything from the cursor on", mid(), {ctrl_end, ctl(5)}, "ABC D", 5, false, false},
    {"Esc removes the whole line", mid(), {esc, ctl(21)}, "", 0, false, false},
    {"Tab at index 5 adds 3 blanks", line_of("ABCDE", 5), {tab}, "ABCDE   ", 8, false, false},
    {"Tab at index 8 adds 8 blanks", line_of("ABCDEFGH", 8), {tab}, "ABCDEFGH        ", 16, false, false},
    {"Tab in overwrite mode writes its blanks over the line", line_of("ABCDEFGHIJ", 5), {tab}, "ABCDE   IJ",
     8, false, false},
    {"Tab in insert mode puts its blanks before the cursor", line_of("ABCDEFGH", 5, true), {tab},
     "ABCDE   FGH", 8, true, false},
    {"A character key in overwrite mode replaces", mid(), {ch("x")}, "ABC DxF", 6, false, false},
    {"A character key in insert mode is put before", mid(true), {ch("x")}, "ABC DxEF", 6, true, false},
    {"A character key at the end is added", line_of("AB", 2), {ch("C")}, "ABC", 3, false, false},
    {"Enter ends the answer", mid(), {enter}, "ABC DEF", 5, false, false, true},
    {"Ctrl+C breaks", mid(), {ctl(3)}, "ABC DEF", 5, false, false, false, true},
    {"Keys that do nothing", mid(),
     {ctl(10), named(key_name::ctrl_enter), ctl(20), fn(1), fn(5), fn(10), fn(12), named(key_name::unknown),
      alt('['), alt(','), alt('@'), alt('`'), alt('{'), alt('/'), alt(':'),
      // keys with modifiers that no row names
      named(key_name::up, ctrl), named(key_name::insert, ctrl), named(key_name::del, ctrl),
      named(key_name::left, shift), named(key_name::right, alt_mod), named(key_name::home, shift),
      named(key_name::left, ctrl | shift), named(key_name::page_up, shift)},
     "ABC DEF", 5, false, false},
    {"Refused keys beep", mid(),
     {named(key_name::up), named(key_name::down), named(key_name::page_up), named(key_name::page_down),
      named(key_name::home, ctrl), named(key_name::page_up, ctrl), named(key_name::page_down, ctrl),
      named(key_name::shift_tab), named(key_name::shift_tab, shift), ctl(7), ctl(12), ctl(0), ctl(30), ctl(31),
      alt('a'), alt('z'), alt('A'), alt('Z'), alt('0'), alt('9'), alt('-'), alt('='), fn(1, shift), fn(5, ctrl),
      fn(12, alt_mod), fn(3, shift | ctrl)},
     "ABC DEF", 5, false, true},
};

// GoogleTest finds this by the argument's type and uses it to print a row in its reports. Without
// it a row would be shown as raw bytes. It has to stay in the same namespace as key_case to be
// found.
void PrintTo(const key_case& c, std::ostream* os) { *os << c.what; }

class EditingKeys : public ::testing::TestWithParam<key_case> {};

// The keys of a row are alternatives here, not a sequence: each one is pressed alone on a fresh
// copy of the starting line, and all must give the same result.
TEST_P(EditingKeys, EachKeyAndItsTwin) {
  const key_case& c = GetParam();
  for (std::size_t k = 0; k < c.keys.size(); ++k) {
    const pressed p = press(c.before, {c.keys[k]});
    // The test's name tells the row but not which twin failed, so the key's position is added to
    // every failure up to the end of this pass.
    SCOPED_TRACE("key " + std::to_string(k) + " of " + c.what);
    EXPECT_EQ(str(p.line.chars), c.chars);
    EXPECT_EQ(p.line.index, c.index);
    EXPECT_EQ(p.line.insert, c.insert);
    EXPECT_EQ(p.beeps, c.beep ? 1 : 0);
    EXPECT_EQ(p.done, c.done);
    EXPECT_EQ(p.broken, c.broken);
  }
}

// GoogleTest accepts letters, digits and underscores in such a name and refuses duplicates, so the
// free text of the row can't be used as it is.
std::string key_case_name(const ::testing::TestParamInfo<key_case>& info) {
  return morv::test::name_of_case(info.param.what);
}

// Turns each row into a test of its own, so one failing row doesn't hide the others and a single
// row can be run by name.
INSTANTIATE_TEST_SUITE_P(Table, EditingKeys, ::testing::ValuesIn(key_cases), key_case_name);

// Ctrl with these letters types the character of its code.
TEST(EditingKeysTyped, CtrlLettersAreCharacters) {
  // These are the codes from 1 to 26 that key_cases gives no other meaning. Of the rest, 2, 5, 6,
  // 8, 9, 11, 14, 18 and 21 edit, 3 breaks, 13 ends the answer, 10 and 20 do nothing there, and 7
  // and 12 beep. A code given a new job has to leave this list.
  for (int code : {1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26}) {
    const pressed p = press(line_of("AB", 2), {ctl(code)});
    EXPECT_EQ(str(p.line.chars), std::string("AB") + static_cast<char>(code)) << "code " << code;
    EXPECT_EQ(p.line.index, 3u) << "code " << code;
    EXPECT_EQ(p.beeps, 0) << "code " << code;
  }
}

// --- Modes ------------------------------------------------------------------------------------

TEST(EditingModes, WhichKeysEndInsertMode) {
  struct mode_case {
    const char* key;
    key_event k;
    bool still_insert;
  };
  // Ctrl+J changes neither text nor cursor in key_cases, yet it ends insert mode, which shows only
  // from a line that starts in it. Ctrl+T and a refused key leave the mode on. Ins is left out
  // because key_cases covers its switch both ways.
  const std::vector<mode_case> cases = {
      {"Left", left, false}, {"Ctrl+]", ctl(29), false}, {"Right", right, false}, {"Ctrl+\\", ctl(28), false},
      {"Ctrl+Left", ctrl_left, false}, {"Ctrl+B", ctl(2), false}, {"Ctrl+Right", ctrl_right, false},
      {"Ctrl+F", ctl(6), false}, {"Home", home, false}, {"Ctrl+K", ctl(11), false}, {"End", end, false},
      {"Ctrl+N", ctl(14), false}, {"Ctrl+End", ctrl_end, false}, {"Ctrl+E", ctl(5), false},
      {"Esc", esc, false}, {"Ctrl+U", ctl(21), false}, {"Enter", enter, false}, {"Ctrl+J", ctl(10), false},
      {"Ctrl+C", ctl(3), false},
      {"a character", ch("x"), true}, {"Ctrl+A", ctl(1), true}, {"Backspace", backspace, true},
      {"Del", del, true}, {"Tab", tab, true}, {"Ctrl+T", ctl(20), true}, {"F1", fn(1), true},
      {"Up (refused)", named(key_name::up), true},
  };
  for (const auto& c : cases) {
    // Starting in insert mode makes a kept mode differ from the default of a new line.
    const pressed p = press(mid(true), {c.k});
    EXPECT_EQ(p.line.insert, c.still_insert) << c.key;
  }
}

// Left has ended insert mode, so the Y replaces the X.
TEST(EditingModes, LeftEndsInsertSoTheNextCharacterReplaces) {
  // X is inserted and the cursor is at 1, Left takes it to 0, and Y lands on the X. Had Left kept
  // insert mode, the line would be "YX".
  const pressed p = press(line_of("", 0), {ins, ch("X"), left, ch("Y")});
  EXPECT_EQ(str(p.line.chars), "Y");
  EXPECT_EQ(p.line.index, 1u);
  EXPECT_FALSE(p.line.insert);
  EXPECT_EQ(p.beeps, 0);
}

// Right ends insert mode too: the next character replaces.
TEST(EditingModes, RightEndsInsertModeToo) {
  // Right moves from 0 to 1, so X lands on the B. In insert mode the result would be "AXB".
  const pressed p = press(line_of("AB", 0, true), {right, ch("X")});
  EXPECT_EQ(str(p.line.chars), "AX");
  EXPECT_FALSE(p.line.insert);
}

TEST(EditingModes, EveryLineStartsEmptyInOverwriteMode) {
  // Other tests build on this default state, typing straight into a new line without setting its
  // fields.
  const answer_line line;
  EXPECT_EQ(str(line.chars), "");
  EXPECT_EQ(line.index, 0u);
  EXPECT_FALSE(line.insert);
}

// --- Word moves -------------------------------------------------------------------------------

TEST(WordMoves, StopAtTheFirstCharacterOfEachWord) {
  // One key is pressed once for each entry of stops, going on from where the last press left the
  // cursor. A repeated index at the end of the list shows that a press with nowhere left to go
  // stays put.
  struct word_case {
    std::string chars;
    std::size_t from;
    key_event k;
    std::vector<std::size_t> stops;  // the index after each press
  };
  // In "FILE_NAME.BIN" the words start at 0, 5 and 10, because the underscore and the dot separate
  // them. With no further word, Ctrl+Right goes to the end of the line, past trailing blanks, and
  // Ctrl+Left goes to 0 even if a blank stands there. In "A-\xc3\xa9-B" the B is at byte 5, since
  // the character in the middle takes bytes 2 and 3.
  const std::vector<word_case> cases = {
      {"ONE TWO", 7, ctrl_left, {4, 0, 0}},
      {"ONE TWO", 0, ctrl_right, {4, 7, 7}},
      {"ONE TWO", 5, ctrl_left, {4}},
      {"ONE TWO", 5, ctrl_right, {7}},
      // only letters and digits make words
      {"FILE_NAME.BIN", 13, ctrl_left, {10, 5, 0}},
      {"FILE_NAME.BIN", 0, ctrl_right, {5, 10, 13}},
      {"a1, b2", 6, ctl(2), {4, 0}},
      {"ONE   ", 0, ctl(6), {6}},
      {"   ONE", 3, ctl(2), {0}},
      // a UTF-8 character separates words, and is stepped over whole
      {"A-\xc3\xa9-B", 6, ctrl_left, {5, 0}},
      {"A-\xc3\xa9-B", 0, ctrl_right, {5, 6}},
  };
  for (const auto& c : cases) {
    answer_line line = line_of(c.chars, c.from);
    for (std::size_t stop : c.stops) {
      const edit_outcome o = edit(line, c.k);
      EXPECT_EQ(line.index, stop) << c.chars << " from " << c.from;
      EXPECT_FALSE(o.beep);
    }
    // Word moves must leave the text alone. Ctrl+Right at the end adds no blank, unlike plain
    // Right.
    EXPECT_EQ(str(line.chars), c.chars);
  }
}

// --- The 255-byte limit -----------------------------------------------------------------------

std::string full_line() {
  // The letters run through the alphabet so that a shifted or lost byte shows up in a comparison,
  // which a line of one repeated letter would hide. They are all capitals, so a typed 'z' stands
  // out.
  std::string s;
  for (int i = 0; i < 255; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

TEST(LineLimit, TwoHundredFiftyFiveCharactersTakenTheNextBeeps) {
  answer_line line;
  for (int i = 0; i < 255; ++i) {
    const edit_outcome o = edit(line, ch("Q"));
    // Stops at the first refusal, since every later character would fail for the same reason.
    ASSERT_FALSE(o.beep) << "character " << i + 1;
  }
  EXPECT_EQ(line.chars.size(), 255u);
  EXPECT_EQ(line.index, 255u);
  const edit_outcome o = edit(line, ch("Q"));
  EXPECT_TRUE(o.beep);
  EXPECT_EQ(str(line.chars), std::string(255, 'Q'));
  EXPECT_EQ(line.index, 255u);
}

// The limit is on the length after the edit, so a full line still takes keys that replace or
// remove. A refused key leaves both text and cursor as they were.
TEST(LineLimit, FullLineRefusesGrowthButKeepsEditing) {
  const std::string full = full_line();
  // Unlike in key_case, the keys of a row are pressed one after another on the same line, and
  // beeps is their total.
  struct limit_case {
    const char* what;
    answer_line before;
    std::vector<key_event> keys;
    std::string chars;
    std::size_t index;
    int beeps;
  };
  std::string first_replaced = full;
  first_replaced[0] = 'z';
  std::string last_replaced = full;
  last_replaced[254] = 'z';
  std::string tab_over = full;
  // Puts 8 blanks in place of the first 8 characters, which is what Tab writes from index 0; the
  // length stays 255.
  tab_over.replace(0, 8, 8, ' ');
  // A 2-byte character over a 1-byte one would give 255 - 1 + 2 = 256, so it is refused even in
  // overwrite mode. Right beeps at the end because there it would add a blank. Backspace brings
  // the line to 254, and the z fills it again.
  const std::vector<limit_case> cases = {
      {"overwrite replaces the first", line_of(full, 255), {home, ch("z")}, first_replaced, 1, 0},
      {"overwrite replaces the last", line_of(full, 254), {ch("z")}, last_replaced, 255, 0},
      {"a character at the end", line_of(full, 255), {ch("z")}, full, 255, 1},
      {"a Ctrl letter at the end", line_of(full, 255), {ctl(1)}, full, 255, 1},
      {"a character in insert mode", line_of(full, 3, true), {ch("z")}, full, 3, 1},
      {"Right at the end", line_of(full, 255), {right}, full, 255, 1},
      {"Tab at the end", line_of(full, 255), {tab}, full, 255, 1},
      {"Tab in overwrite mode over the line", line_of(full, 0), {tab}, tab_over, 8, 0},
      {"a 2-byte character over a 1-byte one", line_of(full, 0), {ch("\xc3\xa9")}, full, 0, 1},
      {"Backspace makes room again", line_of(full, 255), {backspace, ch("z")},
       full.substr(0, 254) + "z", 255, 0},
  };
  for (const auto& c : cases) {
    const pressed p = press(c.before, c.keys);
    EXPECT_EQ(str(p.line.chars), c.chars) << c.what;
    EXPECT_EQ(p.line.index, c.index) << c.what;
    EXPECT_EQ(p.beeps, c.beeps) << c.what;
  }
}

// Tab's blanks go in whole or not at all.
TEST(LineLimit, TabRefusedWholeWhenItsBlanksDoNotFit) {
  // Index 247 is one short of a multiple of 8, so Tab is a single blank and the line comes to 248.
  const pressed fits = press(line_of(std::string(247, 'A'), 247), {tab});
  EXPECT_EQ(str(fits.line.chars), std::string(247, 'A') + " ");
  EXPECT_EQ(fits.beeps, 0);
  // Each of these would reach exactly 256, one byte too many: 248 + 8, 250 + 6 and 254 + 2.
  // Nothing may be written, not even the blanks that would still fit.
  for (std::size_t n : {248u, 250u, 254u}) {
    const pressed p = press(line_of(std::string(n, 'A'), n), {tab});
    EXPECT_EQ(str(p.line.chars), std::string(n, 'A')) << n;
    EXPECT_EQ(p.line.index, n) << n;
    EXPECT_EQ(p.beeps, 1) << n;
  }
  // In insert mode the blanks all grow the line: 240 + 8 fits, 250 + 6 does not.
  const pressed inserted = press(line_of(std::string(240, 'A'), 0, true), {tab});
  EXPECT_EQ(inserted.line.chars.size(), 248u);
  EXPECT_EQ(inserted.beeps, 0);
  const pressed refused = press(line_of(std::string(250, 'A'), 8, true), {tab});
  EXPECT_EQ(str(refused.line.chars), std::string(250, 'A'));
  EXPECT_EQ(refused.beeps, 1);
}

// Keys that were waiting together (a paste): the group goes in whole, or nothing of it, one beep.
TEST(LineLimit, WaitingGroupRefusedWhole) {
  // The group goes to type_characters in one call, each entry being one character. Pressed one by
  // one, the first keys would be taken and only the later ones refused.
  struct group_case {
    const char* what;
    answer_line before;
    std::vector<text> group;
    std::string chars;
    std::size_t index;
    bool beep;
  };
  const std::vector<text> twenty(20, text("x"));
  const std::vector<text> fifteen(15, text("x"));
  const std::vector<text> sixteen(16, text("x"));
  const std::vector<text> wide = {text("\xc3\xa9"), text("\xc3\xa9"), text("A")};  // 5 bytes
  const std::string a236(236, 'A'), a235(235, 'A'), a250(250, 'A'), a240(240, 'A');
  // In overwrite mode the bytes after the cursor are used up first. At index 240 of 250, 20
  // characters replace 10 and add 10, which makes 260 and is refused; 15 replace 10 and add 5,
  // which makes 255 and fits. In insert mode every byte adds to the length, so 240 takes 15 more
  // but not 16.
  const std::vector<group_case> cases = {
      {"236 + 20 passes 255", line_of(a236, 236), twenty, a236, 236, true},
      {"235 + 20 is 255", line_of(a235, 235), twenty, a235 + std::string(20, 'x'), 255, false},
      {"overwrite: 10 replaced, 10 added to 250", line_of(a250, 240), twenty, a250, 240, true},
      {"overwrite: 10 replaced, 5 added to 250", line_of(a250, 240), fifteen,
       a250.substr(0, 240) + std::string(15, 'x'), 255, false},
      {"insert: 240 + 16 passes 255", line_of(a240, 0, true), sixteen, a240, 0, true},
      {"insert: 240 + 15 is 255", line_of(a240, 0, true), fifteen, std::string(15, 'x') + a240, 15, false},
      {"bytes of wide characters count: 250 + 5", line_of(a250, 250), wide,
       a250 + "\xc3\xa9\xc3\xa9" "A", 255, false},
      {"bytes of wide characters count: 251 + 5", line_of(a250 + "A", 251), wide, a250 + "A", 251, true},
  };
  for (const auto& c : cases) {
    // The call edits its line in place, so it works on a copy of the row's.
    answer_line line = c.before;
    const edit_outcome o = type_characters(line, c.group);
    EXPECT_EQ(str(line.chars), c.chars) << c.what;
    EXPECT_EQ(line.index, c.index) << c.what;
    EXPECT_EQ(o.beep, c.beep) << c.what;
    EXPECT_FALSE(o.done || o.broken) << c.what;
  }
}

// --- UTF-8 characters ----------------------------------------------------------------------------

TEST(WideCharacters, BytesCountTowardTheLimit) {
  std::string wide;
  for (int i = 0; i < 127; ++i) wide += "\xc3\xa9";  // 254 bytes, 127 characters
  // Another 2-byte character would make 256 bytes, though it would be only the 128th character.
  // The 1-byte A below still fits, at 255.
  const pressed refused = press(line_of(wide, wide.size()), {ch("\xc3\xa9")});
  EXPECT_EQ(str(refused.line.chars), wide);
  EXPECT_EQ(refused.beeps, 1);
  const pressed taken = press(line_of(wide, wide.size()), {ch("A")});
  EXPECT_EQ(str(taken.line.chars), wide + "A");
  EXPECT_EQ(taken.beeps, 0);
  EXPECT_EQ(morv::character_count(taken.line.chars), 128u);
  // A wider character over a narrower one grows the line: 254 + 3 - 2 = 255 fits.
  const pressed euro = press(line_of(wide, 0), {ch("\xe2\x82\xac")});
  // The 3-byte character replaces the first 2-byte one, so the rest of the old line begins at byte
  // 2. The cursor lands at byte 3, right after it.
  EXPECT_EQ(str(euro.line.chars), "\xe2\x82\xac" + wide.substr(2));
  EXPECT_EQ(euro.line.index, 3u);
  EXPECT_EQ(euro.beeps, 0);
}

// The indexes are in bytes, but every step, removal and replacement covers a whole character.
TEST(WideCharacters, EditedAsOneCharacterEach) {
  const std::string e = "\xc3\xa9";  // é
  struct wide_case {
    const char* what;
    answer_line before;
    std::vector<key_event> keys;
    std::string chars;
    std::size_t index;
  };
  // The row typed whole ends at index 2 + 4 + 1 = 7. Tab works in characters: byte index 4 is
  // character 2, so 6 blanks lead to column 8 and byte index 10. Counted in bytes it would have
  // written 4.
  const std::vector<wide_case> cases = {
      {"typed whole", line_of("", 0), {ch(e), ch("\xf0\x9f\x98\x80"), ch("A")}, e + "\xf0\x9f\x98\x80" "A", 7},
      {"Left steps over it", line_of("A" + e, 3), {left}, "A" + e, 1},
      {"Right steps over it", line_of("A" + e + "B", 1), {right}, "A" + e + "B", 3},
      {"Backspace removes it whole", line_of("A" + e, 3), {backspace}, "A", 1},
      {"Backspace at the start removes it whole", line_of(e + "A", 0), {backspace}, "A", 0},
      {"Del removes it whole", line_of("A" + e + "B", 1), {del}, "AB", 1},
      {"overwritten by a 1-byte character", line_of(e + "B", 0), {ch("A")}, "AB", 1},
      {"a 1-byte character overwritten by it", line_of("AB", 0), {ch(e)}, e + "B", 2},
      {"inserted before it", line_of(e, 0, true), {ch("A")}, "A" + e, 1},
      {"Tab counts characters: 2 characters, 6 blanks", line_of(e + e, 4), {tab}, e + e + "      ", 10},
      {"Ctrl+End cuts at a character", line_of("A" + e + "B", 1), {ctrl_end}, "A", 1},
  };
  for (const auto& c : cases) {
    const pressed p = press(c.before, c.keys);
    EXPECT_EQ(str(p.line.chars), c.chars) << c.what;
    EXPECT_EQ(p.line.index, c.index) << c.what;
    EXPECT_EQ(p.beeps, 0) << c.what;
  }
  answer_line tabbed = line_of(e + e, 4);
  edit(tabbed, tab);
  // The byte index is now 10, but the cursor stands after 2 wide characters and 6 blanks, which is
  // character 8 and a tab stop.
  EXPECT_EQ(morv::character_index(tabbed), 8u);
  // Characters of 2, 3, 4 and 1 bytes: 10 bytes, counted as 4.
  EXPECT_EQ(morv::character_count(text("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "A")), 4u);
}

// Bytes that are no character alone join into one when a byte is typed or removed beside them. The
// line keeps the bytes as typed; the cursor goes after the joined character, never inside it.
TEST(WideCharacters, BytesThatJoinLeaveTheCursorAfterTheirCharacter) {
  // Holds the cursor both ways, as a byte index into the line and as a count of characters,
  // because the two part as soon as bytes join.
  struct joined_case {
    const char* what;
    answer_line before;
    std::vector<key_event> keys;
    std::string chars;
    std::size_t index;
    std::size_t cursor;  // the cursor's character index: the cell it is drawn in, less one
  };
  const std::string a9 = "\xa9", c3 = "\xc3", cc = "\x8c\x8c";  // C3 A9 is é, ED 8C 8C is U+D30C
  // In the first row Ctrl+K returns to index 0 and ED replaces the "+". One byte was typed, but it
  // joins the two after it, so the index goes to 3 rather than 1 and the cursor is one character
  // in. In the row with "AB", the x then replaces the A and not a byte of the joined character. In
  // the last row Del joins C3 and A9 into one character, so Tab adds 7 blanks: 9 bytes, 8
  // characters.
  const std::vector<joined_case> cases = {
      {"a lead byte typed over the byte before two continuations", line_of("", 0),
       {ch("+"), ch("\x8c"), ch("\x8c"), ctl(11), ch("\xed")}, "\xed" + cc, 3, 1},
      {"a lead byte inserted before two continuations", line_of(cc, 0, true), {ch("\xed")}, "\xed" + cc, 3,
       1},
      {"a continuation typed between a lead byte and the last", line_of("\xe2" "A" "\xac", 1), {ch("\x82")},
       "\xe2\x82\xac", 3, 1},
      {"the next character typed goes after the joined one", line_of("+" + cc + "AB", 0),
       {ch("\xed"), ch("x")}, "\xed" + cc + "xB", 4, 2},
      {"Del between a lead byte and a continuation", line_of(c3 + "A" + a9 + "B", 1), {del}, c3 + a9 + "B", 2,
       1},
      {"Backspace between a lead byte and a continuation", line_of(c3 + "A" + a9, 2), {backspace}, c3 + a9, 2,
       1},
      {"Tab after the joined character counts it once", line_of(c3 + "A" + a9, 1), {del, tab},
       c3 + a9 + "       ", 9, 8},
  };
  for (const auto& c : cases) {
    const pressed p = press(c.before, c.keys);
    EXPECT_EQ(str(p.line.chars), c.chars) << c.what;
    EXPECT_EQ(p.line.index, c.index) << c.what;
    // Checks that the joined bytes count as one character for the cursor.
    EXPECT_EQ(morv::character_index(p.line), c.cursor) << c.what;
    EXPECT_EQ(p.beeps, 0) << c.what;
  }
  // Waiting keys taken as a group: each goes after the character the one before it joined.
  answer_line line = line_of("+" + cc + "AB", 0);
  // ED replaces the "+" and moves the cursor to 3, x replaces the A and y the B, ending at 5. If
  // the cursor were put right only after the whole group, x would overwrite the first 8C and break
  // the character apart.
  EXPECT_FALSE(type_characters(line, {text("\xed"), text("x"), text("y")}).beep);
  EXPECT_EQ(str(line.chars), "\xed" + cc + "xy");
  EXPECT_EQ(line.index, 5u);
}

}  // namespace
