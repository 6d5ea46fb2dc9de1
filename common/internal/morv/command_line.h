// What the command line asked of the run, as take_arguments (arguments.h) left it: a FILE that
// answers the prompt, quiet mode, the folder of the outputs and morvhex's listing.
#pragma once

#include <string>
#include <string_view>

#include "morv/text.h"

namespace morv {

struct command_line {
  bool file_given = false;  // FILE answers the prompt; the run has no display and no keyboard
  text file;                // at most 255 bytes
  bool quiet = false;       // nothing on standard output (only with FILE)
  std::string directory;    // -C: the outputs are made there; empty when not given
  bool output_given = false;  // -o (morvhex): the listing is `output`, an exact host path
  std::string output;         // "-" for standard output
  bool names_listing = false;  // the program is morvhex, whose listing the command line names
};

const command_line& given_command_line();

// The exit status of an answer or a run whose standard output could not be written, where it would
// have been 0 or 1: the number of "Device I/O error".
inline constexpr int unwritable_output_status = 57;

// The FILE as it is named in a message: on one line, control bytes as \xNN.
text shown_name(const text& name);

// The listing's name from FILE, as the command line gives it: FILE's last path component up to its
// first dot, at most three characters of it, then "HEX.HEX" (fw.rec gives fwHEX.HEX, which the
// rules make FWHEX.HEX; .rec gives HEX.HEX).
text listing_name_of(const text& file);

// One byte of it as shown, itself or \xNN; needs no memory, for a message made when there is none.
class shown_byte {
 public:
  explicit shown_byte(char c);
  std::string_view chars() const { return {chars_, size_}; }

 private:
  char chars_[4];
  std::size_t size_;
};

}  // namespace morv
