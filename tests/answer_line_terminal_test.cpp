// The answer line on screens of many sizes, in a real terminal: after every key the rows and the
// cursor are those of the dialogue's screen model, and so is what follows Enter. The cases are
// those where the line once parted from the model: the cursor on the first character of a row
// that the answer goes on to, an answer whose first rows have scrolled off the top, and a text
// area of a single row.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "dialogue_screen.h"
#include "pane.h"
#include "patterns.h"
#include "random_source.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

// The keys of these runs, and what each does to an answer line in overwrite mode.
enum class effect { type, home, end, left, right, backspace, clear };

struct key {
  std::string bytes;
  effect does;
};

void apply(const key& k, std::string& answer, std::size_t& index) {
  switch (k.does) {
    case effect::type:
      if (index < answer.size()) answer[index] = k.bytes[0];
      else if (answer.size() < 255) answer += k.bytes;
      else break;  // refused: the line is full
      ++index;
      break;
    case effect::home: index = 0; break;
    case effect::end: index = answer.size(); break;
    case effect::left: index -= index > 0 ? 1 : 0; break;
    case effect::right:
      if (index == answer.size()) {
        if (answer.size() == 255) break;
        answer += ' ';
      }
      ++index;
      break;
    case effect::backspace:
      if (index > 0) answer.erase(--index, 1);
      else if (!answer.empty()) answer.erase(0, 1);
      break;
    case effect::clear: answer.clear(), index = 0; break;
  }
}

const key home{"\x1b[H", effect::home}, end{"\x1b[F", effect::end}, left{"\x1b[D", effect::left},
    right{"\x1b[C", effect::right}, backspace{"\x7f", effect::backspace}, esc{"\x1b", effect::clear};

// Characters typed one key at a time, and a key pressed n times.
std::vector<key> typed(const std::string& chars) {
  std::vector<key> keys;
  for (char c : chars) keys.push_back({std::string(1, c), effect::type});
  return keys;
}

std::vector<key> times(int n, const key& k) { return std::vector<key>(static_cast<std::size_t>(n), k); }

std::vector<key> joined(std::initializer_list<std::vector<key>> parts) {
  std::vector<key> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// What comes after the last key.
enum class ending {
  none,      // the run is left at the prompt
  report,    // Enter, then an error's report and the key wait
  run_end,   // Enter, then morvhex lists the record file to its end
};

struct answer_case {
  std::string name;
  std::string program;
  int cols, rows;
  std::vector<key> keys;
  ending then = ending::none;
  std::string error = "";  // the report's message
};

using morv::test::operator<<;

const std::string example_records = "08 08 01 00 11 22 33 44 06 06 01 02 55 66 06 06 20 00 AA BB 00";

// The rows as they stand, a report's location masked (the models do not know it), also where it
// wraps from one row to the next.
std::vector<std::string> masked_screen(const std::vector<std::string>& screen, int cols) {
  static const std::regex location("[0-9A-F]{4}:[0-9A-F]{4}");
  const auto width = static_cast<std::size_t>(cols);
  std::string cells;
  for (std::string r : screen) cells += r.append(width - std::min(width, r.size()), ' ');
  cells = std::regex_replace(cells, location, "####:####");
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < cells.size(); i += width) rows.push_back(trimmed(cells.substr(i, width)));
  return rows;
}

std::string shown(const std::vector<std::string>& rows, int cursor_row, int cursor_col) {
  std::string s;
  for (std::size_t i = 0; i < rows.size(); ++i) s += std::to_string(i + 1) + ": [" + rows[i] + "]\n";
  return s + "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_col) + "\n";
}

// Whether the terminal comes to show the model's rows and cursor.
::testing::AssertionResult shows(tmux_terminal& t, const dialogue_screen& model, int cols) {
  const std::vector<std::string> want = model.rows();
  const bool same = eventually([&] {
    const tmux_terminal::view now = t.look();
    return masked_screen(now.rows, cols) == want && now.cursor.row == model.cursor_row() &&
           now.cursor.col == model.cursor_col();
  });
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the model:\n"
                                       << shown(want, model.cursor_row(), model.cursor_col()) << "the terminal:\n"
                                       << dump(t);
}

// The report's row on the screen: its line without the line ends around it.
std::string report(const std::string& message, const std::string& program) {
  const std::string line = report_line(message, program == "morvbin" ? "MORVBIN " : "MORVHEX ");
  return line.substr(2, line.size() - 4);
}

// The keys pressed one at a time, the screen checked after each against the model.
void press(tmux_terminal& t, dialogue_screen& model, int cols, const std::vector<key>& keys) {
  std::string answer;
  std::size_t index = 0;
  model.show(answer, index);
  ASSERT_TRUE(shows(t, model, cols)) << "at the prompt";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    apply(keys[i], answer, index);
    t.send(keys[i].bytes);
    model.show(answer, index);
    ASSERT_TRUE(shows(t, model, cols)) << "after key " << i + 1 << " of " << keys.size() << "; the answer \"" << answer
                                       << "\", the cursor at " << index;
  }
}

class AnswerLine : public ::testing::TestWithParam<answer_case> {};

