#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "morv/matching.h"

namespace morv::test {

namespace {

constexpr uid_t nobody = 65534;

void become_nobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(98);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

child_result wait_for(pid_t pid, int out_fd) {
  child_result result;
  result.out = read_all(out_fd);
  ::close(out_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void unmount_below(const std::string& dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  std::vector<std::string> points;
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point.rfind(dir, 0) == 0) points.push_back(point);
  for (auto it = points.rbegin(); it != points.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

}  // namespace

scratch_dir::scratch_dir() {
  char buffer[PATH_MAX];
  previous_ = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
  char tmpl[] = "/tmp/morv-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
  ::chmod(path_.c_str(), 0777);
  if (::chdir(path_.c_str()) != 0) throw std::runtime_error("chdir");
  forget_directories();
}

scratch_dir::~scratch_dir() {
  if (::chdir(previous_.c_str()) != 0) {
  }
  unmount_below(path_);
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
  for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  forget_directories();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing file " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string read_file_when_written(const std::string& path, const std::string& last, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string before = "\xff(not read)";
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string now = s.str();
    const bool ends_with_last =
        now.size() >= last.size() && now.compare(now.size() - last.size(), last.size(), last) == 0;
    const bool done = last.empty() ? now == before : ends_with_last;
    if (done || std::chrono::steady_clock::now() >= end) return now;
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(last.empty() ? 200 : 20));
  }
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string bytes_of_hex(const std::string& hex) {
  std::string bytes;
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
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

child_result run_child(const std::function<void()>& body, bool as_nobody) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal: nothing draws on the tester's screen
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    if (as_nobody) become_nobody();
    body();
    fflush(nullptr);
    _exit(99);
  }
  ::close(out[1]);
  return wait_for(pid, out[0]);
}

std::string program_path(const std::string& program) { return std::string(MORV_BIN_DIR) + "/" + program; }

namespace {

// A copy of the program that `nobody` may run, whatever the permissions of the folders above the
// build: made once per test process, in a folder of its own.
struct program_copies {
  std::map<std::string, std::string> by_program;
  ~program_copies() {
    std::error_code ec;
    for (auto& [program, copy] : by_program) std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ec);
  }
};

std::string runnable_by_nobody(const std::string& program) {
  static program_copies copies_made;
  auto& copies = copies_made.by_program;
  auto found = copies.find(program);
  if (found != copies.end()) return found->second;
  char tmpl[] = "/tmp/morv-programs-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  ::chmod(tmpl, 0755);
  const std::string copy = std::string(tmpl) + "/" + program;
  std::filesystem::copy_file(program_path(program), copy);
  ::chmod(copy.c_str(), 0755);
  return copies.emplace(program, copy).first->second;
}

}  // namespace

child_result run_program(const std::string& program, const std::string& input, const std::string& dir,
                         bool as_nobody, const std::function<void()>& in_child) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  const std::string path = as_nobody ? runnable_by_nobody(program) : program_path(program);
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
    if (::chdir(dir.c_str()) != 0) _exit(97);
    if (as_nobody) become_nobody();
    if (in_child) in_child();
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(96);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The input is small; a program that stops reading early must not block the test.
  ::signal(SIGPIPE, SIG_IGN);
  (void)write_all(in[1], input);
  ::close(in[1]);
  return wait_for(pid, out[0]);
}

