#include "program_run.h"

#include <dirent.h>
#include <fcntl.h>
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
#include <cstring>
#include <vector>

namespace fuzz {

namespace {

constexpr int run_limit_ms = 20000;  // a run that takes longer has hung

// The files of a folder that holds no folders.
void empty_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& n : names) ::unlink((dir + "/" + n).c_str());
}

const char* const run_folders[] = {"program", "reference"};

// Never destroyed: the handler that removes it at exit runs after the static destructors.
const std::string& scratch() {
  static const std::string& dir = *[] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morv-run-fuzz-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) std::abort();
    std::atexit([] {
      for (const char* name : run_folders) {
        empty_folder(scratch() + "/" + name);
        ::rmdir((scratch() + "/" + name).c_str());
      }
      ::rmdir(scratch().c_str());
    });
    return new std::string(base);
  }();
  return dir;
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

folder read_folder(const std::string& dir) {
  folder files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string bytes;
    if (FILE* f = std::fopen((dir + "/" + e->d_name).c_str(), "rb")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
      std::fclose(f);
    }
    files[e->d_name] = bytes;
  }
  ::closedir(d);
  return files;
}

long now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::string shown(const std::string& bytes, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    char b[8];
    if (c >= 32 && c < 127 && c != '\\') std::snprintf(b, sizeof b, "%c", c);
    else std::snprintf(b, sizeof b, "\\x%02X", c);
    s += b;
  }
  return s;
}

[[noreturn]] void fail(const std::string& what, const std::string& a, const std::string& b, const setup& s) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 40 ? at - 40 : 0;
  std::fprintf(stderr, "\nprogram fuzz: %s (source typed as %s, record file of %zu bytes)\n", what.c_str(),
               s.typed.c_str(), s.before.at(s.host_name).size());
  std::fprintf(stderr, "  first difference at byte %zu of %zu and %zu\n  got:  ...%s\n  want: ...%s\n", at, a.size(),
               b.size(), shown(a, from, 120).c_str(), shown(b, from, 120).c_str());
  std::abort();
}

void compare_folders(const std::string& what, const folder& got, const folder& want, const setup& s) {
  for (const auto& [name, bytes] : want) {
    auto found = got.find(name);
    if (found == got.end()) fail(what + ": file " + name + " missing", "", bytes, s);
    if (found->second != bytes) fail(what + ": file " + name + " differs", found->second, bytes, s);
  }
  for (const auto& [name, bytes] : got)
    if (want.find(name) == want.end()) fail(what + ": file " + name + " not expected", bytes, "", s);
}

}  // namespace

setup setup_of(const std::uint8_t* data, std::size_t size) {
  const unsigned selector = size > 0 ? data[0] : 0;
  const std::string record_file = size > 0 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : "";
  setup s;
  switch (selector & 7) {
    case 1: s.typed = s.host_name = "rec.bin"; break;
    case 2: s.typed = s.host_name = "0000H.BIN"; break;
    case 3: s.typed = s.host_name = "0100H.BIN"; break;
    default: s.typed = s.host_name = "REC.BIN"; break;
  }
  if (selector & 8) {
    std::string old(300, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(0xA0 + i % 37);
    s.before["0100H.BIN"] = old;
  }
  if (selector & 16) {
    const std::string old(600, '#');
    s.before["BINFILES.TXT"] = old;
    s.before["RECHEX.HEX"] = old;
  }
  s.before[s.host_name] = record_file;
  return s;
}

run_result run(const char* program, const std::string& name, const setup& s) {
  const std::string dir = scratch() + "/" + name;
  empty_folder(dir);
  for (const auto& [file, bytes] : s.before) write_file(dir + "/" + file, bytes);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const std::string answer = s.typed + "\n";  // fits the pipe: written before the program starts
  if (::write(in[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) std::abort();
  ::close(in[1]);
  // Spawned, not forked: the fuzzer's process is large, and copying its page tables for every
  // run would cost more than the run.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // no controlling terminal: a batch run
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program, &actions, &attributes, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  run_result r;
  const long deadline = now_ms() + run_limit_ms;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  for (int open_pipes = 2; open_pipes > 0;) {
    const long left = deadline - now_ms();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      std::fprintf(stderr, "\nprogram fuzz: %s ran longer than %d ms\n", program, run_limit_ms);
      std::abort();
    }
    if (::poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno != EINTR) std::abort();
      continue;  // the fuzzer's own timer
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  while (::waitpid(child, &r.status, 0) < 0)
    if (errno != EINTR) std::abort();
  r.files = read_folder(dir);
  return r;
}

void check(const run_result& program, const run_result& reference, const expected& model, const setup& s) {
  if (!program.err.empty()) fail("the program wrote to standard error", program.err, "", s);
  if (!reference.err.empty()) fail("the reference wrote to standard error", reference.err, "", s);
  if (WIFSIGNALED(program.status)) fail("the program died of signal " + std::to_string(WTERMSIG(program.status)), "", "", s);
  if (program.status != reference.status)
    fail("exit status " + std::to_string(program.status) + ", the reference's " + std::to_string(reference.status),
         "", "", s);
  if (program.out != reference.out) fail("standard output differs from the reference", program.out, reference.out, s);
  compare_folders("against the reference", program.files, reference.files, s);

  // After the dialogue: the prompt with the answer, then its echo between empty lines.
  const std::string echo = "Enter the Source file name ? " + s.typed + "\r\n" + s.typed + "\r\n\r\n";
  const std::size_t at = program.out.find(echo);
  if (at == std::string::npos) fail("no echo of the answer on standard output", program.out, echo, s);
  std::string tail = program.out.substr(at + echo.size());
  for (std::size_t p = 0; (p = tail.find(" at address ", p)) != std::string::npos;) {
    p += std::strlen(" at address ");
    if (p + 9 <= tail.size()) tail.replace(p, 9, "XXXX:XXXX");
  }
  if (tail != model.tail) fail("standard output differs from the model", tail, model.tail, s);
  compare_folders("against the model", program.files, model.files, s);
}

void fuzz_one(const char* program, const char* reference, expected (*model)(const setup&), const std::uint8_t* data,
              std::size_t size) {
  const setup s = setup_of(data, size);
  check(run(program, run_folders[0], s), run(reference, run_folders[1], s), model(s), s);
}

}  // namespace fuzz
