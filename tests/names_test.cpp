// Typed names: the name rules (refused characters, eight-plus-three form, dots, drives, devices,
// the length limit), the argument checks of open_file, and how a typed name finds a host file.
//
// Every case runs in a child in a fresh scratch folder; the child opens the name on number 1 and
// says "opened" when that worked, or ends with the error report.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv/errors.h"
#include "morv/files.h"
#include "morv/host/terminal.h"
#include "morv/names.h"
#include "morv/print.h"
#include "morv/run.h"
#include "compare.h"
#include "support.h"

using namespace morv::test;
using morv::text;

namespace {

// An observation from inside the child, ahead of whatever the library still holds for stdout.
void note(const std::string& s) {
  morv::host::flush_stdout();
  if (::write(STDOUT_FILENO, s.data(), s.size()) < 0) _exit(97);
}

// The report line of error `number`, location masked.
std::string report(int number) { return report_line(morv::error_text(number), "MORVTEST"); }

constexpr int binary = morv::binary_mode;
constexpr int output = morv::output_mode;

// Opens `name` on `number` in `mode` in a child; "opened\n" and exit code 99 when that worked.
child_result try_open(const text& name, int mode = binary, int number = 1,
                      const std::string& cwd = std::string()) {
  return run_child([&] {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(96);
    morv::begin_run("MORVTEST");
    morv::open_file(name, number, morv::no_record_length, mode);
    note("opened\n");
    morv::close_file(number);
  });
}


// What a name must do: fail with `error`, or (error 0) open and leave `created` behind, a path
// relative to the scratch folder (empty: nothing new).
struct name_case {
  std::string label;
  text name;
  int error;
  std::string created;
};

void check_cases(const std::vector<name_case>& cases, int mode = binary) {
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.label + ": " + shown(c.name));
    scratch_dir dir;
    ::mkdir((dir / "sub").c_str(), 0777);
    const std::set<std::string> before = paths_in(dir.path());
    const child_result r = try_open(c.name, mode);
    std::set<std::string> expected = before;
    if (c.error != 0) {
      EXPECT_EQ(mask_locations(r.out), report(c.error));
      EXPECT_EQ(r.exit_code, c.error);
    } else {
      EXPECT_EQ(r.out, "opened\n");
      EXPECT_EQ(r.exit_code, 99);
      if (!c.created.empty()) expected.insert(c.created);
    }
    EXPECT_EQ(paths_in(dir.path()), expected);
  }
}

TEST(NameRules, RefusedCharactersAndWildcards) {
  std::vector<name_case> cases;
  std::string refused;
  for (int c = 0; c < 32; ++c) refused += static_cast<char>(c);
  refused += "\"+,:;<=>[]|*?";
  for (char c : refused) {
    // In the middle of the name, so that a colon is not taken for a drive.
    cases.push_back({"refused", text("ab") + c + "x.bin", morv::bad_file_name, ""});
    cases.push_back({"refused in a folder part", text("sub") + c + "\\x.bin", morv::bad_file_name, ""});
  }
  cases.push_back({"wildcard in the extension", "x.b?n", morv::bad_file_name, ""});
  // The wildcard test looks at the finished path: a part that ".." took away holds none.
  cases.push_back({"wildcard dropped by ..", "a*\\..\\w.bin", 0, "W.BIN"});
  // Everything else is kept as it is, only a-z upper-cased.
  cases.push_back({"blank, hash, tilde, minus", "a b#~-.x", 0, "A B#~-.X"});
  cases.push_back({"byte above 127 unchanged", "\xE4x.bin", 0, "\xE4X.BIN"});
  check_cases(cases);
}