command_result run_command(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& dir, const std::function<void()>& in_child) {
  char input_path[] = "/tmp/morv-input-XXXXXX";
  char err_path[] = "/tmp/morv-err-XXXXXX";
  const int input = ::mkstemp(input_path);
  const int err = ::mkstemp(err_path);
  if (input < 0 || err < 0) throw std::runtime_error("mkstemp");
  ::unlink(input_path);
  ::unlink(err_path);
  if (::write(input, "typed\n", 6) != 6 || ::lseek(input, 0, SEEK_SET) != 0) throw std::runtime_error("input");
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const std::string path = program_path(program);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(input, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out[0]); ::close(out[1]); ::close(input); ::close(err);
    if (::chdir(dir.c_str()) != 0) _exit(97);
    if (in_child) in_child();
    ::execv(path.c_str(), argv.data());
    _exit(96);
  }
  ::close(out[1]);
  command_result r;
  r.run = wait_for(pid, out[0]);
  // The child's standard input shared this file's offset: it moved only if the run read.
  r.input_read = ::lseek(input, 0, SEEK_CUR) != 0;
  const off_t err_size = ::lseek(err, 0, SEEK_END);
  r.err.resize(static_cast<std::size_t>(err_size > 0 ? err_size : 0));
  if (err_size > 0 && ::pread(err, r.err.data(), r.err.size(), 0) != err_size) r.err = "(unreadable)";
  ::close(input);
  ::close(err);
  return r;
}

std::string mask_locations(const std::string& out) {
  static const std::regex location(" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_replace(out, location, " at address ####:####\r\n");
}

bool mount_small_disk(const std::string& dir, std::size_t bytes) {
  ::mkdir(dir.c_str(), 0777);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool mount_block_disk(const std::string& dir, std::size_t bytes) {
  ::mkdir(dir.c_str(), 0777);
  const std::string image = dir + ".img";
  const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image + "' && mkfs.ext4 -q -F -b 4096 -m 0 '" +
                           image + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + dir + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) return false;
  ::chmod(dir.c_str(), 0777);
  return true;
}

std::vector<std::string> files_with_blocks_past_their_end(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    constexpr auto block = static_cast<std::int64_t>(disk_block);
    const std::int64_t whole_blocks = (st.st_size + block - 1) / block * block;
    if (std::int64_t{st.st_blocks} * 512 > whole_blocks)
      found.push_back(e.path().filename().string() + ": " + std::to_string(st.st_size) + " bytes in " +
                      std::to_string(st.st_blocks) + " blocks");
  }
  return found;
}

void fill_disk(const std::string& dir, std::size_t spare) {
  struct statvfs fs{};
  ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0);
  const std::size_t room = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
  ASSERT_GE(room, spare);
  const std::string filler = dir + "/.filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'F');
  std::size_t left = room - spare;
  while (left > 0) {
    const std::size_t n = std::min(left, block.size());
    ssize_t r = ::write(fd, block.data(), n);
    if (r <= 0) break;
    left -= static_cast<std::size_t>(r);
  }
  ::close(fd);
}

std::size_t free_blocks(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return 0;
  return static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize / disk_block;
}

bool running_as_root() { return ::geteuid() == 0; }

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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
  if (call == std::to_string(SYS_read) && in >> first) s.fd = static_cast<int>(std::stol(first, nullptr, 16));
  return s;
}

const std::vector<std::string>& banner_rows() {
  static const std::vector<std::string> rows = {
      "Tamsin Vale", "      &", "Orrin Halloway", "Morvane Instruments", "Kestrel Bay", "www.morvane.example", ""};
  return rows;
}

const std::string& banner_output() {
  static const std::string banner = [] {
    std::string lines;
    for (const std::string& row : banner_rows()) lines += row + "\r\n";
    return lines;
  }();
  return banner;
}

std::string dialogue_output(const std::string& answer) {
  const std::string prompt_line = "Enter the Source file name ? " + answer;
  // The echo's first line, empty, has its fit check too: with the column of standard output (bytes
  // from 32 up, counted in 8 bits) past 80, it ends the prompt's line first.
  std::uint8_t column = 0;
  for (char c : prompt_line) column = static_cast<std::uint8_t>(column + (static_cast<unsigned char>(c) >= 32));
  const std::string past_the_edge = column > 80 ? "\r\n" : "";
  return banner_output() + prompt_line + past_the_edge + "\r\n" + answer + "\r\n\r\n";
}

std::string name_of_case(const char* description) {
  std::string name;
  bool upper = true;
  for (const char* p = description; *p != '\0'; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

}  // namespace morv::test
