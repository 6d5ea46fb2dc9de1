// What the command line asked of the run, as take_arguments (arguments.h) left it: a FILE that
// answers the prompt, and quiet mode.
#pragma once

#include <string_view>

#include "morv/text.h"

namespace morv {

struct command_line {
  bool file_given = false;  // FILE answers the prompt; the run has no display and no keyboard
  text file;                // at most 255 bytes
  bool quiet = false;       // nothing on standard output (only with FILE)
};

const command_line& given_command_line();

// The FILE as it is named in a message: on one line, control bytes as \xNN.
text shown_name(const text& name);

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