TEST(NameRules, EightPlusThreeFormAndDots) {
  check_cases({
      {"upper-cased", "data.bin", 0, "DATA.BIN"},
      {"ninth character begins the extension", "abcdefghij", 0, "ABCDEFGH.IJ"},
      {"extension cut to three", "a.bcdef", 0, "A.BCD"},
      {"both at once", "abcdefghijklmnop", 0, "ABCDEFGH.IJK"},
      {"empty extension is none", "abc.", 0, "ABC"},
      {"second dot", "a.b.c", morv::bad_file_name, ""},
      {"dot after the inserted one", "abcdefghi.x", morv::bad_file_name, ""},
      {"part beginning with a dot", ".bin", morv::bad_file_name, ""},
      {"folder part beginning with a dot", "sub\\.x", morv::bad_file_name, ""},
      {"three dots", "...", morv::bad_file_name, ""},
      {"part . dropped", ".\\x.bin", 0, "X.BIN"},
      {".. drops the part before", "sub\\..\\y.bin", 0, "Y.BIN"},
      {"forward slash separates", "sub/z.bin", 0, "sub/Z.BIN"},
      {"typed folder found on the host", "SUB\\z.bin", 0, "sub/Z.BIN"},
      {".. above the root", "\\..\\x.bin", morv::bad_file_name, ""},
      {".. above the root, from the current folder", "..\\..\\..\\..\\..\\..\\..\\..\\x.bin",
       morv::bad_file_name, ""},
  });
}

TEST(NameRules, Drives) {
  check_cases({
      {"another drive", "a:\\abcdefghij", morv::device_unavailable, ""},
      {"another drive, relative", "d:x.bin", morv::device_unavailable, ""},
      {"drive C, relative", "c:x.bin", 0, "X.BIN"},
      {"drive C alone names the root folder", "c:", morv::path_file_access_error, ""},
  });
}

TEST(NameRules, TheRootExampleGivesItsEightPlusThreeForm) {
  // Opening it would touch the host's root; the parts show the path the rules make.
  const child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    for (const char* name : {"c:\\abcdefghij", "\\work\\data.bin", "C:/work/../x.bin", "\\work\\"}) {
      std::string parts;
      for (const auto& p : morv::normalise_name(name, std::nullopt).parts)
        parts += (p.host ? "~" : "") + p.name + "|";
      note(parts + "\n");
    }
  });
  EXPECT_EQ(r.out, "ABCDEFGH.IJ|\nWORK|DATA.BIN|\nX.BIN|\nWORK||\n");
}

TEST(NameRules, DotDotClimbsIntoTheCurrentFolder) {
  scratch_dir dir;
  ::mkdir((dir / "sub").c_str(), 0777);
  ::mkdir((dir / "sub/deeper").c_str(), 0777);
  child_result r = try_open("..\\x.bin", binary, 1, dir / "sub");
  EXPECT_EQ(r.out, "opened\n");
  EXPECT_TRUE(file_exists(dir / "X.BIN"));
  r = try_open("..\\..\\sub\\y.bin", binary, 1, dir / "sub/deeper");
  EXPECT_EQ(r.out, "opened\n");
  EXPECT_TRUE(file_exists(dir / "sub/Y.BIN"));
}

// Nine folder parts of twelve characters each make 116; C:\ and a separator add four.
std::string nine_parts(const std::string& part) {
  std::string s;
  for (int i = 0; i < 9; ++i) s += part + "\\";
  return s;
}

TEST(NameRules, PathOf129CharactersAtMost) {
  scratch_dir dir;
  std::string folders = dir.path();
  for (int i = 0; i < 9; ++i) {
    folders += "/ABCDEFGH.IJK";
    ::mkdir(folders.c_str(), 0777);
  }
  const std::string twelve = nine_parts("abcdefgh.ijk");
  struct row {
    std::string label;
    text name;
    int error;
  } rows[] = {
      // Relative: the current folder counts as C:\ whatever its length.
      {"relative, 129", twelve + "abcde.fgh", 0},
      {"relative, 130", twelve + "abcdef.ghi", morv::bad_file_name},
      // What the rules drop does not count; the inserted dot does.
      {"long typed parts, 129 after the rules", nine_parts("abcdefghijklmnopqrstuvwxyz") + "abcde.fgh", 0},
      {"inserted dot makes 130", twelve + "abcdefghi", morv::bad_file_name},
      // From the root the name counts whole; those folders do not exist there.
      {"from the root, 129", "c:\\" + twelve + "abcde.fgh", morv::path_not_found},
      {"from the root, 130", "c:\\" + twelve + "abcdef.ghi", morv::bad_file_name},
      {"root without drive, 130", "\\" + twelve + "abcdef.ghi", morv::bad_file_name},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = try_open(c.name);
    if (c.error == 0) {
      EXPECT_EQ(r.out, "opened\n");
    } else {
      EXPECT_EQ(mask_locations(r.out), report(c.error));
    }
  }
  EXPECT_EQ(paths_in(folders), std::set<std::string>{"ABCDE.FGH"});
}

