// The command line: --help and --version answer on standard output, any other argument is refused
// on standard error. None of them runs the dialogue, touches the terminal or makes a file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::string version = MORV_PROJECT_VERSION;

const std::string morvbin_help =
    "Usage: morvbin [--help | --version]\n"
    "\n"
    "Splits a record file into segment files, one for each run of records whose\n"
    "word addresses follow on without a gap, and lists them in BINFILES.TXT.\n"
    "\n"
    "morvbin takes no other arguments: it asks for the record file's name at its\n"
    "prompt, \"Enter the Source file name ? \". From a script, give the name on\n"
    "standard input; the dialogue and the messages go to standard output:\n"
    "\n"
    "  printf 'rec.bin\\n' | morvbin > morvbin.log\n"
    "\n"
    "The segment files (0100H.BIN for a segment at word address 0100 hex) and\n"
    "BINFILES.TXT are written in the current directory.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual, man morvbin, describes the record file, the answer line's keys,\n"
    "the errors and the exit status.\n";

const std::string morvhex_help =
    "Usage: morvhex [--help | --version]\n"
    "\n"
    "Writes a record file out as a hex listing: one line per record, every byte\n"
    "as two upper-case hex digits.\n"
    "\n"
    "morvhex takes no other arguments: it asks for the record file's name at its\n"
    "prompt, \"Enter the Source file name ? \". From a script, give the name on\n"
    "standard input; the dialogue and the messages go to standard output:\n"
    "\n"
    "  printf 'rec.bin\\n' | morvhex > morvhex.log\n"
    "\n"
    "The listing is named by the first three characters of the typed name and\n"
    "HEX.HEX: rec.bin gives RECHEX.HEX, in the current directory.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual, man morvhex, describes the record file, the answer line's keys,\n"
    "the errors and the exit status.\n";

std::string refusal(const std::string& program, const std::string& shown) {
  return program + ": unknown argument '" + shown + "'; try '" + program + " --help'\n";
}

// Runs a built program with these arguments in `dir`, away from any terminal: standard input from
// /dev/null, standard output and standard error each read back (or standard output on `out_path`).
child_result run_with(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& dir, const char* out_path = nullptr) {
  child_options o;
  o.dir = dir;
  if (out_path != nullptr) o.out_path = out_path;
  return run_executable(program_path(program), arguments, o);
}

struct option_case {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  std::string out, err;
  int exit_code;
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, AnswerOrRefuseAndMakeNoFile) {
  const option_case& c = GetParam();
  scratch_dir dir;
  const child_result r = run_with(c.program, c.arguments, dir.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(paths_in(dir.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(
        option_case{"MorvbinHelp", "morvbin", {"--help"}, morvbin_help, "", 0},
        option_case{"MorvhexHelp", "morvhex", {"--help"}, morvhex_help, "", 0},
        option_case{"MorvbinVersion", "morvbin", {"--version"}, "morvbin " + version + "\n", "", 0},
        option_case{"MorvhexVersion", "morvhex", {"--version"}, "morvhex " + version + "\n", "", 0},
        // The first argument decides, as with other commands.
        option_case{"HelpBeforeAnotherArgument", "morvbin", {"--help", "rec.bin"}, morvbin_help, "", 0},
        option_case{"VersionBeforeHelp", "morvhex", {"--version", "--help"}, "morvhex " + version + "\n", "", 0},
        option_case{"ArgumentBeforeHelp", "morvhex", {"rec.bin", "--help"}, "", refusal("morvhex", "rec.bin"), 2},
        // The record file's name is asked for, never taken from the command line.
        option_case{"RecordFileName", "morvbin", {"rec.bin"}, "", refusal("morvbin", "rec.bin"), 2},
        option_case{"ShortOption", "morvbin", {"-h"}, "", refusal("morvbin", "-h"), 2},
        option_case{"OtherCase", "morvhex", {"--HELP"}, "", refusal("morvhex", "--HELP"), 2},
        option_case{"Abbreviation", "morvbin", {"--vers"}, "", refusal("morvbin", "--vers"), 2},
        option_case{"OptionWithValue", "morvbin", {"--help=all"}, "", refusal("morvbin", "--help=all"), 2},
        option_case{"EndOfOptions", "morvhex", {"--"}, "", refusal("morvhex", "--"), 2},
        option_case{"EmptyArgument", "morvbin", {""}, "", refusal("morvbin", ""), 2},
        // Line ends and escape sequences in the argument are shown, not sent: the refusal stays one
        // line and cannot clear the screen it is shown on.
        option_case{"ControlBytesShownOnOneLine", "morvhex", {"a\nb\x1b[2J\x7f"}, "",
                    refusal("morvhex", "a\\x0Ab\\x1B[2J\\x7F"), 2},
        option_case{"Utf8KeptAsIs", "morvbin", {"r\u00e9c"}, "", refusal("morvbin", "r\u00e9c"), 2}),
    [](const auto& p) { return std::string(p.param.name); });

// An answer that is lost is no answer: a full standard output fails the run.
TEST(Options, AnswerThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    scratch_dir dir;
    const child_result r = run_with("morvbin", {option}, dir.path(), "/dev/full");
    EXPECT_EQ(r.err, "morvbin: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(r.exit_code, 2);
  }
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct terminal_case {
  const char* name;
  const char* program;
  const char* argument;
  std::string shown;  // what the answer or the refusal puts on the screen
  int exit_code;
};

void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.name; }

class OptionsAtATerminal : public ::testing::TestWithParam<terminal_case> {};

// Typed at a terminal, the answer goes below what the screen already showed: no clear, no raw
// mode left behind, no file.
TEST_P(OptionsAtATerminal, KeepTheScreenAndTheTerminal) {
  const terminal_case& c = GetParam();
  scratch_dir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
  tmux_terminal t("printf 'BEFORE\\n'; stty -g > ../before; " + program_path(c.program) + " " + c.argument +
                      "; s=$?; stty -g > ../after; (exit $s)",
                  run);
  ASSERT_TRUE(t.wait_for_exit());
  EXPECT_EQ(t.exit_status(), c.exit_code);

  std::vector<std::string> want = lines_of("BEFORE\n" + c.shown);
  const int end_row = static_cast<int>(want.size()) + 1;
  want.resize(25);
  EXPECT_EQ(t.screen(), want);
  EXPECT_EQ(t.cursor().row, end_row);
  EXPECT_EQ(t.cursor().col, 1);
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  EXPECT_EQ(paths_in(run), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionsAtATerminal,
    ::testing::Values(terminal_case{"MorvbinHelp", "morvbin", "--help", morvbin_help, 0},
                      terminal_case{"MorvhexHelp", "morvhex", "--help", morvhex_help, 0},
                      terminal_case{"Version", "morvbin", "--version", "morvbin " + version + "\n", 0},
                      terminal_case{"UnknownArgument", "morvhex", "-x", refusal("morvhex", "-x"), 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
