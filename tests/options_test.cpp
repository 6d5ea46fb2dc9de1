// The command line: -h/--help and -V/--version answer on standard output, `[-q] [--] [FILE]` runs
// with FILE as the answer, anything else is refused on standard error without touching the
// terminal or a file. The outputs' options (-C, -o) are command_line_test's.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "support.h"
#include "tmux.h"

using namespace morv::test;

namespace {

const std::string version = MORV_PROJECT_VERSION;

const std::string morvbin_help =
    "Usage: morvbin [-q] [-C DIR] [--] [FILE]\n"
    "   or: morvbin -h | --help | -V | --version\n"
    "\n"
    "Splits a record file into segment files, one for each run of records whose\n"
    "word addresses follow on without a gap, and lists them in BINFILES.TXT.\n"
    "\n"
    "Without FILE it asks for the record file's name at its prompt. FILE answers\n"
    "the prompt as if typed there, the dialogue going to standard output as plain\n"
    "text, with nothing read from standard input and no key wait. A FILE that\n"
    "names no file, or an output that cannot be made, is refused before anything\n"
    "is made. Options may come before or after FILE; -- ends them.\n"
    "\n"
    "The segment files (0100H.BIN for a segment at word address 0100 hex) and\n"
    "BINFILES.TXT are written in the current directory, or with FILE in DIR.\n"
    "\n"
    "  -q, --quiet          with FILE: nothing on standard output; a run that fails\n"
    "                       says why in one line on standard error\n"
    "  -C, --directory=DIR  with FILE: the outputs are made in DIR, which must exist\n"
    "\n"
    "Exit status: 0 at the end record, 1 for a damaged record file, 2 for a refused\n"
    "command line, 57 for an unwritable standard output, else the error's number.\n"
    "The manual, man morvbin, has the details.\n";

const std::string morvhex_help =
    "Usage: morvhex [-q] [-C DIR] [-o LISTING] [--] [FILE]\n"
    "   or: morvhex -h | --help | -V | --version\n"
    "\n"
    "Writes a record file out as a hex listing: one line per record, every byte\n"
    "as two upper-case hex digits.\n"
    "\n"
    "Without FILE it asks for the record file's name at its prompt. FILE answers\n"
    "the prompt as if typed there, the dialogue going to standard output as plain\n"
    "text, with nothing read from standard input and no key wait. A FILE that\n"
    "names no file, or an output that cannot be made, is refused before anything\n"
    "is made. Options may come before or after FILE; -- ends them.\n"
    "\n"
    "The listing is named by the first three characters of the typed name and\n"
    "HEX.HEX (rec.bin gives RECHEX.HEX); with FILE by at most three before the\n"
    "first dot of FILE's last part (../src/fw.rec gives FWHEX.HEX), here or in DIR.\n"
    "\n"
    "  -q, --quiet          with FILE: nothing on standard output; a run that fails\n"
    "                       says why in one line on standard error\n"
    "  -C, --directory=DIR  with FILE: the listing, unless -o names it, goes in DIR\n"
    "  -o, --output=LISTING with FILE: the listing is LISTING; - for standard output\n"
    "\n"
    "Exit status: 0 at the end record, 2 for a refused command line, 57 for an\n"
    "unwritable standard output, else the error's number; man morvhex has more.\n";

std::string refusal(const std::string& program, const std::string& why) {
  return program + ": " + why + "; try '" + program + " --help'\n";
}

// The record file of the runs, and what the two programs make of it.
const std::string fw_rec = bytes_of_hex("08 08 01 00 11 22 33 44  06 06 20 00 AA BB  00");
const std::string fw_listing = "Start Addr      # Of Bytes Long\r\n"
                               "0100H.BIN      4            bytes\r\n"
                               "2000H.BIN      2            bytes\r\n";
const folder_files fw_split = {{"0100H.BIN", bytes_of_hex("11 22 33 44")},
                               {"2000H.BIN", bytes_of_hex("AA BB BB")},
                               {"BINFILES.TXT", fw_listing}};
const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";

folder_files with(folder_files files, const folder_files& more) {
  files.insert(more.begin(), more.end());
  return files;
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
  folder_files before;  // the folder's files before the run
  std::string out, err;  // standard output with its error locations masked, standard error
  int exit_code;
  folder_files after;  // every file of the folder after the run
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, AnswerRefuseOrRunAndLeaveTheseFiles) {
  const option_case& c = GetParam();
  scratch_dir dir;
  for (const auto& [name, bytes] : c.before) write_file(dir / name, bytes);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  const child_result r = run_with(c.program, c.arguments, dir.path());
  expect_same_bytes(c.out, mask_locations(r.out), "standard output");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  expect_same_files(c.after, files_in(dir.path()), "files");
}

const folder_files just_fw = {{"fw.rec", fw_rec}};
const std::string long_name(256, 'a');
const std::string longest_name(255, 'b');  // as long as an answer, and as a host file name, may be

std::vector<option_case> option_cases() {
  const folder_files split = with(just_fw, fw_split);
  const std::string bin_dialogue = dialogue_output("fw.rec");
  const std::string size_error = bytes_of_hex("08 08 01 00 11 22 33 44  06 07 20 00 AA BB  00");
  const std::string cut_short = bytes_of_hex("08 08 01 00 11 22");
  const std::string heading = "Start Addr      # Of Bytes Long\r\n";
  return {
      // Answers, on standard output, whatever the folder holds.
      {"MorvbinHelp", "morvbin", {"--help"}, just_fw, morvbin_help, "", 0, just_fw},
      {"MorvbinShortHelp", "morvbin", {"-h"}, just_fw, morvbin_help, "", 0, just_fw},
      {"MorvhexHelp", "morvhex", {"--help"}, just_fw, morvhex_help, "", 0, just_fw},
      {"MorvbinVersion", "morvbin", {"--version"}, {}, "morvbin " + version + "\n", "", 0, {}},
      {"MorvhexShortVersion", "morvhex", {"-V"}, {}, "morvhex " + version + "\n", "", 0, {}},
      // They go alone.
      {"HelpWithFile", "morvbin", {"--help", "fw.rec"}, just_fw, "", refusal("morvbin", "'--help' goes alone"), 2,
       just_fw},
      {"QuietThenVersion", "morvhex", {"-q", "-V"}, just_fw, "", refusal("morvhex", "'-V' goes alone"), 2, just_fw},
      {"FileThenHelp", "morvhex", {"fw.rec", "-h"}, just_fw, "", refusal("morvhex", "'-h' goes alone"), 2, just_fw},
      // Refused options: exact spellings only, one line on standard error, nothing made.
      {"UnknownOption", "morvbin", {"-x", "fw.rec"}, just_fw, "", refusal("morvbin", "unknown option '-x'"), 2,
       just_fw},
      {"OtherCase", "morvhex", {"--HELP"}, {}, "", refusal("morvhex", "unknown option '--HELP'"), 2, {}},
      {"Abbreviation", "morvbin", {"--qui", "fw.rec"}, just_fw, "", refusal("morvbin", "unknown option '--qui'"), 2,
       just_fw},
      // Short options bundled as getopt takes them: each letter is an option of its own.
      {"UnknownLetterInABundle", "morvhex", {"-qx", "fw.rec"}, just_fw, "", refusal("morvhex", "unknown option '-x'"),
       2, just_fw},
      {"HelpInABundle", "morvbin", {"-qh"}, just_fw, "", refusal("morvbin", "'-h' goes alone"), 2, just_fw},
      {"VersionFirstInABundle", "morvhex", {"-Vq"}, just_fw, "", refusal("morvhex", "'-V' goes alone"), 2, just_fw},
      // -q given twice, bundled or not, is -q (a second -C or -o is refused: command_line_test).
      {"QuietTwiceInABundle", "morvbin", {"-qq", "fw.rec"}, just_fw, "", "", 0, split},
      {"QuietTwice", "morvbin", {"-q", "fw.rec", "--quiet"}, just_fw, "", "", 0, split},
      {"DashAlone", "morvbin", {"-"}, just_fw, "", refusal("morvbin", "unknown option '-'"), 2, just_fw},
      {"QuietWithoutFile", "morvbin", {"-q"}, just_fw, "", refusal("morvbin", "-q needs a FILE"), 2, just_fw},
      {"QuietAndDashesWithoutFile", "morvhex", {"--quiet", "--"}, just_fw, "", refusal("morvhex", "-q needs a FILE"),
       2, just_fw},
      {"TwoFiles", "morvbin", {"fw.rec", "fw.rec"}, just_fw, "", refusal("morvbin", "a second FILE, 'fw.rec'"), 2,
       just_fw},
      {"OptionAfterFile", "morvbin", {"fw.rec", "-q"}, just_fw, "", "", 0, with(just_fw, fw_split)},
      {"FileBeginningWithDashWithoutDashes", "morvbin", {"-fw.rec"}, {{"-fw.rec", fw_rec}}, "",
       refusal("morvbin", "unknown option '-f'"), 2, {{"-fw.rec", fw_rec}}},
      // Line ends and escape sequences in an argument are shown, not sent: the refusal stays one
      // line and cannot clear the screen it is shown on.
      {"ControlBytesShownOnOneLine", "morvhex", {"a\nb\x1b[2J\x7f", "b"}, {}, "",
       refusal("morvhex", "a second FILE, 'b'"), 2, {}},
      {"ControlByteAsAnOption", "morvhex", {"-q\x1b[2J"}, {}, "", refusal("morvhex", "unknown option '-\\x1B'"), 2,
       {}},
      {"ControlBytesInALongOption", "morvhex", {"--a\nb\x1b[2J\x7f"}, {}, "",
       refusal("morvhex", "unknown option '--a\\x0Ab\\x1B[2J\\x7F'"), 2, {}},
      // The letter refused is the whole character, not its first byte.
      {"Utf8KeptAsIs", "morvbin", {"-q\u00e9c"}, {}, "", refusal("morvbin", "unknown option '-\u00e9'"), 2, {}},

      // FILE answers the prompt: the dialogue as a redirected run has it, the same files.
      {"File", "morvbin", {"fw.rec"}, just_fw, bin_dialogue + end_of_file, "", 0, split},
      {"FileAfterDashes", "morvbin", {"--", "fw.rec"}, just_fw, bin_dialogue + end_of_file, "", 0, split},
      {"FileBeginningWithDash", "morvbin", {"--", "-fw.rec"}, {{"-fw.rec", fw_rec}},
       dialogue_output("-fw.rec") + end_of_file, "", 0, with({{"-fw.rec", fw_rec}}, fw_split)},
      {"HexListerFile", "morvhex", {"fwrec"}, {{"fwrec", fw_rec}}, dialogue_output("fwrec") + end_of_file, "", 0,
       {{"fwrec", fw_rec}, {"FWRHEX.HEX", "0808010011223344\r\n06062000AABB00\r\n"}}},
      {"DashesAloneAskAsEver", "morvbin", {"--"}, just_fw,
       banner_output() + "Enter the Source file name ? " + report_line("Input past end of file", "MORVBIN "), "",
       62, just_fw},
      // A FILE that names no file is refused before anything is shown or made.
      {"MissingFile", "morvbin", {"nope.rec"}, just_fw, "", "morvbin: nope.rec: No such file\n", 2, just_fw},
      {"MissingFileQuiet", "morvhex", {"-q", "nope.rec"}, just_fw, "", "morvhex: nope.rec: No such file\n", 2, just_fw},
      {"MissingFolder", "morvbin", {"nowhere/fw.rec"}, just_fw, "", "morvbin: nowhere/fw.rec: No such file\n", 2,
       just_fw},
      {"FileTakenForAFolder", "morvbin", {"fw.rec/x"}, just_fw, "", "morvbin: fw.rec/x: No such file\n", 2, just_fw},
      {"FileTakenForAFolderQuiet", "morvhex", {"-q", "fw.rec\\x"}, just_fw, "", "morvhex: fw.rec\\x: No such file\n",
       2, just_fw},
      {"LongestFile", "morvbin", {longest_name}, {{longest_name, fw_rec}}, dialogue_output(longest_name) + end_of_file,
       "", 0, with({{longest_name, fw_rec}}, fw_split)},
      {"TooLong", "morvbin", {long_name}, just_fw, "", "morvbin: " + long_name + ": File name too long\n", 2, just_fw},
      // The rules and the run report the rest as at the prompt.
      {"Folder", "morvbin", {"folder"}, just_fw,
       dialogue_output("folder") + report_line("Path/File access error", "MORVBIN "), "", 75, just_fw},
      {"RefusedByTheRules", "morvbin", {"a;b.rec"}, just_fw,
       dialogue_output("a;b.rec") + report_line("Bad file name", "MORVBIN "), "", 64, just_fw},
      {"EmptyFile", "morvhex", {""}, just_fw,
       dialogue_output("") + report_line("Bad file name or number", "MORVHEX "), "", 52, just_fw},

      // Quiet: nothing on standard output; a run that does not end with 0 says why, naming FILE.
      {"Quiet", "morvbin", {"-q", "fw.rec"}, just_fw, "", "", 0, split},
      {"QuietLong", "morvhex", {"--quiet", "--", "fwrec"}, {{"fwrec", fw_rec}}, "", "", 0,
       {{"fwrec", fw_rec}, {"FWRHEX.HEX", "0808010011223344\r\n06062000AABB00\r\n"}}},
      {"QuietRecordSizeError", "morvbin", {"-q", "fw.rec"}, {{"fw.rec", size_error}}, "",
       "morvbin: fw.rec: Record Size Error\n", 1,
       {{"fw.rec", size_error},
        {"0100H.BIN", bytes_of_hex("11 22 33 44")},
        {"BINFILES.TXT", heading + "0100H.BIN      4            bytes\r\n"}}},
      {"QuietEndInsideARecord", "morvbin", {"-q", "fw.rec"}, {{"fw.rec", cut_short}}, "",
       "morvbin: fw.rec: Record file ends inside a record\n", 1,
       {{"fw.rec", cut_short},
        {"0100H.BIN", bytes_of_hex("11 22")},
        {"BINFILES.TXT", heading + "0100H.BIN      4            bytes\r\n"}}},
      {"QuietRunTimeError", "morvbin", {"-q", "folder"}, just_fw, "",
       "morvbin: folder: Path/File access error (error 75)\n", 75, just_fw},
      {"QuietEmptyRecordFile", "morvbin", {"-q", "e.rec"}, {{"e.rec", ""}}, "",
       "morvbin: e.rec: Illegal function call (error 5)\n", 5, {{"e.rec", ""}, {"BINFILES.TXT", heading}}},
  };
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, ::testing::ValuesIn(option_cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// An answer that is lost is no answer: a full standard output fails as a run's does.
TEST(Options, AnswerThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "-V"}) {
    SCOPED_TRACE(option);
    scratch_dir dir;
    const child_result r = run_with("morvbin", {option}, dir.path(), "/dev/full");
    EXPECT_EQ(r.err, "morvbin: standard output: No space left on device\n");
    EXPECT_EQ(r.exit_code, 57);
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
  const char* arguments;
  std::string shown;  // what the answer, the refusal or the run puts on the screen
  int exit_code;
};

void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.name; }

class OptionsAtATerminal : public ::testing::TestWithParam<terminal_case> {};

// Typed at a terminal, the answer, the refusal or a run with FILE goes below what the screen
// already showed: no clear, no raw mode left behind, no key wait; only a run makes files.
TEST_P(OptionsAtATerminal, KeepTheScreenAndTheTerminal) {
  const terminal_case& c = GetParam();
  scratch_dir dir;
  const std::string run = dir / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
  write_file(run + "/fw.rec", fw_rec);
  tmux_terminal t("printf 'BEFORE\\n'; stty -g > ../before; " + program_path(c.program) + " " + c.arguments +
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
  const bool ran = std::string(c.arguments).find("fw.rec") != std::string::npos && c.exit_code == 0;
  EXPECT_EQ(files_in(run), ran ? with(just_fw, fw_split) : just_fw);
}

// What a run with FILE shows on a terminal: the dialogue's lines as plain text.
std::string run_shown(const std::string& answer, const std::string& ending) {
  std::string lines;
  for (const std::string& row : banner_rows()) lines += row + "\n";
  return lines + "Enter the Source file name ? " + answer + "\n" + answer + "\n\n" + ending;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionsAtATerminal,
    ::testing::Values(terminal_case{"MorvbinHelp", "morvbin", "--help", morvbin_help, 0},
                      terminal_case{"MorvhexHelp", "morvhex", "-h", morvhex_help, 0},
                      terminal_case{"Version", "morvbin", "--version", "morvbin " + version + "\n", 0},
                      terminal_case{"UnknownOption", "morvhex", "-x", refusal("morvhex", "unknown option '-x'"), 2},
                      terminal_case{"File", "morvbin", "fw.rec", run_shown("fw.rec", "\nEnd of File Reached\n\n"), 0},
                      terminal_case{"MissingFile", "morvbin", "-- nope.rec", "morvbin: nope.rec: No such file\n", 2},
                      terminal_case{"QuietFile", "morvbin", "-q fw.rec", "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// With FILE nothing takes the terminal over, so Ctrl+C and Ctrl+\ keep their usual meaning
// throughout: a run that waits on a FIFO without a writer has left the terminal's settings alone,
// is stopped by the key like any command, and leaves the rows above it as they were.
TEST(OptionsAtATerminal, SignalKeysStopAFileRun) {
  for (const auto& [key, signal] : {std::pair{"\x03", SIGINT}, std::pair{"\x1c", SIGQUIT}}) {
    SCOPED_TRACE(signal);
    scratch_dir dir;
    const std::string run = dir / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((run + "/fw.rec").c_str(), 0666), 0);
    tmux_terminal t("trap : INT QUIT; printf 'BEFORE\\n'; stty -g > ../before; " + program_path("morvbin") +
                        " fw.rec; s=$?; stty -g > ../after; (exit $s)",
                    run);
    ASSERT_TRUE(t.wait_for("Enter the Source file name ? fw.rec"));
    // While it waits on the FIFO the terminal's settings are the shell's: no raw mode, ever.
    std::string tty = t.tmux("display-message -p '#{pane_tty}'");
    tty.erase(tty.find_last_not_of("\r\n") + 1);
    std::string during;
    if (FILE* f = ::popen(("stty -g -F " + tty).c_str(), "r")) {
      char buffer[512];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) during.append(buffer, n);
      ::pclose(f);
    }
    EXPECT_EQ(during, read_file(dir / "before"));
    t.send(key);
    ASSERT_TRUE(t.wait_for_exit());
    EXPECT_EQ(t.exit_status(), 128 + signal);
    EXPECT_EQ(t.row(1), "BEFORE");
    EXPECT_EQ(t.row(2), banner_rows()[0]);
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
    EXPECT_EQ(paths_in(run), std::set<std::string>{"fw.rec"});
  }
}

}  // namespace