TEST(NameRules, LongCurrentFolderKeepsShortNamesWorking) {
  scratch_dir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 12; ++i) {
    deep += "/a_long_folder_name_" + std::to_string(i);
    ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  }
  const child_result r = try_open("x.bin", binary, 1, deep);
  EXPECT_EQ(r.out, "opened\n");
  EXPECT_TRUE(file_exists(deep + "/X.BIN"));
}

TEST(NameRules, CurrentFolderRemovedFailsOnlyRelativeNames) {
  scratch_dir dir;
  struct row {
    std::string label;
    text name;
    int error;  // 0: opened
  } rows[] = {
      {"relative name", "x.bin", morv::device_unavailable},
      {"relative name with a drive", "c:x.bin", morv::device_unavailable},
      {"empty name: its own error first", "", morv::bad_file_name_or_number},
      {"name from the root", "\\dev\\null", 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const std::string gone = dir / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0777), 0);
    const child_result r = run_child([&] {
      // The host can no longer tell a current directory that has been removed.
      if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) _exit(96);
      morv::begin_run("MORVTEST");
      morv::open_file(c.name, 1, morv::no_record_length, binary);
      note("opened\n");
      morv::close_file(1);
    });
    EXPECT_EQ(mask_locations(r.out), c.error == 0 ? "opened\n" : report(c.error));
  }
}

TEST(NameRules, DeviceNames) {
  check_cases({
      {"printer", "lpt1:", morv::bad_file_mode, ""},
      {"printer 2", "LPT2:", morv::bad_file_mode, ""},
      {"printer 3, mixed case", "Lpt3:", morv::bad_file_mode, ""},
      {"keyboard", "kybd:", morv::bad_file_mode, ""},
      {"screen", "scrn:", morv::bad_file_mode, ""},
      {"console", "cons:", morv::bad_file_mode, ""},
      {"printer with more after the colon", "lpt1:data", morv::bad_file_mode, ""},
      {"pipe", "pipe:", morv::device_unavailable, ""},
      {"serial 1", "com1:", morv::device_unavailable, ""},
      {"serial 2", "COM2:", morv::device_unavailable, ""},
      {"no colon: a disk file", "lpt1", 0, "LPT1"},
      {"no such device: a refused colon", "lpt4:", morv::bad_file_name, ""},
  });
}

TEST(OpenArguments, NumberAndNameChecksInOrder) {
  scratch_dir dir;
  struct row {
    std::string label;
    text name;
    int number;
    int error;
  } rows[] = {
      {"empty name", "", 1, morv::bad_file_name_or_number},
      {"number 0", "x.bin", 0, morv::bad_file_name_or_number},
      {"number 256", "x.bin", 256, morv::bad_file_name_or_number},
      {"number -1", "x.bin", -1, morv::bad_file_name_or_number},
      // The name is checked before the number, the number before the device.
      {"bad name and bad number", "a|b", 0, morv::bad_file_name},
      {"other drive and bad number", "a:x", 300, morv::device_unavailable},
      {"device and bad number", "lpt1:", 0, morv::bad_file_name_or_number},
      {"empty name and bad number", "", 0, morv::bad_file_name_or_number},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = try_open(c.name, binary, c.number);
    EXPECT_EQ(mask_locations(r.out), report(c.error));
    EXPECT_EQ(r.exit_code, c.error);
  }
  EXPECT_FALSE(file_exists(dir / "X.BIN"));
  EXPECT_EQ(try_open("x.bin", binary, 255).out, "opened\n");
}

