// The command line (arguments.h, command_line.h): -h/--help and -V/--version answered, `[-q]
// [-C DIR] [-o LISTING] [--] [FILE]` kept for the run, anything else refused, before the run
// begins. Public, called by the programs first; of the library it uses only the host's opening of
// the standard streams and its characters, and the longest answer the prompt takes (editor.h).
#include "morv/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "morv/command_line.h"
#include "morv/editor.h"
#include "morv/host/charset.h"
#include "morv/host/terminal.h"

namespace morv {

namespace {

command_line given;

// What sets one program's help apart from the other's.
struct program_text {
  const char* name;
  const char* usage;  // the options of a run
  const char* summary;
  const char* files;
  const char* directory;  // what -C puts in DIR
  const char* options;  // the options only this program has
  const char* statuses;
};

constexpr program_text programs[] = {
    {"morvbin", "[-q] [-C DIR] [--] [FILE]",
     "Splits a record file into segment files, one for each run of records whose\n"
     "word addresses follow on without a gap, and lists them in BINFILES.TXT.\n",
     "The segment files (0100H.BIN for a segment at word address 0100 hex) and\n"
     "BINFILES.TXT are written in the current directory, or with FILE in DIR.\n",
     "the outputs are made in DIR, which must exist",
     "",
     "Exit status: 0 at the end record, 1 for a damaged record file, 2 for a refused\n"
     "command line, 57 for an unwritable standard output, else the error's number.\n"
     "The manual, man morvbin, has the details.\n"},
    {"morvhex", "[-q] [-C DIR] [-o LISTING] [--] [FILE]",
     "Writes a record file out as a hex listing: one line per record, every byte\n"
     "as two upper-case hex digits.\n",
     "The listing is named by the first three characters of the typed name and\n"
     "HEX.HEX (rec.bin gives RECHEX.HEX); with FILE by at most three before the\n"
     "first dot of FILE's last part (../src/fw.rec gives FWHEX.HEX), here or in DIR.\n",
     "the listing, unless -o names it, goes in DIR",
     "  -o, --output=LISTING with FILE: the listing is LISTING; - for standard output\n",
     "Exit status: 0 at the end record, 2 for a refused command line, 57 for an\n"
     "unwritable standard output, else the error's number; man morvhex has more.\n"},
};

std::string help_text(const program_text& p) {
  const std::string name = p.name;
  // At most 23 lines of at most 79 columns: the whole help on a terminal of 24 rows.
  return "Usage: " + name + " " + p.usage + "\n"
         "   or: " + name + " -h | --help | -V | --version\n\n" + p.summary +
         "\n"
         "Without FILE it asks for the record file's name at its prompt. FILE answers\n"
         "the prompt as if typed there, the dialogue going to standard output as plain\n"
         "text, with nothing read from standard input and no key wait. A FILE that\n"
         "names no file, or an output that cannot be made, is refused before anything\n"
         "is made. Options may come before or after FILE; -- ends them.\n\n" +
         p.files +
         "\n"
         "  -q, --quiet          with FILE: nothing on standard output; a run that fails\n"
         "                       says why in one line on standard error\n"
         "  -C, --directory=DIR  with FILE: " + p.directory + "\n" + p.options + "\n" + p.statuses;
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
  chars_[0] = '\\';
  chars_[1] = 'x';
  chars_[2] = hex_digits[byte >> 4];
  chars_[3] = hex_digits[byte & 15u];
  size_ = 4;
}

text shown_name(const text& name) {
  text s;
  for (const char c : name) s += shown_byte(c).chars();
  return s;
}

const command_line& given_command_line() { return given; }

text listing_name_of(const text& file) {
  const std::size_t last = file.find_last_of("/\\:");
  const std::string_view part = std::string_view(file).substr(last == text::npos ? 0 : last + 1);
  const std::string_view stem = part.substr(0, part.find('.'));
  std::size_t end = 0;
  for (int n = 0; n < 3 && end < stem.size(); ++n) end += host::char_length(stem, end);
  return text(stem.substr(0, end)) + "HEX.HEX";
}

void take_arguments(int argc, char** argv, program which) {
  host::open_standard_streams();
  const program_text& p = programs[static_cast<std::size_t>(which)];
  command_line c;
  c.names_listing = which == program::morvhex;
  bool options_end = false;
  // -C and -o at most once: a second one is a slip the user should see, not one that wins. -q
  // says the same however often it is given (`-q -q` has always run), so `-qq` runs too.
  auto set_quiet = [&] { c.quiet = true; };
  auto set_directory = [&](std::string_view shown, std::string value) {
    if (!c.directory.empty()) refuse(p, "a second " + quoted(shown));
    c.directory = std::move(value);
    if (c.directory.empty()) refuse(p, "-C needs a folder's name");
  };
  auto set_output = [&](std::string_view shown, std::string value) {
    if (c.output_given) refuse(p, "a second " + quoted(shown));
    c.output = std::move(value);
    c.output_given = true;
    if (c.output.empty()) refuse(p, "-o needs a file's name, or -");
  };
  auto next_value = [&](int& i, std::string_view option) -> std::string {
    if (i + 1 >= argc) refuse(p, "option " + quoted(option) + " needs a value");
    return argv[++i];
  };
  auto alone = [&](std::string_view option, bool help) {
    if (argc > 2) refuse(p, quoted(option) + " goes alone");
    answer(p, help ? help_text(p) : std::string(p.name) + " " MORV_VERSION "\n");
  };
  // --name, --name=value or --name value.
  auto long_option = [&](int& i, std::string_view a) {
    const std::size_t equals = a.find('=');
    const std::string_view name = a.substr(0, equals);
    const bool takes_value = name == "--directory" || (c.names_listing && name == "--output");
    if (equals == std::string_view::npos && (a == "--help" || a == "--version")) {
      alone(a, a == "--help");
    } else if (a == "--quiet") {
      set_quiet();
    } else if (takes_value) {
      std::string value = equals == std::string_view::npos ? next_value(i, a) : std::string(a.substr(equals + 1));
      if (name == "--directory")
        set_directory(a, std::move(value));
      else
        set_output(a, std::move(value));
    } else {
      refuse(p, "unknown option " + quoted(a));
    }
  };
  // Short options bundled as getopt takes them (-qC DIR, -qCDIR, -qo -): an option that takes a
  // value takes the rest of the word, or the next word when the rest is empty.
  auto short_options = [&](int& i, std::string_view a) {
    if (a.size() == 1) refuse(p, "unknown option '-'");  // FILE is never standard input
    for (std::size_t at = 1; at < a.size();) {
      const std::size_t length = host::char_length(a, at);
      const std::string option = "-" + std::string(a.substr(at, length));
      at += length;
      if (option == "-h" || option == "-V") {
        if (a.size() > 2) refuse(p, quoted(option) + " goes alone");
        alone(option, option == "-h");
      } else if (option == "-q") {
        set_quiet();
      } else if (option == "-C" || (c.names_listing && option == "-o")) {
        std::string value = at < a.size() ? std::string(a.substr(at)) : next_value(i, option);
        if (option == "-C")
          set_directory(option, std::move(value));
        else
          set_output(option, std::move(value));
        return;
      } else {
        refuse(p, "unknown option " + quoted(option));
      }
    }
  };
  // Options anywhere before "--", as getopt's permutation takes them; FILE is the one operand.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a.substr(0, 2) == "--") {
      long_option(i, a);
    } else if (!options_end && !a.empty() && a.front() == '-') {
      short_options(i, a);
    } else if (c.file_given) {
      refuse(p, "a second FILE, " + quoted(a));
    } else {
      c.file_given = true;
      c.file = a;
    }
  }
  if (!c.file_given) {
    if (c.quiet) refuse(p, "-q needs a FILE");
    if (!c.directory.empty()) refuse(p, "-C needs a FILE");
    if (c.output_given) refuse(p, "-o needs a FILE");
  }
  if (c.output_given && c.output == "-") c.quiet = true;  // the listing alone goes to standard output
  if (c.file.size() > longest_answer) {  // the longest answer the prompt takes
    std::fprintf(stderr, "%s: %s: File name too long\n", p.name, shown_name(c.file).c_str());
    std::exit(2);
  }
  given = std::move(c);
}

}  // namespace morv
