// The one way the tests and the fuzz targets run something in a child process: a function of the
// test (run_child) or a built program (run_executable), with no controlling terminal, standard
// input a pipe holding given bytes (or /dev/null), and standard output and standard error each
// read back whole. Needs no test framework.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morv::test {

struct child_result {
  std::string out;     // what the child wrote to standard output
  std::string err;     // and to standard error
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;  // killed at the time limit
  bool input_read = false;  // with input_in_file: the child read some of its standard input
};

struct child_options {
  std::string dir;                   // where the child runs; empty: here
  std::optional<std::string> input;  // standard input: a pipe with these bytes; none: /dev/null
  bool input_in_file = false;        // standard input a file holding `input`, not a pipe
  std::string out_path;              // standard output into this existing file instead of read back
  bool as_nobody = false;            // the child runs as `nobody` (the tests run as root); a program
                                     // run so is a copy in a folder that `nobody` may enter
  std::function<void()> in_child;    // runs in the child just before the body or the program
  int time_limit_ms = 0;             // killed (SIGKILL) after this long; 0: no limit
};

// The folder for temporary files: $TMPDIR when it is set, else /tmp.
std::string temp_folder();
// A fresh folder of this run's own below temp_folder(), named `what` and a unique ending, mode 0700;
// its path. For a folder that `nobody` must reach (`for_nobody`), one below
// $MORV_TEST_NOBODY_TMPDIR (tests/run.sh makes it), else /tmp, instead when somebody else may not
// search every folder down to temp_folder() (a TMPDIR in a home of mode 0700).
std::string make_temp_folder(const std::string& what, bool for_nobody = false);

// Runs `body` in a child process. A body that returns exits with code 99, which no end of a run
// gives (a run-time error exits with its number, 1 to 76 here, a break with 130). A child that
// cannot change to `dir` exits with 97, one that cannot become `nobody` with 98.
child_result run_child(const std::function<void()>& body, const child_options& options);

// Runs the program at `path` with these arguments (argv[0] is the path). Spawned without a fork
// when the options need nothing run in the child: the fuzz targets' process is large, and copying
// its page tables for every run would cost more than the run. A program that cannot be started
// exits with 96.
child_result run_executable(const std::string& path, const std::vector<std::string>& arguments,
                            const child_options& options = {});

}  // namespace morv::test
