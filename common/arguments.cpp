// The command line (arguments.h): --help and --version answered, anything else refused, before the
// run begins. Public, called by the programs first; of the library it uses only the host's opening
// of the standard streams.
#include "morv/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "morv/host/terminal.h"

namespace morv {

namespace {

// What sets one program's help apart from the other's.
struct program_text {
  const char* name;
  const char* summary;
  const char* files;
};

constexpr program_text programs[] = {
    {"morvbin",
     "Splits a record file into segment files, one for each run of records whose\n"
     "word addresses follow on without a gap, and lists them in BINFILES.TXT.\n",
     "The segment files (0100H.BIN for a segment at word address 0100 hex) and\n"
     "BINFILES.TXT are written in the current directory.\n"},
    {"morvhex",
     "Writes a record file out as a hex listing: one line per record, every byte\n"
     "as two upper-case hex digits.\n",
     "The listing is named by the first three characters of the typed name and\n"
     "HEX.HEX: rec.bin gives RECHEX.HEX, in the current directory.\n"},
};

std::string help_text(const program_text& p) {
  const std::string name = p.name;
  return "Usage: " + name + " [--help | --version]\n\n" + p.summary + "\n" + name +
         " takes no other arguments: it asks for the record file's name at its\n"
         "prompt, \"Enter the Source file name ? \". From a script, give the name on\n"
         "standard input; the dialogue and the messages go to standard output:\n\n"
         "  printf 'rec.bin\\n' | " + name + " > " + name + ".log\n\n" + p.files +
         "\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n\n"
         "The manual, man " + name + ", describes the record file, the answer line's keys,\n"
         "the errors and the exit status.\n";
}

// The argument as typed, but on one line: control bytes are shown as \xNN.
std::string shown(std::string_view argument) {
  std::string s;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      s += c;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    s += escape;
  }
  return s;
}

// An answer that could not be written fails: a script must not take a lost answer for one.
[[noreturn]] void answer(const program_text& p, const std::string& out) {
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", p.name, std::strerror(errno));
    std::exit(2);
  }
  std::exit(0);
}

}  // namespace

void take_arguments(int argc, char** argv, program which) {
  host::open_standard_streams();
  if (argc < 2) return;
  const program_text& p = programs[static_cast<std::size_t>(which)];
  const std::string_view first = argv[1];
  if (first == "--help") answer(p, help_text(p));
  if (first == "--version") answer(p, std::string(p.name) + " " MORV_VERSION "\n");
  std::fprintf(stderr, "%s: unknown argument '%s'; try '%s --help'\n", p.name, shown(first).c_str(),
               p.name);
  std::exit(2);
}

}  // namespace morv
