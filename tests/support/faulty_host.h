// A host whose system calls fail on demand. The seam (morv/host/sys.h) is filled with functions of
// our own, in a child process that runs a scenario:
//
// - every other call of each kind but the closes is first interrupted (EINTR), and every other
//   close reports EINTR after closing, as Linux does;
// - every other read or write of two bytes or more moves only half of them;
// - once armed, one kind of call fails at every call with one errno, or, for a write, moves
//   nothing and tells no error; a given number of its calls may go through first, and a failing
//   fallocate may reserve what it was asked before it fails.
// - the terminal's writes (standard output, the display) are interrupted and cut short as well, on a
//   count of their own, and never fail.
//
// The interruptions and short transfers must change nothing that a run leaves; the armed failure is
// what the run has to report.
#pragma once

namespace morv::test {

enum class host_call {
  open, close, read, pread, write, pwrite, fallocate, ftruncate, fstat, stat, fstatfs, getcwd, opendir, readdir,
  closedir
};

struct host_failure {
  host_call call = host_call::open;
  int error = 0;  // the errno; 0: a write that moves nothing (a short write without an error)
  int read_only_error = 0;  // when not 0, what an open for reading only fails with instead
  long after = 0;  // the calls of its kind that reach the host before the first failure
  // A failing fallocate is made on the host first, then reports the error: a file system may keep
  // what it found of a reservation that it refuses.
  bool made_first = false;
};

// In the child: the noisy host in place of the real one.
void install_noisy_host();

// From now on `failure` happens at every call of its kind, once `failure.after` of them have gone
// through.
void arm(const host_failure& failure);

// The calls of a kind that reached the real host.
long real_calls(host_call call);

}  // namespace morv::test
