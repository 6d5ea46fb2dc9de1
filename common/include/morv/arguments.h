// The programs' command line. Without arguments a program runs its dialogue; --help and --version
// answer on standard output and exit 0; any other argument is refused with one line on standard
// error and exit status 2. Answering touches neither the terminal nor a file.
#pragma once

namespace morv {

enum class program { morvbin, morvhex };

// Called first thing in main, before begin_run; returns only when there are no arguments. The
// first argument decides, as with other commands: `--help x` shows the help.
void take_arguments(int argc, char** argv, program which);

}  // namespace morv
