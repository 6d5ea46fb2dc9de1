#include "child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

extern char** environ;

namespace morv::test {

namespace {

constexpr uid_t nobody = 65534;

// Whether every user may search each folder from the root down to `path`.
bool searchable_by_all(const std::string& path) {
  std::filesystem::path p = std::filesystem::absolute(path);
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) return true;
    p = p.parent_path();
  }
}

// Copies of the programs that `nobody` runs, each in a folder of its own that `nobody` may enter
// whatever the folders above the build allow; made once per test process and removed at its end,
// by that process only (a forked child that exits runs the same destructors).
struct copies_for_nobody {
  pid_t maker = ::getpid();
  std::map<std::string, std::string> by_path;
  ~copies_for_nobody() {
    if (::getpid() != maker) return;
    std::error_code ec;
    for (auto& [path, copy] : by_path) std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ec);
  }
};

std::string copy_for_nobody(const std::string& path) {
  static copies_for_nobody copies;
  auto found = copies.by_path.find(path);
  if (found != copies.by_path.end()) return found->second;
  const std::string folder = make_temp_folder("morv-programs-", true);
  ::chmod(folder.c_str(), 0755);
  const std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
  std::filesystem::copy_file(path, copy);
  ::chmod(copy.c_str(), 0755);
  return copies.by_path.emplace(path, copy).first->second;
}

struct pipe_pair {
  int read_end = -1, write_end = -1;
  pipe_pair() {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of a spawned program; dup2 clears the flag on the
    // copies the child is meant to have.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
};

long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The child's three standard descriptors, and the parent's ends of the pipes.
struct child_ends {
  int in = -1, out = -1, err = -1;              // the child's
  int feed = -1, from_out = -1, from_err = -1;  // the parent's
  int input_file = -1;  // the parent's handle on a file that is the child's input: its offset is shared
};

// The child's side after fork: its descriptors, folder and user, then `then`, which does not return.
[[noreturn]] void become_child(const child_options& o, const child_ends& e, const std::function<void()>& then) {
  ::setsid();  // no controlling terminal: nothing draws on the tester's screen
  ::dup2(e.in, STDIN_FILENO);
  ::dup2(e.out, STDOUT_FILENO);
  ::dup2(e.err, STDERR_FILENO);
  // A run_child body never calls exec, so close-on-exec does not help it. Holding its own copy of
  // `feed`, it would never see its input end. Unused entries are -1 and fail the test.
  for (int fd : {e.in, e.out, e.err, e.feed, e.from_out, e.from_err, e.input_file})
    if (fd > STDERR_FILENO) ::close(fd);
  if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) _exit(97);
  // The user changes last: once root is given up, the groups could no longer be set.
  if (o.as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) _exit(98);
  if (o.in_child) o.in_child();
  then();
  _exit(99);
}

// Feeds the input and reads both outputs until the child has closed them, then reaps it.
child_result collect(pid_t pid, const child_options& o, int in, int out, int err) {
  child_result r;
  const std::string input = o.input.value_or("");
  std::size_t fed = 0;
  // Non-blocking, because a blocked write here and a child blocked on a full output pipe would
  // wait for each other forever.
  if (in >= 0) {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    if (input.empty()) {
      ::close(in);
      in = -1;
    }
  }
  const long deadline = o.time_limit_ms > 0 ? now_ms() + o.time_limit_ms : 0;
  pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait = -1;
    if (deadline != 0) {
      const long left = deadline - now_ms();
      if (left <= 0) {
        ::kill(pid, SIGKILL);
        r.timed_out = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    if (::poll(fds, 3, wait) < 0) {
      if (errno == EINTR) continue;  // a timer of the process that runs the child
      throw std::runtime_error("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report only POLLHUP, so any event leads to a read, which then returns 0.
      // An entry set to -1 is ignored by poll.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // A write may take only part: if the pipe accepts 65536 of 100000 bytes, `fed` makes the
      // next write offer the remaining 34464.
      const ssize_t n = ::write(fds[2].fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // Everything given, or a child that stopped reading: its input ends.
      if (fed == input.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // Still open here are the outputs after a timeout, or the input when the child closed its
  // outputs without reading everything.
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid");
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

child_ends make_ends(const child_options& o) {
  // A child that stops reading its input must not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  child_ends e;
  if (o.input && o.input_in_file) {
    std::string path = temp_folder() + "/morv-input-XXXXXX";
    e.in = ::mkostemp(path.data(), O_CLOEXEC);
    if (e.in < 0) throw std::runtime_error("mkostemp " + path);
    ::unlink(path.c_str());
    const std::string& bytes = *o.input;
    if (::write(e.in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(e.in, 0, SEEK_SET) != 0)
      throw std::runtime_error("input file");
    e.input_file = ::fcntl(e.in, F_DUPFD_CLOEXEC, 0);
  } else if (o.input) {
    pipe_pair p;
    e.in = p.read_end;
    e.feed = p.write_end;
  } else {
    e.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  pipe_pair out, err;
  e.from_out = out.read_end;
  e.from_err = err.read_end;
  e.err = err.write_end;
  if (!o.out_path.empty()) {
    e.out = ::open(o.out_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (e.out < 0) throw std::runtime_error("open " + o.out_path);
    ::close(out.write_end);
  } else {
    e.out = out.write_end;
  }
  return e;
}

child_result run_with_ends(pid_t pid, const child_options& o, const child_ends& e) {
  ::close(e.in);
  ::close(e.out);
  ::close(e.err);
  child_result r = collect(pid, o, e.feed, e.from_out, e.from_err);
  if (e.input_file >= 0) {
    r.input_read = ::lseek(e.input_file, 0, SEEK_CUR) != 0;
    ::close(e.input_file);
  }
  return r;
}

}  // namespace

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string make_temp_folder(const std::string& what, bool for_nobody) {
  const char* for_all = std::getenv("MORV_TEST_NOBODY_TMPDIR");  // tests/run.sh's own below /tmp
  const std::string base = !for_nobody || searchable_by_all(temp_folder()) ? temp_folder()
                           : for_all != nullptr && *for_all != '\0'  ? for_all
                                                                     : "/tmp";
  std::string path = base + "/" + what + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp " + path);
  return path;
}

child_result run_child(const std::function<void()>& body, const child_options& options) {
  const child_ends e = make_ends(options);
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0)
    become_child(options, e, [&] {
      body();
      // The _exit that follows does not flush stdio, so the body's buffered output would be lost.
      std::fflush(nullptr);
    });
  return run_with_ends(pid, options, e);
}

child_result run_executable(const std::string& program, const std::vector<std::string>& arguments,
                            const child_options& options) {
  const std::string path = options.as_nobody ? copy_for_nobody(program) : program;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const child_ends e = make_ends(options);
  pid_t pid = -1;
  if (options.as_nobody || options.in_child) {
    std::fflush(nullptr);
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0)
      become_child(options, e, [&] {
        ::execv(path.c_str(), argv.data());
        _exit(96);
      });
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, e.in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, e.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, e.err, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error("posix_spawn " + path);
  }
  return run_with_ends(pid, options, e);
}

}  // namespace morv::test
