// The command line's outputs: morvhex's listing named from FILE's last part or by -o (a path, or
// standard output), -C's folder for the outputs, the refusals found before anything is made, the
// -q line naming the file a failure concerns, options after FILE, and redirected standard input
// whose end ends the answer. Each case is one run in a folder tree: standard output, standard
// error, the exit status and the whole tree afterwards.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compare.h"
#include "support.h"

using namespace morv::test;

namespace {

// The record file of the runs, and what the programs make of it.
const std::string fw_rec = bytes_of_hex("08 08 01 00 11 22 33 44  06 06 20 00 AA BB  00");
const std::string fw_hex = "0808010011223344\r\n06062000AABB00\r\n";
const std::string fw_binfiles = "Start Addr      # Of Bytes Long\r\n"
                                "0100H.BIN      4            bytes\r\n"
                                "2000H.BIN      2            bytes\r\n";
const std::string end_of_file = "\r\nEnd of File Reached\r\n\r\n";
// BINFILES.TXT of a run that failed on its first segment file: what was printed before.
const std::string first_segment_begun = "Start Addr      # Of Bytes Long\r\n0100H.BIN     ";

// morvbin's outputs of fw_rec, in `folder` ("" for the folder of the run).
folder_files split_in(const std::string& folder) {
  return {{folder + "0100H.BIN", bytes_of_hex("11 22 33 44")},
          {folder + "2000H.BIN", bytes_of_hex("AA BB BB")},
          {folder + "BINFILES.TXT", fw_binfiles}};
}

folder_files with(folder_files files, const folder_files& more) {
  for (const auto& [name, bytes] : more) files[name] = bytes;
  return files;
}

std::string refusal(const std::string& program, const std::string& why) {
  return program + ": " + why + "; try '" + program + " --help'\n";
}

struct command_case {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;  // "@" at the start of one stands for the tree's absolute path
  folder_files before;  // the tree (put_tree); every run starts in its folder "here/"
  std::string out, err;  // standard output with its error locations masked, standard error ("@" as above)
  int exit_code;
  folder_files after;  // the whole tree after the run (folder_tree: folders as "name/")
  std::vector<std::pair<std::string, std::string>> links = {};  // symbolic links made first: name, target
  std::optional<std::string> input = std::nullopt;  // standard input's bytes; none: /dev/null
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<command_case> {};

TEST_P(CommandLine, MakesTheseFilesAndSaysThis) {
  const command_case& c = GetParam();
  scratch_dir dir;
  put_tree(dir.path(), with(c.before, {{"here/", ""}}));
  for (const auto& [link, target] : c.links) ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
  std::vector<std::string> arguments = c.arguments;
  for (std::string& a : arguments)
    if (!a.empty() && a.front() == '@') a = dir.path() + a.substr(1);
  child_options o;
  o.dir = dir / "here";
  o.input = c.input;
  const child_result r = run_executable(program_path(c.program), arguments, o);
  expect_same_bytes(c.out, mask_locations(r.out), "standard output");
  std::string err = c.err;
  for (std::size_t at; (at = err.find("@/")) != std::string::npos;) err.replace(at, 1, dir.path());
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  folder_files expected = with(c.after, {{"here/", ""}});
  for (const auto& [link, target] : c.links) expected.erase(link);  // links are no regular files
  expect_same_files(expected, folder_tree(dir.path()), "files");
}

const folder_files here_fw = {{"here/fw.rec", fw_rec}};
// Outputs of an earlier run, which a refusal must leave as they are.
const folder_files earlier = {{"here/fw.rec", fw_rec}, {"here/FWHEX.HEX", "earlier listing"},
                              {"here/BINFILES.TXT", "earlier list"}, {"here/out/", ""}};

std::vector<command_case> listing_cases() {
  return {
      // Named from FILE's last part: up to three characters before its first dot, then HEX.HEX,
      // in the folder of the run, through the name rules.
      {"FromFile", "morvhex", {"-q", "fw.rec"}, here_fw, "", "", 0, with(here_fw, {{"here/FWHEX.HEX", fw_hex}})},
      {"FromLastPartOfAPathUpAFolder", "morvhex", {"-q", "../src/firmware.rec"}, {{"src/firmware.rec", fw_rec}}, "",
       "", 0, {{"src/firmware.rec", fw_rec}, {"src/", ""}, {"here/FIRHEX.HEX", fw_hex}}},
      {"FromAnAbsolutePath", "morvhex", {"-q", "@/data/x.rec"}, {{"data/x.rec", fw_rec}}, "", "", 0,
       {{"data/x.rec", fw_rec}, {"data/", ""}, {"here/XHEX.HEX", fw_hex}}},
      {"AsAtThePromptForThreeLetters", "morvhex", {"-q", "rec.bin"}, {{"here/rec.bin", fw_rec}}, "", "", 0,
       {{"here/rec.bin", fw_rec}, {"here/RECHEX.HEX", fw_hex}}},
      // At the prompt fw.bin.1 would give fw.HEX.HEX, which the rules refuse.
      {"FromAnExactHostName", "morvhex", {"-q", "fw.bin.1"}, {{"here/fw.bin.1", fw_rec}}, "", "", 0,
       {{"here/fw.bin.1", fw_rec}, {"here/FWHEX.HEX", fw_hex}}},
      {"FromADotFile", "morvhex", {"-q", ".rec"}, {{"here/.rec", fw_rec}}, "", "", 0,
       {{"here/.rec", fw_rec}, {"here/HEX.HEX", fw_hex}}},
      {"ReplacesTheFileTheRulesFind", "morvhex", {"-q", "fw.rec"},
       with(here_fw, {{"here/fwhex.hex", std::string(100, 'x')}}), "", "", 0,
       with(here_fw, {{"here/fwhex.hex", fw_hex}})},
      {"WithTheDialogue", "morvhex", {"fw.rec"}, here_fw, dialogue_output("fw.rec") + end_of_file, "", 0,
       with(here_fw, {{"here/FWHEX.HEX", fw_hex}})},
      // Refused before the record file is opened: nothing made, nothing emptied.
      {"NameTheRulesRefuse", "morvhex", {"a+b.rec"}, with(earlier, {{"here/a+b.rec", fw_rec}}), "",
       "morvhex: listing a+bHEX.HEX: Bad file name; name it with -o\n", 2, with(earlier, {{"here/a+b.rec", fw_rec}})},
      {"WouldBeTheRecordFile", "morvhex", {"-q", "abchex.hex"}, {{"here/abchex.hex", fw_rec}}, "",
       "morvhex: listing abcHEX.HEX: Is the record file; name another with -o\n", 2, {{"here/abchex.hex", fw_rec}}},

      // -o: an exact host path, made or replaced whole; `-o -` standard output, and nothing else.
      {"OutputNamesIt", "morvhex", {"-q", "-o", "fw.hex", "fw.rec"}, here_fw, "", "", 0,
       with(here_fw, {{"here/fw.hex", fw_hex}})},
      {"OutputReplacesItWhole", "morvhex", {"-q", "--output=fw.hex", "fw.rec"},
       with(here_fw, {{"here/fw.hex", std::string(100, 'x')}}), "", "", 0, with(here_fw, {{"here/fw.hex", fw_hex}})},
      {"OutputInAnotherFolder", "morvhex", {"-q", "-o../lists/Fw.Hex", "fw.rec"}, with(here_fw, {{"lists/", ""}}),
       "", "", 0, with(here_fw, {{"lists/", ""}, {"lists/Fw.Hex", fw_hex}})},
      {"OutputToStandardOutput", "morvhex", {"-o", "-", "fw.rec"}, here_fw, fw_hex, "", 0, here_fw},
      {"OutputToStandardOutputQuiet", "morvhex", {"fw.rec", "-q", "--output", "-"}, here_fw, fw_hex, "", 0, here_fw},
      {"OutputFromHereWithDirectory", "morvhex", {"-q", "-C", "out", "-o", "fw.hex", "fw.rec"},
       with(here_fw, {{"here/out/", ""}}), "", "", 0, with(here_fw, {{"here/out/", ""}, {"here/fw.hex", fw_hex}})},
      {"OutputInAMissingFolder", "morvhex", {"-o", "nowhere/fw.hex", "fw.rec"}, earlier, "",
       "morvhex: listing nowhere/fw.hex: No such directory; make its folder first\n", 2, earlier},
      {"OutputIsTheRecordFile", "morvhex", {"-q", "-o", "fw.rec", "fw.rec"}, here_fw, "",
       "morvhex: listing fw.rec: Is the record file; name another with -o\n", 2, here_fw},
      {"OutputIsTheRecordFileByAnotherPath", "morvhex", {"-q", "-o", "@/here/fw.rec", "./fw.rec"}, here_fw, "",
       "morvhex: listing @/here/fw.rec: Is the record file; name another with -o\n", 2, here_fw},
      {"OutputIsALinkToTheRecordFile", "morvhex", {"-q", "-o", "link", "fw.rec"}, here_fw, "",
       "morvhex: listing link: Is the record file; name another with -o\n", 2, here_fw, {{"here/link", "fw.rec"}}},
      {"OutputIsAFolder", "morvhex", {"-q", "-o", "out", "fw.rec"}, earlier, "",
       "morvhex: listing out: Is a directory; name a file with -o\n", 2, earlier},
  };
}

std::vector<command_case> directory_cases() {
  return {
      // -C: the outputs in DIR; FILE from the folder of the run, as given.
      {"SegmentsInIt", "morvbin", {"-q", "-C", "out", "fw.rec"}, with(here_fw, {{"here/out/", ""}}), "", "", 0,
       with(with(here_fw, {{"here/out/", ""}}), split_in("here/out/"))},
      {"SameDialogueLongFormAfterFile", "morvbin", {"fw.rec", "--directory=../out"}, with(here_fw, {{"out/", ""}}),
       dialogue_output("fw.rec") + end_of_file, "", 0, with(with(here_fw, {{"out/", ""}}), split_in("out/"))},
      {"ListingInIt", "morvhex", {"-q", "-Cout", "../src/firmware.rec"},
       {{"src/firmware.rec", fw_rec}, {"here/out/", ""}}, "", "", 0,
       {{"src/firmware.rec", fw_rec}, {"src/", ""}, {"here/out/", ""}, {"here/out/FIRHEX.HEX", fw_hex}}},
      // DIR's own entries: the rules find the listing there in another case, and replace it.
      {"ListingThereReplacedUnderItsOwnName", "morvhex", {"-q", "-C", "out", "FW.REC"},
       with(here_fw, {{"here/out/fwhex.hex", "earlier"}}), "", "", 0,
       with(here_fw, {{"here/out/", ""}, {"here/out/fwhex.hex", fw_hex}})},
      {"RecordFileFromHereByTheRules", "morvbin", {"-q", "-C", "out", "FW.REC"},
       with(here_fw, {{"here/out/fw.rec", "other"}}), "", "", 0,
       with(with(here_fw, {{"here/out/", ""}, {"here/out/fw.rec", "other"}}), split_in("here/out/"))},
      {"Missing", "morvbin", {"-q", "-C", "nowhere", "fw.rec"}, earlier, "",
       "morvbin: directory nowhere: No such file or directory; make it first\n", 2, earlier},
      {"NotAFolder", "morvhex", {"-C", "fw.rec", "fw.rec"}, earlier, "",
       "morvhex: directory fw.rec: Not a directory; name a folder with -C\n", 2, earlier},
      // The listing that the run must write is -C's BINFILES.TXT, not the one of the run's folder.
      {"RecordFileIsTheListingThere", "morvbin", {"-q", "-C", "out", "out/BINFILES.TXT"},
       {{"here/out/BINFILES.TXT", fw_rec}}, "", "morvbin: out/BINFILES.TXT: File already open (error 55)\n", 55,
       {{"here/out/", ""}, {"here/out/BINFILES.TXT", fw_rec}}},
      {"RecordFileIsTheListingOfHere", "morvbin", {"-q", "-C", "out", "BINFILES.TXT"},
       {{"here/BINFILES.TXT", fw_rec}, {"here/out/", ""}}, "", "", 0,
       with({{"here/BINFILES.TXT", fw_rec}, {"here/out/", ""}}, split_in("here/out/"))},
      {"ListingWouldBeTheRecordFileThere", "morvhex", {"-q", "-C", "..", "abchex.hex"},
       {{"abchex.hex", fw_rec}, {"here/abchex.hex", fw_rec}}, "", "", 0,
       {{"abchex.hex", fw_hex}, {"here/abchex.hex", fw_rec}}},
  };
}

std::vector<command_case> quiet_and_order_cases() {
  const folder_files folder_in_the_way = {{"here/fw.rec", fw_rec}, {"here/BINFILES.TXT/", ""}};
  return {
      // The -q line names the file the failure concerns.
      {"ListNotMade", "morvbin", {"-q", "fw.rec"}, folder_in_the_way, "",
       "morvbin: BINFILES.TXT: Path/File access error (error 75)\n", 75, folder_in_the_way},
      {"SegmentNotWritten", "morvbin", {"-q", "fw.rec"}, here_fw, "",
       "morvbin: 0100H.BIN: Device I/O error (error 57)\n", 57,
       with(here_fw, {{"here/BINFILES.TXT", first_segment_begun}}), {{"here/0100H.BIN", "/dev/full"}}},
      {"SegmentNotWrittenInDirectory", "morvbin", {"-q", "-C", "out", "fw.rec"}, with(here_fw, {{"here/out/", ""}}),
       "", "morvbin: out/0100H.BIN: Device I/O error (error 57)\n", 57,
       with(here_fw, {{"here/out/", ""}, {"here/out/BINFILES.TXT", first_segment_begun}}),
       {{"here/out/0100H.BIN", "/dev/full"}}},
      {"ListNotWritten", "morvbin", {"-q", "fw.rec"}, here_fw, "",
       "morvbin: BINFILES.TXT: Device I/O error (error 57)\n", 57, with(here_fw, split_in("here/")),
       {{"here/BINFILES.TXT", "/dev/full"}}},
      {"ListingNotWritten", "morvhex", {"-q", "-o", "/dev/full", "fw.rec"}, here_fw, "",
       "morvhex: /dev/full: Device I/O error (error 57)\n", 57, here_fw},
      {"DefaultListingNotMade", "morvhex", {"-q", "fw.rec"}, with(here_fw, {{"here/FWHEX.HEX/", ""}}), "",
       "morvhex: FWHEX.HEX: Path/File access error (error 75)\n", 75, with(here_fw, {{"here/FWHEX.HEX/", ""}})},
      {"RecordFileItself", "morvbin", {"-q", "e.rec"}, {{"here/e.rec", ""}}, "",
       "morvbin: e.rec: Illegal function call (error 5)\n", 5,
       {{"here/e.rec", ""}, {"here/BINFILES.TXT", "Start Addr      # Of Bytes Long\r\n"}}},

      // Options anywhere before "--"; after it, every word is FILE.
      {"QuietAfterFile", "morvbin", {"fw.rec", "-q"}, here_fw, "", "", 0, with(here_fw, split_in("here/"))},
      {"OptionsAroundFile", "morvhex", {"-C", "out", "fw.rec", "-q"}, with(here_fw, {{"here/out/", ""}}), "", "", 0,
       with(here_fw, {{"here/out/", ""}, {"here/out/FWHEX.HEX", fw_hex}})},
      {"DashesEndTheOptions", "morvbin", {"fw.rec", "--", "-q"}, here_fw, "",
       refusal("morvbin", "a second FILE, '-q'"), 2, here_fw},
      {"DashedFileAfterDashes", "morvbin", {"-q", "--", "-q"}, here_fw, "", "morvbin: -q: No such file\n", 2, here_fw},
      {"ValueMissing", "morvbin", {"fw.rec", "-C"}, here_fw, "", refusal("morvbin", "option '-C' needs a value"), 2,
       here_fw},
      {"DirectoryWithoutFile", "morvbin", {"-C", "out"}, earlier, "", refusal("morvbin", "-C needs a FILE"), 2,
       earlier},
      {"OutputWithoutFile", "morvhex", {"-o", "x.hex"}, earlier, "", refusal("morvhex", "-o needs a FILE"), 2,
       earlier},
      {"OutputIsMorvhexs", "morvbin", {"-o", "x", "fw.rec"}, earlier, "", refusal("morvbin", "unknown option '-o'"), 2,
       earlier},
      {"SecondDirectory", "morvbin", {"-C", "out", "-C", "out", "fw.rec"}, earlier, "",
       refusal("morvbin", "a second '-C'"), 2, earlier},

      // Short options bundled: one that takes a value takes the rest of the word, or the next word.
      {"BundleThenDirectory", "morvbin", {"-qC", "out", "fw.rec"}, with(here_fw, {{"here/out/", ""}}), "", "", 0,
       with(with(here_fw, {{"here/out/", ""}}), split_in("here/out/"))},
      {"BundleWithDirectoryAttached", "morvhex", {"fw.rec", "-qCout"}, with(here_fw, {{"here/out/", ""}}), "", "", 0,
       with(here_fw, {{"here/out/", ""}, {"here/out/FWHEX.HEX", fw_hex}})},
      {"BundleThenStandardOutput", "morvhex", {"-qo", "-", "fw.rec"}, here_fw, fw_hex, "", 0, here_fw},
      {"BundleWithOutputAttached", "morvhex", {"-qofw.hex", "fw.rec"}, here_fw, "", "", 0,
       with(here_fw, {{"here/fw.hex", fw_hex}})},
      {"ValueTakesTheRestOfTheBundle", "morvhex", {"-oq", "fw.rec"}, here_fw, dialogue_output("fw.rec") + end_of_file,
       "", 0, with(here_fw, {{"here/q", fw_hex}})},
      {"BundleValueMissing", "morvhex", {"fw.rec", "-qo"}, here_fw, "", refusal("morvhex", "option '-o' needs a value"),
       2, here_fw},
      {"BundleWithMorvhexsOption", "morvbin", {"-qo", "x", "fw.rec"}, earlier, "",
       refusal("morvbin", "unknown option '-o'"), 2, earlier},
      {"SecondDirectoryInABundle", "morvhex", {"-Cout", "-qCout", "fw.rec"}, earlier, "",
       refusal("morvhex", "a second '-C'"), 2, earlier},
      {"SecondOutputInABundle", "morvhex", {"-o", "-", "-qo-", "fw.rec"}, earlier, "",
       refusal("morvhex", "a second '-o'"), 2, earlier},

      // Redirected standard input: its end after a byte or more ends the answer as Enter does.
      {"InputEndsTheAnswer", "morvbin", {}, here_fw, dialogue_output("fw.rec") + end_of_file, "", 0,
       with(here_fw, split_in("here/")), {}, "fw.rec"},
      {"InputEndsTheEditedAnswer", "morvbin", {}, here_fw, dialogue_output("fw.rec") + end_of_file, "", 0,
       with(here_fw, split_in("here/")), {}, "fw.recx\b"},
      {"InputEndsOnAnEmptyLine", "morvbin", {}, here_fw,
       banner_output() + "Enter the Source file name ? " + report_line("Input past end of file", "MORVBIN "), "", 62,
       here_fw, {}, "fw\b\b"},
  };
}

auto case_name = [](const auto& p) { return std::string(p.param.name); };

INSTANTIATE_TEST_SUITE_P(Listing, CommandLine, ::testing::ValuesIn(listing_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Directory, CommandLine, ::testing::ValuesIn(directory_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(QuietAndOrder, CommandLine, ::testing::ValuesIn(quiet_and_order_cases()), case_name);

}  // namespace

namespace {

// In a folder that may not be written, BINFILES.TXT cannot be made: the -q line names it, not the
// record file, which is only read. As `nobody` where the tests run as root, who may write anywhere.
TEST(QuietLine, NamesTheListThatAReadOnlyFolderRefuses) {
  scratch_dir dir;
  put_tree(dir.path(), {{"ro/fw.rec", fw_rec}});
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  child_options o;
  o.dir = dir / "ro";
  o.as_nobody = running_as_root();
  const child_result r = run_executable(program_path("morvbin"), {"fw.rec", "-q"}, o);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0777), 0);
  EXPECT_EQ(r.err, "morvbin: BINFILES.TXT: Path/File access error (error 75)\n");
  EXPECT_EQ(r.exit_code, 75);
  expect_same_files({{"ro/", ""}, {"ro/fw.rec", fw_rec}}, folder_tree(dir.path()), "files");
}

// `-o -` writes the listing as a stream at standard output's own place: a shell's `>>` appends
// it, and nothing before it is cut or overwritten.
TEST(Listing, ToStandardOutputAppendedToWhatItHolds) {
  scratch_dir dir;
  put_tree(dir.path(), {{"fw.rec", fw_rec}, {"log", "earlier\n"}});
  child_options o;
  o.dir = dir.path();
  const std::string log = dir / "log";
  o.in_child = [log] {  // as `morvhex -o - fw.rec >> log` opens it
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  };
  const child_result r = run_executable(program_path("morvhex"), {"-o", "-", "fw.rec"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_same_files({{"fw.rec", fw_rec}, {"log", "earlier\n" + fw_hex}}, folder_tree(dir.path()), "files");
}

// Once in -C's folder, a relative -o is reached from where the run started: when the host cannot
// tell where that is (the folder was removed), the run is refused, and no listing lands anywhere
// (joined to nothing, the name would be one at the root).
TEST(Directory, RefusedWhereTheStartingFolderCannotBeTold) {
  scratch_dir dir;
  put_tree(dir.path(), {{"fw.rec", fw_rec}, {"out/", ""}, {"gone/", ""}});
  const std::string listing = "morv-listing-" + std::to_string(::getpid()) + ".hex";
  child_options o;
  o.dir = dir / "gone";
  const std::string gone = dir / "gone";
  o.in_child = [gone] { ::rmdir(gone.c_str()); };
  const child_result r =
      run_executable(program_path("morvhex"), {"-q", "-C", dir / "out", "-o", listing, dir / "fw.rec"}, o);
  EXPECT_EQ(r.err, "morvhex: directory " + dir / "out" + ": The current directory cannot be told; give absolute paths\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(::access(("/" + listing).c_str(), F_OK), 0);
  expect_same_files({{"fw.rec", fw_rec}, {"out/", ""}}, folder_tree(dir.path()), "files");
}

// Writes held back for one segment file go out when the next is opened: a failure there is the
// first segment's, and the -q line names it, not the file being opened.
TEST(QuietLine, NamesTheFileWhoseHeldWritesFailed) {
  scratch_dir dir;
  write_file(dir / "fw.rec", fw_rec);
  child_options o;
  o.dir = dir.path();
  o.in_child = [] {
    const rlimit two_bytes{2, 2};  // the first segment's first byte goes out at once, the rest is held
    ::setrlimit(RLIMIT_FSIZE, &two_bytes);
  };
  const child_result r = run_executable(program_path("morvbin"), {"-q", "fw.rec"}, o);
  EXPECT_EQ(r.err, "morvbin: 0100H.BIN: Disk full (error 61)\n");
  EXPECT_EQ(r.exit_code, 61);
}

}  // namespace