TEST(OpenArguments, NumberAlreadyOpen) {
  scratch_dir dir;
  struct row {
    std::string label;
    text second;
    int mode;
  } rows[] = {
      {"same name", "a.bin", binary},
      {"other name", "b.bin", binary},
      {"other name, output mode", "c.txt", output},
      {"device name", "lpt1:", binary},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = run_child([&] {
      morv::begin_run("MORVTEST");
      morv::open_file("a.bin", 7, morv::no_record_length, binary);
      morv::open_file(c.second, 7, morv::no_record_length, c.mode);
    });
    EXPECT_EQ(mask_locations(r.out), report(morv::file_already_open));
  }
  EXPECT_EQ(paths_in(dir.path()), std::set<std::string>{"A.BIN"});
}

// --- Matching typed names onto host files -------------------------------------------------------

// Opens `name` in binary mode and notes every byte it reads.
child_result read_through(const text& name) {
  return run_child([&] {
    morv::begin_run("MORVTEST");
    morv::open_file(name, 1, morv::no_record_length, binary);
    std::string got;
    for (text b = morv::read_byte(1); !b.empty(); b = morv::read_byte(1)) got += b;
    note(got + "\n");
    morv::close_file(1);
  });
}

TEST(NameMatching, TypedNamesFindHostFiles) {
  scratch_dir dir;
  ::mkdir((dir / "Sub").c_str(), 0777);
  ::mkdir((dir / "order").c_str(), 0777);
  ::mkdir((dir / "exact").c_str(), 0777);
  write_file(dir / "rec.bin", "lower");
  write_file(dir / "firmware_build", "long");
  write_file(dir / "Sub/data.bin", "in sub");
  // All three give REC.BIN; none is exactly that.
  write_file(dir / "order/rEc.bin", "second");
  write_file(dir / "order/reC.BIN", "third");
  write_file(dir / "order/Rec.bin", "first");
  // RECORDSA-X gives RECORDSA.-X and comes first in byte order, but the exact name wins.
  write_file(dir / "exact/RECORDSA-X", "not exact");
  write_file(dir / "exact/RECORDSA.-X", "exact");
  const std::set<std::string> before = paths_in(dir.path());
  struct row {
    std::string label;
    text name;
    std::string content;
  } rows[] = {
      {"upper case finds lower case", "REC.BIN", "lower"},
      {"as typed", "rec.bin", "lower"},
      {"long host name by its short form", "firmware._bu", "long"},
      {"long host name typed whole", "FIRMWARE_BUILD", "long"},
      {"folder and file", "SUB\\DATA.BIN", "in sub"},
      {"first in byte order", "order\\rec.bin", "first"},
      {"exact name before byte order", "exact\\recordsa.-x", "exact"},
      {"exact name found by the host's other name", "exact\\recordsa-x", "exact"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    const child_result r = read_through(c.name);
    EXPECT_EQ(r.out, c.content + "\n");
    EXPECT_EQ(r.exit_code, 99);
  }
  EXPECT_EQ(paths_in(dir.path()), before);  // nothing was created
}

TEST(NameMatching, MissingFileIsCreatedUnderItsNormalisedName) {
  scratch_dir dir;
  ::mkdir((dir / "Sub").c_str(), 0777);
  // Created by binary mode, then found again in the same run under other forms of the name.
  const child_result r = run_child([] {
    morv::begin_run("MORVTEST");
    morv::open_file("new.bin", 1, morv::no_record_length, binary);
    morv::close_file(1);
    morv::open_file("NEW.BIN", 2, morv::no_record_length, output);
    morv::select_output(2);
    morv::print_text("made");
    morv::end_print();
    morv::close_file(2);
    morv::open_file("sub\\new.txt", 3, morv::no_record_length, output);
    morv::close_file(3);
  });
  EXPECT_EQ(r.exit_code, 99) << r.out;
  EXPECT_EQ(paths_in(dir.path()), (std::set<std::string>{"NEW.BIN", "Sub/", "Sub/NEW.TXT"}));
  EXPECT_EQ(read_file(dir / "NEW.BIN"), "made");
  EXPECT_EQ(read_through("new.bin").out, "made\n");
}

// A dangling symbolic link is a missing file: it is created where the link points, or the run
// ends with 76 when the folder there is missing. Each case runs morvbin beside a run without the
// link that leaves the same output.
TEST(NameMatching, DanglingLinkIsCreatedWhereItPoints) {
  const std::string records = read_file(std::string(MORV_SOURCE_DIR) + "/examples/rec.bin");
  const std::string path_not_found = report_line("Path not found", "MORVBIN ");
  struct row {
    std::string label;
    std::string link, target;      // the link in the run's folder, and where it points
    std::string source;            // the record file beside it, if any ("" for none)
    std::string through;           // the file the link leads to, after the run
    std::string instead;           // the file of the run without the link that it matches
  } rows[] = {
      // The record file is created empty; then the run ends as it does on a new empty file.
      {"record file", "REC.BIN", "NEWFILE", "", "NEWFILE", "REC.BIN"},
      {"listing", "BINFILES.TXT", "out/list.txt", records, "out/list.txt", "BINFILES.TXT"},
      {"record file, folder missing", "REC.BIN", "nowhere/NEWFILE", "", "", ""},
      {"listing, folder missing", "BINFILES.TXT", "nowhere/list.txt", records, "", ""},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.label);
    scratch_dir dir;
    ::mkdir((dir / "plain").c_str(), 0777);
    ::mkdir((dir / "linked").c_str(), 0777);
    ::mkdir((dir / "linked/out").c_str(), 0777);
    if (!c.source.empty()) {
      write_file(dir / "plain/rec.bin", c.source);
      write_file(dir / "linked/rec.bin", c.source);
    }
    ASSERT_EQ(::symlink(c.target.c_str(), (dir / "linked/" + c.link).c_str()), 0);
    const child_result r = run_program("morvbin", "rec.bin\n", dir / "linked");
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(dir / "linked/" + c.link, ec), c.target) << "the link stays";
    if (c.through.empty()) {
      EXPECT_EQ(mask_locations(r.out), dialogue_output("rec.bin") + path_not_found);
      EXPECT_EQ(r.exit_code, morv::path_not_found);
      EXPECT_FALSE(file_exists(dir / "linked/nowhere"));
      continue;
    }
    const child_result plain = run_program("morvbin", "rec.bin\n", dir / "plain");
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.exit_code, plain.exit_code);
    std::map<std::string, std::string> linked = files_in(dir / "linked");
    linked.erase(c.link);  // read through the link, it is its target
    linked.erase(c.through);
    linked[c.instead] = read_file(dir / "linked/" + c.through);
    EXPECT_EQ(linked, files_in(dir / "plain"));
  }
}

