/*
 * Sets up the folders, processes and disks a test needs and compares what a run leaves with what
 * was expected. The checks of a listed case create a scratch_dir, which becomes the current
 * directory of the whole test process, fill it with put_tree, run the program in a child and
 * compare its status, masked output and folder_tree. Mismatches there are recorded as failures
 * that let the test go on, whereas the mount functions return false so that a caller can skip. A
 * disk has to be mounted below the scratch folder for the destructor to unmount it.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "morv/matching.h"

namespace morv::test {

namespace {

// A mount point as /proc/self/mounts writes it, with a space, a tab, a line end or a backslash as
// an octal escape ("\040").
std::string unescaped(const std::string& field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash. For "\040" alone no other character
    // follows, so the search gives npos, which is at least 4, and 040 in base 8 is 32, a space. A
    // backslash without such digits is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4) {
      path += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

void unmount_below(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  std::vector<std::string> points;
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    point = unescaped(point);
    // The added slash keeps siblings out: for /tmp/a, /tmp/a/disk matches and /tmp/ab does not. A
    // mount on the folder itself is not matched either.
    if (point.rfind(dir + "/", 0) == 0) points.push_back(point);
  }
  // Later mounts go first, since one may lie inside an earlier one. MNT_DETACH takes a mount out
  // of the tree even while something still uses it.
  for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

}  // namespace

scratch_dir::scratch_dir() {
  char buffer[PATH_MAX];
  // Kept for the destructor; where the current directory cannot be told, it returns to the root
  // instead.
  previous_ = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
  path_ = make_temp_folder("morv-test-", running_as_root());
  ::chmod(path_.c_str(), 0777);
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
  forget_directories();
}

// Steps out of the folder and unmounts what lies below it before the removal, because a folder
// that is still a mount point cannot be removed and remove_all would empty the mounted disk first.
scratch_dir::~scratch_dir() {
  if (::chdir(previous_.c_str()) != 0) {
  }
  unmount_below(path_);
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
  // An entry gets its permissions in the loop body, before the iterator steps on and descends into
  // it, so a folder that the test closed to its owner can still be listed and emptied.
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  forget_directories();
}

std::string read_file(const std::string& path) {
  // A file the test made write-only is read all the same, as root would read it: with the owner's
  // read permission added for the moment of the read.
  struct stat st{};
  // The order of the conditions matters: errno is read straight after access, and chmod comes
  // last, so this is true only when the mode was really changed and has to be put back below.
  const bool unreadable = ::access(path.c_str(), R_OK) != 0 && errno == EACCES && ::stat(path.c_str(), &st) == 0 &&
                          st.st_uid == ::geteuid() && ::chmod(path.c_str(), st.st_mode | S_IRUSR) == 0;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing file " << path;
  std::ostringstream s;
  s << in.rdbuf();
  if (unreadable) ::chmod(path.c_str(), st.st_mode & 07777);
  return s.str();
}

std::string read_file_when_written(const std::string& path, const std::string& last, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Differs from an empty text, so that an empty file must be read as empty twice before it counts
  // as settled.
  std::string before = "\xff(not read)";
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string now = s.str();
    const bool ends_with_last =
        now.size() >= last.size() && now.compare(now.size() - last.size(), last.size(), last) == 0;
    // Without `last`, two reads 200 ms apart must agree; with it, the ending alone decides. At the
    // deadline whatever was read is returned with no failure recorded, so the caller has to check
    // the content.
    const bool done = last.empty() ? now == before : ends_with_last;
    if (done || std::chrono::steady_clock::now() >= end) return now;
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(last.empty() ? 200 : 20));
  }
}

bool file_exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a link whose target is gone counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed ASSERT leaves only this function: put_tree, for one, goes on with its next file.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string bytes_of_hex(const std::string& hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Other characters are skipped even between the two digits of a byte, so "4 1" gives 0x41. A
    // last digit without a partner is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return bytes;
}

std::set<std::string> paths_in(const std::string& dir) {
  std::set<std::string> paths;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string p = std::filesystem::relative(e.path(), dir).string();
    paths.insert(e.is_directory() ? p + "/" : p);
  }
  return paths;
}

std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
  return files;
}

// What is neither a folder nor a regular file is left out. That also keeps the walk from opening a
// FIFO, where a read would wait for a writer.
folder_files folder_tree(const std::string& dir) {
  folder_files files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(e.path(), dir).string();
    if (e.is_directory()) files[relative + "/"] = "";
    else if (e.is_regular_file()) files[relative] = read_file(e.path().string());
  }
  return files;
}

void put_tree(const std::string& dir, const folder_files& files) {
  for (auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    // Looks at the last character, so no name may be empty.
    if (name.back() == '/') {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
  }
}

// Cuts each name of `before` after every slash but a trailing one: "a/b/c" adds "a/" and "a/b/",
// while "a/b/" adds "a/" alone. A folder that `before` lists by itself therefore has to stand in
// `after` too if the run keeps it.
folder_files with_folders_of(const folder_files& before, folder_files after) {
  for (auto& [name, bytes] : before)
    for (auto slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1))
      after[name.substr(0, slash + 1)] = "";
  return after;
}

namespace {

child_result passing_on_errors(child_result r) {
  if (!r.err.empty()) std::fputs(r.err.c_str(), stderr);
  return r;
}

}  // namespace

child_result run_child(const std::function<void()>& body, bool as_nobody) {
  child_options o;
  o.as_nobody = as_nobody;
  // Passing child_options picks the other overload, the one that does the work, and not this
  // function again.
  return passing_on_errors(morv::test::run_child(body, o));
}

std::string program_path(const std::string& program) { return std::string(MORV_BIN_DIR) + "/" + program; }

child_result run_program(const std::string& program, const std::string& input, const std::string& dir,
                         bool as_nobody, const std::function<void()>& in_child, int time_limit_ms) {
  child_options o;
  o.dir = dir;
  o.input = input;
  o.as_nobody = as_nobody;
  o.in_child = in_child;
  o.time_limit_ms = time_limit_ms;
  return passing_on_errors(run_executable(program_path(program), {}, o));
}

void expect_same_bytes(const std::string& expected, const std::string& actual, const std::string& what) {
  if (expected != actual) ADD_FAILURE() << what << " differ: " << difference(expected, actual);
}

void expect_same_files(const folder_files& expected, const folder_files& actual, const std::string& what) {
  for (const std::string& d : folder_differences(expected, actual)) ADD_FAILURE() << what << ": " << d;
}

void expect_program_as_modelled(const child_result& r, const folder_files& files, const std::string& typed,
                                const program_outcome& expected) {
  EXPECT_EQ(r.exit_code, expected.exit_status);
  expect_same_bytes(dialogue_output(typed) + expected.tail, mask_locations(r.out), "standard output (model, program)");
  expect_same_files(expected.files, without(files, {".filler"}), "files (model, program)");
}

std::ostream& operator<<(std::ostream& os, const program_run_case& c) { return os << c.title; }

void expect_run_as_listed(const std::string& program, const program_run_case& c) {
  scratch_dir dir;
  put_tree(dir.path(), c.before);
  const child_result r = run_program(program, c.typed + "\n", dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, c.exit_status);
  EXPECT_EQ(mask_locations(r.out), dialogue_output(c.typed) + c.ending);
  // folder_tree lists every folder, and c.after need not name those that the files of c.before
  // brought along, so they are added to the expected side.
  expect_same_files(with_folders_of(c.before, c.after), folder_tree(dir.path()), "the folder (expected, left)");
}

// Runs the case with the name as an operand and then, in a second folder, with the name typed, and
// compares the two runs. Exit status 2 ends the check early: nothing may have changed, and the
// listed outcome must be one that allows a refusal.
void expect_file_operand_runs_as_typed(const std::string& program, const program_run_case& c) {
  scratch_dir dir;
  put_tree(dir.path(), c.before);
  const folder_files before = folder_tree(dir.path());
  const child_result r = run_command(program, {"--", c.typed}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.input_read);
  if (r.exit_code == 2) {
    EXPECT_EQ(r.err, program + ": " + c.typed + ": No such file\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folder_tree(dir.path()), before);
    // At the prompt the name found no folder, or made its file, upper case.
    auto last_part = [](std::string name) {
      // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole name is kept.
      // "sub\rec.bin" becomes "REC.BIN".
      name = name.substr(name.find_last_of("/\\") + 1);
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return name;
    };
    bool made = false;
    for (const auto& [name, bytes] : c.after)
      made = made || (c.before.count(name) == 0 && last_part(name) == last_part(c.typed));
    EXPECT_TRUE(made || c.exit_status == 76) << c.exit_status;
    return;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, c.exit_status);
  EXPECT_EQ(mask_locations(r.out), dialogue_output(c.typed) + c.ending);
  const folder_files files = folder_tree(dir.path());
  // Takes over as the current directory. The two destructors run in reverse order, so the process
  // goes back to the first folder and from there to where the test began.
  scratch_dir typed_dir;
  put_tree(typed_dir.path(), c.before);
  const child_result typed = run_program(program, c.typed + "\n", typed_dir.path());
  EXPECT_EQ(files, folder_tree(typed_dir.path()));
  // Compared without masking, so the locations must agree as well, which the masked check above
  // cannot show.
  EXPECT_EQ(r.out, typed.out);
}

// Unlike run_program, leaves standard error in the result without passing it on; the operand check
// compares it as part of the outcome.
child_result run_command(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& dir, const std::function<void()>& in_child) {
  child_options o;
  o.dir = dir;
  o.in_child = in_child;
  o.input = "typed\n";
  o.input_in_file = true;
  return run_executable(program_path(program), arguments, o);
}

// A folder that already exists will do, since the result of mkdir is not looked at. mode=0777
// applies to the root of the new tmpfs, which covers the folder's own permissions.
bool mount_small_disk(const std::string& dir, std::size_t bytes, const std::string& more_options) {
  ::mkdir(dir.c_str(), 0777);
  const std::string options =
      "size=" + std::to_string(bytes) + ",mode=0777" + (more_options.empty() ? "" : "," + more_options);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool mount_image_disk(const std::string& dir, std::size_t bytes, const std::string& mkfs) {
  ::mkdir(dir.c_str(), 0777);
  if (!running_as_root()) return false;  // no image made for nothing
  const std::string image = dir + ".img";
  // The steps are joined by &&, so the first that fails ends the chain and gives false. `mkfs`
  // goes in unquoted because it carries its options; the paths stand in single quotes and so may
  // not contain one.
  const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image + "' && " + mkfs + " '" + image +
                           "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + dir + "' 2>/dev/null";
  // The chmod has to wait for the mount: done earlier, it would change the folder underneath and
  // not the root of the new file system.
  if (std::system(make.c_str()) != 0) return false;
  ::chmod(dir.c_str(), 0777);
  return true;
}

bool mount_block_disk(const std::string& dir, std::size_t bytes) {
  // -F makes mkfs accept a plain file where it expects a block device.
  return mount_image_disk(dir, bytes, "mkfs.ext4 -q -F -b 4096 -m 0");
}

std::string why_no_disk(bool block) {
  if (!running_as_root()) return "mounting a disk needs root";
  return block ? "no loop mount of an ext4 image here" : "tmpfs cannot be mounted here";
}

namespace {

// Whether the file holds an extent that reaches past `end`, by FIEMAP. It asks for the file's data
// extents alone, so that a block of the file system's own (an extent tree's, which ext4 counts in
// st_blocks once a file has more than four extents) is not taken for a reservation. Empty when the
// file system cannot tell its extents (tmpfs).
std::optional<bool> extent_past(const char* path, std::int64_t end) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr unsigned wanted = 64;
  std::vector<char> room(sizeof(fiemap) + wanted * sizeof(fiemap_extent));
  // Stays false for a file with no extents at all, such as an empty one.
  std::optional<bool> past = false;
  for (std::uint64_t from = 0;;) {
    // The same buffer serves each batch, so the counts and extents of the last one are cleared
    // first.
    std::fill(room.begin(), room.end(), '\0');
    auto* map = new (room.data()) fiemap;
    map->fm_start = from;
    // Shrinks as `from` grows, so that start plus length never runs over the largest offset.
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_extent_count = wanted;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      past = std::nullopt;
      break;
    }
    if (map->fm_mapped_extents == 0) break;
    // The extents follow the header (fm_extents, an array of no size, is not named here: C++ has none).
    const auto* extents = reinterpret_cast<const fiemap_extent*>(room.data() + sizeof(fiemap));
    const fiemap_extent& last = extents[map->fm_mapped_extents - 1];
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
      if (static_cast<std::int64_t>(extents[i].fe_logical + extents[i].fe_length) > end) past = true;
    // One extent past the end settles the answer. Otherwise, without the LAST flag, more may
    // follow than the 64 that fit, and the next request starts where the last extent ended.
    if (*past || (last.fe_flags & FIEMAP_EXTENT_LAST) != 0) break;
    from = last.fe_logical + last.fe_length;
  }
  ::close(fd);
  return past;
}

}  // namespace

std::vector<std::string> files_with_blocks_past_their_end(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    constexpr auto block = static_cast<std::int64_t>(disk_block);
    // Rounds the size up to whole blocks: with blocks of 4096, 5000 bytes give (5000 + 4095) /
    // 4096 * 4096 = 8192, and an empty file gives 0.
    const std::int64_t whole_blocks = (st.st_size + block - 1) / block * block;
    const std::optional<bool> past = extent_past(e.path().c_str(), whole_blocks);
    // st_blocks counts units of 512 bytes whatever the block size, so 24 of them are 12288 bytes
    // and exceed an allowance of 8192.
    if (past ? *past : std::int64_t{st.st_blocks} * 512 > whole_blocks)
      found.push_back(e.path().filename().string() + ": " + std::to_string(st.st_size) + " bytes in " +
                      std::to_string(st.st_blocks) + " blocks");
  }
  return found;
}

void fill_disk(const std::string& dir, std::size_t spare) {
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
  // f_bavail is the room open to unprivileged users, counted in units of f_frsize.
  const std::size_t room = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
  ASSERT_GE(room, spare);
  const std::string filler = dir + "/.filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'F');
  std::size_t left = room - spare;
  while (left > 0) {
    // The last piece is cut to fit: 10000 bytes of room with 1000 spare are written as 4096, 4096
    // and 808.
    const std::size_t n = std::min(left, block.size());
    ssize_t r = ::write(fd, block.data(), n);
    if (r <= 0) break;
    left -= static_cast<std::size_t>(r);
  }
  ::close(fd);
}

void fill_disk_exactly(const std::string& dir, std::size_t spare) {
  const std::string filler = dir + "/.filler";
  const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::syncfs(fd), 0);  // the files put there first take their blocks now, not in the run
  // The filler only grows: blocks it freed would come back to the allocator when the journal
  // commits, at a moment of its own, in the run or not. Its own blocks of extents come as it grows,
  // so all but the last 64 KiB go first, then the rest.
  constexpr off_t margin = 64 * 1024;
  off_t size = 0;
  for (int round = 0; round < 64; ++round) {
    // Brings the filler to disk before statvfs, so that the room read next reflects what the last
    // round took.
    ASSERT_EQ(::fsync(fd), 0);
    struct statvfs fs{};
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
    const auto room = static_cast<off_t>(fs.f_bavail * fs.f_frsize);
    const auto wanted = static_cast<off_t>(spare);
    // Also ends when less than `spare` is left already, since the filler is never cut back. The
    // limit of 64 rounds ends the loop should the room never settle.
    if (room <= wanted) break;
    // With 1048576 bytes free and none to spare, the first piece is 983040. The 65536 then left
    // are not more than twice the margin, so the next round asks for all of them. A refused piece
    // is halved until it fits or is no larger than 4096, when it becomes 0 and the filling stops.
    off_t piece = room - wanted > 2 * margin ? room - wanted - margin : room - wanted;
    // A file system may refuse one piece that large where smaller ones still fit.
    while (piece > 0 && ::fallocate(fd, 0, size, piece) != 0) piece = piece > 4096 ? piece / 2 : 0;
    if (piece == 0) break;
    size += piece;
  }
  ASSERT_EQ(::syncfs(fd), 0);
  ::close(fd);
}

std::size_t free_blocks(const std::string& dir) {
  struct statvfs fs {};
  // A folder that cannot be queried gives 0 as well, the same as a full disk.
  if (::statvfs(dir.c_str(), &fs) != 0) return 0;
  return static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize / disk_block;
}

bool running_as_root() { return ::geteuid() == 0; }

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that came before any byte was written costs nothing, so the same piece is tried
    // again; a short write instead moves `done` on.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

read_state read_state_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call, first;
  if (!(in >> call)) return {};
  read_state s;
  s.known = true;
  // The line starts with the call's number, followed by its arguments in hexadecimal, so a read
  // from descriptor 3 shows 0x3 as its first argument. A process that is not blocked has the word
  // "running" there, which leaves fd at -1 with known true.
  if (call == std::to_string(SYS_read) && in >> first) s.fd = static_cast<int>(std::stol(first, nullptr, 16));
  return s;
}

// Only ASCII letters and digits are kept, as GoogleTest takes no spaces or punctuation in a test
// name. Descriptions that differ only in those give the same name, which must not happen within
// one table.
std::string name_of_case(const char* description) {
  std::string name;
  bool upper = true;
  for (const char* p = description; *p != '\0'; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      // A digit uses up the pending capital too: "3rd key" gives "3rdKey".
      name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

}  // namespace morv::test
