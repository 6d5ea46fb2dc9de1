// The programs' command line: `[-q] [--] [FILE]`, or -h/--help or -V/--version alone. Without
// arguments a program runs its dialogue as ever. FILE answers the prompt as if typed, with no
// display and no keyboard; -q (with FILE) leaves standard output empty. --help and --version answer
// on standard output and exit 0; anything else is refused with one line on standard error and exit
// status 2. Answering and refusing touch neither the terminal nor a file.
#pragma once

namespace morv {

enum class program { morvbin, morvhex };

// Called first thing in main, before begin_run; returns only when a run is to follow, with the
// command line kept for begin_run and the dialogue (command_line.h).
void take_arguments(int argc, char** argv, program which);

}  // namespace morv