// --- A long current folder ------------------------------------------------------------------------

// A folder whose whole path has `length` characters, made below the scratch folder one step at a
// time and taken down the same way: with a name after it, its path is too long to hand to the host
// whole, so everything inside it is reached from within.
class deep_folder {
 public:
  deep_folder(const scratch_dir& dir, std::size_t length) : base_(dir.path()), path_(dir.path()) {
    enter(base_);
    for (std::size_t left = length - base_.size(); left > 0;) {
      std::size_t n = std::min<std::size_t>(200, left - 1);
      if (left - (n + 1) == 1) --n;  // a last step of one character would have no name
      parts_.emplace_back(n, 'd');
      if (::mkdir(parts_.back().c_str(), 0777) != 0) throw std::runtime_error("mkdir");
      enter(parts_.back());
      path_ += "/" + parts_.back();
      left -= n + 1;
    }
    enter(base_);
  }
  ~deep_folder() {
    if (::chdir(path_.c_str()) == 0) {
      std::error_code ec;
      for (auto& entry : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove_all(entry.path(), ec);
      for (auto part = parts_.rbegin(); part != parts_.rend(); ++part)
        if (::chdir("..") != 0 || ::rmdir(part->c_str()) != 0) break;
    }
    if (::chdir(base_.c_str()) != 0) {
    }
  }
  deep_folder(const deep_folder&) = delete;
  deep_folder& operator=(const deep_folder&) = delete;

  const std::string& path() const { return path_; }
  void put(const std::string& name, const std::string& bytes) const {
    enter(path_);
    write_file(name, bytes);
    enter(base_);
  }
  void make_folder(const std::string& name) const {
    enter(path_);
    if (::mkdir(name.c_str(), 0777) != 0) throw std::runtime_error("mkdir " + name);
    enter(base_);
  }
  std::map<std::string, std::string> files() const {
    enter(path_);
    auto files = files_in(".");
    enter(base_);
    return files;
  }

 private:
  static void enter(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir " + folder.substr(0, 40));
  }
  std::string base_, path_;
  std::vector<std::string> parts_;
};

// The current folder is asked for once a run; removed during the run, it is error 68 at the next
// open of a relative name, as when the host cannot tell it at the first (output mode too), while
// an absolute name still opens (an existing file's exact path: the scratch folder's own name would
// be put through the name rules, and another test's folder could match it).
TEST(CurrentFolder, RemovedDuringTheRunIsDeviceUnavailable) {
  for (const int mode : {binary, morv::output_mode}) {
    SCOPED_TRACE(mode);
    scratch_dir dir;
    const std::string gone = dir / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0777), 0);
    const std::string elsewhere = dir / "else.bin";
    write_file(elsewhere, "");
    const child_result r = run_child([&] {
      if (::chdir(gone.c_str()) != 0) _exit(96);
      morv::begin_run("MORVTEST");
      morv::open_file("a.bin", 1, morv::no_record_length, binary);
      morv::close_file(1);
      if (::unlink("A.BIN") != 0 || ::rmdir(gone.c_str()) != 0) _exit(95);
      morv::open_file(elsewhere, 2, morv::no_record_length, mode);
      note("absolute opened\n");
      morv::open_file("b.bin", 1, morv::no_record_length, mode);
      note("relative opened\n");
    });
    EXPECT_EQ(mask_locations(r.out), "absolute opened\n" + report(morv::device_unavailable));
    EXPECT_EQ(r.exit_code, morv::device_unavailable);
  }
}

