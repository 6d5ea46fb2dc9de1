// The command line (arguments.h, command_line.h): -h/--help and -V/--version answered, `[-q] [--]
// [FILE]` kept for the run, anything else refused, before the run begins. Public, called by the
// programs first; of the library it uses only the host's opening of the standard streams.
#include "morv/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "morv/command_line.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

// The longest answer the prompt takes, and so the longest FILE.
constexpr std::size_t longest_answer = 255;

// What an exit says of an answer that could not be written, as of a run's standard output.
constexpr int unwritable_output_status = 57;

command_line given;

// What sets one program's help apart from the other's.
struct program_text {
  const char* name;
  const char* summary;
  const char* files;
  const char* statuses;
};

constexpr program_text programs[] = {
    {"morvbin",
     "Splits a record file into segment files, one for each run of records whose\n"
     "word addresses follow on without a gap, and lists them in BINFILES.TXT.\n",
     "The segment files (0100H.BIN for a segment at word address 0100 hex) and\n"
     "BINFILES.TXT are written in the current directory.\n",
     "Exit status: 0 at the end record, 1 for a damaged record file, 2 for a refused\n"
     "command line, 57 for an unwritable standard output, else the error's number.\n"},
    {"morvhex",
     "Writes a record file out as a hex listing: one line per record, every byte\n"
     "as two upper-case hex digits.\n",
     "The listing is named by the first three characters of the typed name and\n"
     "HEX.HEX: rec.bin gives RECHEX.HEX, in the current directory.\n",
     "Exit status: 0 at the end record, 2 for a refused command line, 57 for an\n"
     "unwritable standard output, else the number of the run-time error.\n"},
};

std::string help_text(const program_text& p) {
  const std::string name = p.name;
  return "Usage: " + name + " [-q] [--] [FILE]\n"
         "   or: " + name + " -h | --help | -V | --version\n\n" + p.summary +
         "\n"
         "Without FILE it asks for the record file's name at its prompt, \"Enter the\n"
         "Source file name ? \". FILE answers the prompt as if typed there, and the\n"
         "dialogue goes to standard output as plain text: nothing is read from standard\n"
         "input and nothing waits for a key. A FILE that names no file is refused.\n\n" +
         p.files +
         "\n"
         "  -q, --quiet    with FILE: nothing on standard output; a run that fails says\n"
         "                 why in one line on standard error\n"
         "  -h, --help     show this help and exit\n"
         "  -V, --version  show the version and exit\n\n" +
         p.statuses + "The manual, man " + name + ", has the details.\n";
}

// An answer that could not be written fails, as a run's standard output does: a script must not
// take a lost answer for one.
[[noreturn]] void answer(const program_text& p, const std::string& out) {
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", p.name, std::strerror(errno));
    std::exit(unwritable_output_status);
  }
  std::exit(0);
}

[[noreturn]] void refuse(const program_text& p, const std::string& why) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", p.name, why.c_str(), p.name);
  std::exit(2);
}

std::string quoted(std::string_view argument) { return "'" + shown_name(text(argument)) + "'"; }

}  // namespace

shown_byte::shown_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 32 && byte != 127) {
    chars_[0] = c;
    size_ = 1;
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  chars_[0] = '\\';
  chars_[1] = 'x';
  chars_[2] = digits[byte >> 4];
  chars_[3] = digits[byte & 15u];
  size_ = 4;
}

text shown_name(const text& name) {
  text s;
  for (const char c : name) s += shown_byte(c).chars();
  return s;
}

const command_line& given_command_line() { return given; }

void take_arguments(int argc, char** argv, program which) {
  host::open_standard_streams();
  const program_text& p = programs[static_cast<std::size_t>(which)];
  command_line c;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && !a.empty() && a.front() == '-') {  // "-" too: FILE is never stdin
      const bool help = a == "-h" || a == "--help";
      if (help || a == "-V" || a == "--version") {
        if (argc > 2) refuse(p, quoted(a) + " goes alone");
        answer(p, help ? help_text(p) : std::string(p.name) + " " MORV_VERSION "\n");
      }
      if (c.file_given) refuse(p, "option " + quoted(a) + " after FILE");
      if (a != "-q" && a != "--quiet") refuse(p, "unknown option " + quoted(a));
      c.quiet = true;
    } else if (c.file_given) {
      refuse(p, "a second FILE, " + quoted(a));
    } else {
      c.file_given = true;
      c.file = a;
    }
  }
  if (c.quiet && !c.file_given) refuse(p, "-q needs a FILE");
  if (c.file.size() > longest_answer) {
    std::fprintf(stderr, "%s: %s: File name too long\n", p.name, shown_name(c.file).c_str());
    std::exit(2);
  }
  given = std::move(c);
}

}  // namespace morv
