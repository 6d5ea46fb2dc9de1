// Exact host names first: a typed name (at the prompt or as FILE) that names an existing file as a
// Linux path is that file, whatever the eight-plus-three rules make of it; a name holding "\", a
// drive colon, a device name, "*", "?" or a byte below 32 is never taken so, and every other name
// goes through the rules as before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "child.h"
#include "compare.h"
#include "support.h"

using namespace morv::test;

namespace {

// The record file that should be read, and one that should not: the segment files tell them apart.
const std::string wanted = bytes_of_hex("08 08 01 00 11 22 33 44  06 06 20 00 AA BB  00");
const std::string decoy = bytes_of_hex("06 06 30 00 CC DD  00");
const std::string heading = "Start Addr      # Of Bytes Long\r\n";
const folder_files wanted_split = {{"0100H.BIN", bytes_of_hex("11 22 33 44")},
                                   {"2000H.BIN", bytes_of_hex("AA BB BB")},
                                   {"BINFILES.TXT", heading + "0100H.BIN      4            bytes\r\n" +
                                                        "2000H.BIN      2            bytes\r\n"}};
const std::string wanted_hex = "0808010011223344\r\n06062000AABB00\r\n";

// Ten folders of twelve letters: 136 characters typed, past the rules' 129 as they count them.
std::string deep_folders() {
  std::string path;
  for (int i = 0; i < 10; ++i) path += std::string(12, static_cast<char>('a' + i)) + "/";
  return path;
}

struct name_case {
  const char* name;
  const char* program;
  folder_files before;  // "@" in a name or in `typed` stands for the scratch folder's path
  std::string typed;
  int at_prompt;        // exit status with the name typed at the prompt
  int as_file;          // with it as FILE: 2 when it names no file
  folder_files made;    // what the run at the prompt adds to the folder
};
using morv::test::operator<<;

std::string placed(std::string s, const std::string& dir) {
  if (const auto at = s.find('@'); at != std::string::npos) s.replace(at, 1, dir);
  return s;
}

folder_files with(folder_files files, const folder_files& more) {
  for (const auto& [name, bytes] : more) files[name] = bytes;
  return files;
}

class HostNames : public ::testing::TestWithParam<name_case> {};

TEST_P(HostNames, OpenTheFileTheyNameAtThePromptAndAsFile) {
  const name_case& c = GetParam();
  for (const bool as_file : {false, true}) {
    SCOPED_TRACE(as_file ? "as FILE" : "at the prompt");
    scratch_dir dir;
    put_tree(dir.path(), c.before);
    const std::string typed = placed(c.typed, dir.path());
    const int status = as_file ? run_command(c.program, {"--", typed}, dir.path()).exit_code
                               : run_program(c.program, typed + "\n", dir.path()).exit_code;
    const int want = as_file ? c.as_file : c.at_prompt;
    EXPECT_EQ(status, want);
    expect_same_files(with_folders_of(c.before, want == 2 ? c.before : with(c.before, c.made)),
                      folder_tree(dir.path()), "files");
  }
}

const folder_files just(const std::string& name) { return {{name, wanted}}; }

INSTANTIATE_TEST_SUITE_P(
    Names, HostNames,
    ::testing::Values(
        // Linux names the rules refuse or change, each opening its file.
        name_case{"Underscore", "morvbin", just("firmware_v2.bin"), "firmware_v2.bin", 0, 0, wanted_split},
        name_case{"UnderscoreShort", "morvbin", just("app_image.bin"), "app_image.bin", 0, 0, wanted_split},
        name_case{"LongBase", "morvbin", just("bootloader.rec"), "bootloader.rec", 0, 0, wanted_split},
        name_case{"Hyphen", "morvbin", just("main-board.bin"), "main-board.bin", 0, 0, wanted_split},
        name_case{"TwoDots", "morvbin", just("fw.bin.1"), "fw.bin.1", 0, 0, wanted_split},
        name_case{"Plus", "morvbin", just("a+b.rec"), "a+b.rec", 0, 0, wanted_split},
        name_case{"InAFolder", "morvbin", just("build/firmware_v2.bin"), "build/firmware_v2.bin", 0, 0, wanted_split},
        name_case{"Absolute", "morvbin", just("firmware_v2.bin"), "@/firmware_v2.bin", 0, 0, wanted_split},
        name_case{"PastTheRulesLength", "morvbin", just(deep_folders() + "fw.rec"), deep_folders() + "fw.rec", 0, 0,
                  wanted_split},
        name_case{"HexLister", "morvhex", just("app_image.bin"), "app_image.bin", 0, 0,
                  {{"APPHEX.HEX", wanted_hex}}},
        // Case kept: the file of exactly that name, where the rules would find REC.BIN first.
        name_case{"CaseKept", "morvbin", {{"Rec.Bin", wanted}, {"REC.BIN", decoy}}, "Rec.Bin", 0, 0, wanted_split},
        name_case{"OtherCaseThroughTheRules", "morvbin", just("rec.bin"), "REC.BIN", 0, 0, wanted_split},
        // Never taken as they stand, though a file of that name exists.
        name_case{"Star", "morvbin", just("a*b.rec"), "a*b.rec", 64, 64, {}},
        name_case{"QuestionMark", "morvbin", just("fw?.rec"), "fw?.rec", 64, 64, {}},
        name_case{"ControlByte", "morvbin", just("a\x01" "b.rec"), "a\x01" "b.rec", 64, 64, {}},
        name_case{"DeviceName", "morvbin", just("lpt1:fw"), "lpt1:fw", 54, 54, {}},
        name_case{"Backslash", "morvbin", just("x\\y.rec"), "x\\y.rec", 76, 2, {}},
        name_case{"DriveColon", "morvbin", just("c:fw.rec"), "c:fw.rec", 5, 2,
                  {{"FW.REC", ""}, {"BINFILES.TXT", heading}}},
        // Names that name no file: refused by the rules as before, or created at the prompt.
        name_case{"MissingRefusedName", "morvbin", {}, "firmware_v2.bin", 64, 64, {}},
        name_case{"MissingPastTheRulesLength", "morvbin", {}, deep_folders() + "fw.rec", 64, 64, {}},
        name_case{"MissingPlainName", "morvbin", {}, "new.bin", 5, 2, {{"NEW.BIN", ""}, {"BINFILES.TXT", heading}}}),
    case_name<name_case>);

// A folder that may be searched but not read (no r bit): its listing is refused, but the entry of
// exactly a typed name still opens, and a name that needs the listing is the refusal's error, 75,
// never a file that does not exist. The runs are made as `nobody` when the tests run as root.
struct search_only_case {
  const char* name;
  mode_t mode;          // of the folder DROP
  folder_files before;  // below the scratch folder
  std::string run_in;   // the folder the run starts in, below the scratch folder ("" for itself)
  std::string typed;
  int status;           // at the prompt and as FILE alike
  folder_files made;    // what the run adds below the scratch folder
};

class SearchOnlyFolders : public ::testing::TestWithParam<search_only_case> {};

TEST_P(SearchOnlyFolders, ShowTheEntryOfExactlyTheTypedName) {
  const search_only_case& c = GetParam();
  for (const bool as_file : {false, true}) {
    SCOPED_TRACE(as_file ? "as FILE" : "at the prompt");
    scratch_dir dir;
    put_tree(dir.path(), c.before);
    const std::string drop = dir / "DROP";
    ASSERT_EQ(::chmod(drop.c_str(), c.mode), 0);
    child_options options;
    options.dir = c.run_in.empty() ? dir.path() : dir / c.run_in;
    options.as_nobody = running_as_root();
    if (!as_file) options.input = c.typed + "\n";
    const std::vector<std::string> arguments =
        as_file ? std::vector<std::string>{"-q", c.typed} : std::vector<std::string>{};
    const child_result r = run_executable(program_path("morvbin"), arguments, options);
    ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    expect_same_files(with_folders_of(c.before, with(c.before, c.made)), folder_tree(dir.path()), "files");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SearchOnlyFolders,
    ::testing::Values(
        // Names the rules keep as they stand, so that the matching, not the exact host name, finds them.
        search_only_case{"ExactEntry", 0111, {{"DROP/REC.BIN", wanted}}, "", "DROP/REC.BIN", 0, wanted_split},
        search_only_case{"ExactEntryInAFolderThatMayBeWritten", 0333, {{"DROP/REC.BIN", wanted}}, "",
                         "DROP/REC.BIN", 0, wanted_split},
        // rec.bin would be found by REC.BIN through the listing, which is refused.
        search_only_case{"EntryOfAnotherCase", 0111, {{"DROP/rec.bin", wanted}}, "", "DROP/REC.BIN", 75, {}},
        // Started in the folder: the record file opens; BINFILES.TXT, which is not there, would need
        // the listing to tell that no file of another case is.
        search_only_case{"CurrentFolder", 0333, {{"DROP/REC.BIN", wanted}}, "DROP", "REC.BIN", 75, {}}),
    case_name<search_only_case>);

}  // namespace