// Up to the longest current folder the host can tell (PATH_MAX less its terminating zero), a
// relative name opens as in a short one, though the folder and the name together are too long.
TEST(LongCurrentFolder, ProgramsRunAsInAShortOne) {
  const std::string records = read_file(std::string(MORV_SOURCE_DIR) + "/examples/rec.bin");
  for (const char* program : {"morvbin", "morvhex"}) {
    SCOPED_TRACE(program);
    scratch_dir dir;
    ::mkdir((dir / "short").c_str(), 0777);
    write_file(dir / "short/rec.bin", records);
    const child_result expected = run_program(program, "rec.bin\n", dir / "short");
    ASSERT_EQ(expected.exit_code, 0) << expected.out;
    for (std::size_t length : {4083u, 4088u, 4095u}) {
      SCOPED_TRACE(length);
      deep_folder deep(dir, length);
      ASSERT_EQ(deep.path().size(), length);
      deep.put("rec.bin", records);
      const child_result r = run_program(program, "rec.bin\n", deep.path());
      EXPECT_EQ(r.out, expected.out);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(deep.files(), files_in(dir / "short"));
    }
  }
}

// A typed folder below a long current folder is matched onto its host name (sub for Sub) by reading
// the current folder from within, as the files in it are opened.
TEST(LongCurrentFolder, TypedSubfolderIsMatched) {
  const std::string records = read_file(std::string(MORV_SOURCE_DIR) + "/examples/rec.bin");
  scratch_dir dir;
  ::mkdir((dir / "short").c_str(), 0777);
  ::mkdir((dir / "short/Sub").c_str(), 0777);
  write_file(dir / "short/Sub/rec.bin", records);
  const child_result expected = run_program("morvbin", "sub\\rec.bin\n", dir / "short");
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  deep_folder deep(dir, 4095);  // the longest the host tells; with "/Sub" past what it takes
  deep.make_folder("Sub");
  deep.put("Sub/rec.bin", records);
  const child_result r = run_program("morvbin", "sub\\rec.bin\n", deep.path());
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(deep.files(), files_in(dir / "short"));
}

}  // namespace
