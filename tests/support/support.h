// What the tests share: scratch folders, whole files, runs in a child process, the built programs,
// the real faults of the host (a full disk, an unprivileged user), and the GoogleTest checks of
// outputs against each other and against the models (compare.h, models.h, child.h hold what the
// fuzz targets share too).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "compare.h"
#include "models.h"

namespace morv::test {

// A fresh folder of this run's own (make_temp_folder), made the current directory; removed (with
// whatever mounts the test made inside it) when the test ends, also when it fails. Readable and
// writable by everybody, and where the tests run as root one that `nobody` can reach.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// The whole file, also one that the test made write-only; fails the test when missing.
std::string read_file(const std::string& path);
// A file that another process is still writing, such as a pane's recording: once it ends with
// `last`, or once it has stopped growing for a moment (`last` empty); at most timeout_ms.
std::string read_file_when_written(const std::string& path, const std::string& last = "", int timeout_ms = 5000);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
std::string bytes_of_hex(const std::string& hex);  // "08 08 01 00" -> the bytes

// Every path below a folder, relative to it, folders marked with a trailing "/".
std::set<std::string> paths_in(const std::string& dir);

// Every regular file in a folder, by name, with its content.
std::map<std::string, std::string> files_in(const std::string& dir);

// A folder's whole tree: every regular file below it by its path relative to it, and every folder
// as its path and "/", empty.
folder_files folder_tree(const std::string& dir);
// Makes such a tree below `dir`: each file with the folders it needs, a name ending in "/" an empty
// folder.
void put_tree(const std::string& dir, const folder_files& files);
// The tree `after` and the folders that the names of `before` made (for a record file in a
// subfolder): what the folder holds after a run that started from `before`.
folder_files with_folders_of(const folder_files& before, folder_files after);

// Runs `body` in a child process (child.h), standard input from /dev/null. What it writes to
// standard error is passed on to the test's, where a sanitizer's report is seen.
child_result run_child(const std::function<void()>& body, bool as_nobody = false);

// Runs a built program (morvbin, morvhex) in `dir` with `input` on standard input (a pipe), its
// standard error passed on as run_child's. `in_child` runs in the child just before the program
// starts: the limits or the environment of that run alone. A run that may hang (it waits on a FIFO)
// is killed after time_limit_ms (0: never), so that it fails fast.
child_result run_program(const std::string& program, const std::string& input,
                         const std::string& dir, bool as_nobody = false,
                         const std::function<void()>& in_child = {}, int time_limit_ms = 0);
std::string program_path(const std::string& program);  // build/bin/<program>

// Each failure names `what`: which two outputs are compared.
void expect_same_bytes(const std::string& expected, const std::string& actual, const std::string& what);
void expect_same_files(const folder_files& expected, const folder_files& actual, const std::string& what);

// A program's run (run_program) and the files it left against the model's outcome: standard output
// is the dialogue with `typed` as the answer, then the model's tail; the files are the model's
// (a full disk's filler left out); the exit status is the model's.
void expect_program_as_modelled(const child_result& r, const folder_files& files, const std::string& typed,
                                const program_outcome& expected);

// One run of a built program on a folder, from the answer typed at its prompt, and everything it
// must give: the case tables of morvbin_test and morvhex_test.
struct program_run_case {
  std::string title;
  folder_files before;  // the folder before the run (the record file among it), as put_tree makes it
  std::string typed;    // the answer given at the prompt
  folder_files after;   // the whole folder after the run, but the folders that `before` made
  std::string ending;   // standard output after the dialogue, locations masked
  int exit_status = 0;  // 1 for the splitter's end without the end record, else the report's error number
};
std::ostream& operator<<(std::ostream& os, const program_run_case& c);

// The case run with its answer typed on standard input: the exit status, the standard output and
// the whole folder, byte for byte.
void expect_run_as_listed(const std::string& program, const program_run_case& c);
// The same answer given as FILE: nothing read from standard input, and the same exit status,
// standard output and folder as typed; or, for a FILE that names no file, refused with exit status
// 2 before anything is shown or made (where the prompt would have created it).
void expect_file_operand_runs_as_typed(const std::string& program, const program_run_case& c);

// A built program run in `dir` with these arguments, as a command of a script is: no controlling
// terminal, and standard input a file of a few bytes, of which `input_read` tells whether the run
// took any. `in_child` as for run_program.
child_result run_command(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& dir, const std::function<void()>& in_child = {});

// A small tmpfs mounted on `dir` (root only), with more mount options where given; false when
// mounting is not allowed here.
bool mount_small_disk(const std::string& dir, std::size_t bytes, const std::string& more_options = "");
// A block file system (ext4, blocks of 4096 bytes, none kept for root) of `bytes` in an image file
// beside `dir`, mounted on `dir` through a loop device (root only); false when that is not allowed
// here.
bool mount_block_disk(const std::string& dir, std::size_t bytes);
// A file system made by `mkfs` (a command and its options, to which the image's path is added) in
// an image of `bytes` beside `dir`, mounted on `dir` through a loop device (root only); false when
// that cannot be done here.
bool mount_image_disk(const std::string& dir, std::size_t bytes, const std::string& mkfs);
// Why such a disk cannot be had here, for a test that skips without it: the tests do not run as root,
// or this machine allows no tmpfs mount (no loop mount of an image, for a `block` disk).
std::string why_no_disk(bool block = false);
// The regular files below `dir` that hold disk blocks past their end (an extent past their length
// rounded up to whole blocks; more blocks than that where the file system lists no extents), each
// with what it holds: "NAME: 1 bytes in 16 blocks".
std::vector<std::string> files_with_blocks_past_their_end(const std::string& dir);
// Fills the disk mounted on `dir` up to its last `spare` bytes of room.
void fill_disk(const std::string& dir, std::size_t spare);
// The same with blocks reserved (fallocate) and the room checked after each step, the filler only
// growing: `spare` bytes are left, on a file system whose filler needs blocks of its own for its
// extents too, as far as the sizes it can take allow (a block or two fewer where they do not).
void fill_disk_exactly(const std::string& dir, std::size_t spare);
std::size_t free_blocks(const std::string& dir);  // left on the disk that holds `dir`

// A test name made of a case's description: "Left and Backspace" gives "LeftAndBackspace".
std::string name_of_case(const char* description);

// Tables of cases whose rows carry a `name`: the tests are named by it, and gtest prints a row as
// it. A test file brings the printer into its own namespace (`using morv::test::operator<<;`), where
// gtest looks for it.
template <class T>
std::string case_name(const ::testing::TestParamInfo<T>& p) {
  return p.param.name;
}
template <class T>
auto operator<<(std::ostream& os, const T& c) -> decltype(c.name, os) {
  return os << c.name;
}

// Whether the tests run as root (then refused access is tested as `nobody`).
bool running_as_root();

// All of `bytes` into `fd`, finishing writes that come short (a pipe under load, a signal); false
// when the reader has gone.
bool write_all(int fd, const std::string& bytes);

// Whether process `pid` is blocked reading (read(2)) and from which descriptor. `known` is false
// when the host does not tell (reading /proc/<pid>/syscall needs the right to trace the process).
struct read_state {
  bool known = false;
  int fd = -1;  // the descriptor it waits on, or -1 when it is not blocked in a read
};
read_state read_state_of(int pid);

}  // namespace morv::test