TEST_P(AnswerLine, RowsAndCursorAfterEveryKeyAreTheModels) {
  const answer_case& c = GetParam();
  scratch_dir dir;
  write_file(dir / "rec.bin", bytes_of_hex(example_records));
  write_file(dir / "empty.bin", "");
  tmux_terminal t(program_path(c.program), dir.path(), c.cols, c.rows);
  dialogue_screen model(c.rows, c.cols);
  ASSERT_NO_FATAL_FAILURE(press(t, model, c.cols, c.keys));
  if (c.then == ending::none) return;
  t.send("\r");
  model.enter();
  if (c.then == ending::report) {
    model.put("\r\n" + report(c.error, c.program) + "\r\n");
    model.put("\r\nHit any key to return to system");
    EXPECT_TRUE(shows(t, model, c.cols)) << "at the key wait";
    t.wait_until_waiting_for_keys(300);
    t.send("k");
    model.put("\r\n");
  } else {
    model.print_line("");
    model.print_line("End of File Reached");
    model.print_line("");
  }
  ASSERT_TRUE(t.wait_for_exit()) << dump(t);
  EXPECT_TRUE(shows(t, model, c.cols)) << "after the run";
}

const std::vector<answer_case> answer_cases = {
    // The 52nd character begins row 9: there the cursor stands, and the echo follows on row 10.
    {"CursorOnTheFirstCharacterOfTheSecondRow", "morvbin", 80, 25,
     joined({typed(letters(60)), {home}, times(51, right)}), ending::report, "Illegal function call"},
    {"CursorOnTheLastCharacterOfTheFirstRow", "morvbin", 80, 25,
     joined({typed(letters(60)), {home}, times(50, right)}), ending::report, "Illegal function call"},
    {"CursorOnTheFirstCharacterOfTheSecondRowAt40Columns", "morvbin", 40, 10,
     joined({typed(letters(60)), {home}, times(11, right)}), ending::report, "Illegal function call"},
    // The prompt fills the rows of a 29-column screen: the answer begins a row of its own.
    {"PromptFillsItsRowThenHome", "morvbin", 29, 12, joined({typed(letters(40)), {home}}), ending::report,
     "Illegal function call"},
    // The answer's first rows scroll off the top: the rows show its end, the cursor stands where its
    // character is, or on the first character shown when its own is gone; a shorter line is blanked
    // where it stood, and Esc leaves every cell of the answer that shows blank.
    {"FirstRowsScrolledOffAt20x5", "morvbin", 20, 5,
     joined({typed(letters(100)), {home}, times(3, right), {end}, times(5, backspace), times(8, left), {esc},
             typed("xy")})},
    {"FullAnswerScrolledOffAt80x4", "morvbin", 80, 4, joined({typed(letters(255)), {home}, {end}})},
    {"FullAnswerAt80x4EnterAfterHome", "morvbin", 80, 4, joined({typed(letters(255)), {home}}), ending::report,
     "Illegal function call"},
    // A text area of one row scrolls by blanking it: nothing of an earlier row stays behind.
    {"OneRowTextAreaToTheEnd", "morvhex", 40, 2, typed("rec.bin"), ending::run_end},
    {"OneRowTextAreaReportAndKeyWait", "morvhex", 40, 2, typed("empty.bin"), ending::report, "Illegal function call"},
    {"TwoRowTextAreaToTheEnd", "morvhex", 80, 3, typed("rec.bin"), ending::run_end},
};

INSTANTIATE_TEST_SUITE_P(Sizes, AnswerLine, ::testing::ValuesIn(answer_cases), case_name<answer_case>);

// Random keys, typing more often than not, so that the line grows to its limit, shrinks and grows
// again while the cursor goes back and forth; on a small screen its start scrolls off the top.
struct random_case {
  std::string name;
  int cols, rows;
  unsigned seed;
};

class AnswerLineRandomKeys : public ::testing::TestWithParam<random_case> {};

TEST_P(AnswerLineRandomKeys, RowsAndCursorAfterEveryKeyAreTheModels) {
  const random_case& c = GetParam();
  random_source random(c.seed);
  const std::vector<key> moves = {home, end, left, right, backspace, esc};
  std::vector<key> keys;
  while (keys.size() < 400) {
    if (random.chance(75)) {
      const auto from = static_cast<std::size_t>(random.below(26)), n = static_cast<std::size_t>(random.between(1, 40));
      for (const key& k : typed(letters(from + n).substr(from))) keys.push_back(k);
    } else {
      const key& k = moves[random.below(random.chance(5) ? moves.size() : moves.size() - 1)];
      keys.insert(keys.end(), static_cast<std::size_t>(random.between(1, 6)), k);
    }
  }
  scratch_dir dir;
  tmux_terminal t(program_path("morvbin"), dir.path(), c.cols, c.rows);
  dialogue_screen model(c.rows, c.cols);
  press(t, model, c.cols, keys);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnswerLineRandomKeys,
                         ::testing::Values(random_case{"At80x25", 80, 25, 1}, random_case{"At40x10", 40, 10, 2},
                                           random_case{"At20x5", 20, 5, 3}, random_case{"At80x4", 80, 4, 4}),
                         case_name<random_case>);

}  // namespace
