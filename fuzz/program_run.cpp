/*
 * Turns one fuzzer input into a folder of files and a typed name, runs two executables on that
 * same setup, and compares what they leave behind. fuzz_one drives it: setup_of decodes the bytes,
 * run is called once per executable, and check sets the results against each other, then the
 * program against the model. A mismatch ends in abort, which a fuzzer records as a crash. The
 * scratch folder lasts for the whole process, so run empties its subfolder before filling it.
 */
#include "program_run.h"

#include <dirent.h>
#include <sys/stat.h>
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
  // Names are gathered before anything is deleted, since whether readdir still returns entries
  // removed during the scan is unspecified.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& n : names) ::unlink((dir + "/" + n).c_str());
}

// The exit handler clears just these folders; a name passed to run but missing here would stay
// behind and keep the scratch folder from being removed.
const char* const run_folders[] = {"program", "reference"};

// Never destroyed: the handler that removes it at exit runs after the static destructors.
const std::string& scratch() {
  static const std::string& dir = *[] {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morv-run-fuzz-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) std::abort();
    // abort skips exit handlers, so after a failure the folders stay on disk with the files last
    // left in them.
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

folder_files read_folder(const std::string& dir) {
  folder_files files;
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

// Needs s.source to be a key of s.before, or at throws; setup_of ensures it by storing the record
// file under that name.
[[noreturn]] void fail(const std::string& what, const std::string& details, const program_setup& s) {
  std::fprintf(stderr, "\nprogram fuzz: %s (source typed as %s, record file of %zu bytes)\n  %s\n", what.c_str(),
               s.typed.c_str(), s.before.at(s.source).size(), details.c_str());
  std::abort();
}

void same_bytes(const std::string& what, const std::string& got, const std::string& want, const program_setup& s) {
  if (got != want) fail(what, morv::test::difference(got, want), s);
}

void same_folders(const std::string& what, const folder_files& got, const folder_files& want, const program_setup& s) {
  const std::vector<std::string> differences = morv::test::folder_differences(want, got);
  if (!differences.empty()) fail(what, differences.front(), s);
}

}  // namespace

program_setup setup_of(const std::uint8_t* data, std::size_t size) {
  // Bits 0 to 2 choose the name, bit 3 the old segment file, bit 4 the old listings; higher bits
  // are ignored. 0x1A gives 0000H.BIN with both kinds of old file. Empty input acts as selector 0
  // with an empty record file.
  const unsigned selector = size > 0 ? data[0] : 0;
  const std::string record_file = size > 0 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : "";
  program_setup s;
  switch (selector & 7) {
    case 1: s.typed = s.source = "rec.bin"; break;
    case 2: s.typed = s.source = "0000H.BIN"; break;
    case 3: s.typed = s.source = "0100H.BIN"; break;
    default: s.typed = s.source = "REC.BIN"; break;
  }
  if (selector & 8) {
    std::string old(300, '\0');
    // Values run from 0xA0 to 0xC4 and repeat every 37 bytes, so old bytes that end up shifted
    // differ unless the shift is a multiple of 37.
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(0xA0 + i % 37);
    s.before["0100H.BIN"] = old;
  }
  if (selector & 16) {
    const std::string old(600, '#');
    s.before["BINFILES.TXT"] = old;
    s.before["RECHEX.HEX"] = old;
  }
  // Stored last so that it wins over an old file of the same name: selector 11 makes 0100H.BIN the
  // source and also asks for the old one, which the record file replaces.
  s.before[s.source] = record_file;
  return s;
}

run_result run(const char* program, const std::string& name, const program_setup& s) {
  const std::string dir = scratch() + "/" + name;
  empty_folder(dir);
  for (const auto& [file, bytes] : s.before) write_file(dir + "/" + file, bytes);
  morv::test::child_options o;
  o.dir = dir;
  o.input = s.typed + "\n";
  o.time_limit_ms = run_limit_ms;
  run_result r{morv::test::run_executable(program, {}, o), {}};
  if (r.child.timed_out) fail(std::string(program) + " ran longer than " + std::to_string(run_limit_ms) + " ms", "", s);
  r.files = read_folder(dir);
  return r;
}

void check(const run_result& program, const run_result& reference, const program_outcome& model,
           const program_setup& s) {
  const morv::test::child_result& p = program.child;
  const morv::test::child_result& q = reference.child;
  same_bytes("the program wrote to standard error", p.err, "", s);
  same_bytes("the reference wrote to standard error", q.err, "", s);
  if (p.signal != 0) fail("the program died of signal " + std::to_string(p.signal), "", s);
  if (p.exit_code != q.exit_code || p.signal != q.signal)
    fail("exit status " + std::to_string(p.exit_code) + ", the reference's " + std::to_string(q.exit_code), "", s);
  same_bytes("standard output differs from the reference", p.out, q.out, s);
  same_folders("against the reference", program.files, reference.files, s);

  if (p.exit_code != model.exit_status)
    fail("exit status " + std::to_string(p.exit_code) + ", the model's " + std::to_string(model.exit_status), "", s);
  // Locations are masked only for the model; the comparison with the reference above uses the raw
  // output.
  same_bytes("standard output differs from the model", morv::test::mask_locations(p.out),
             morv::test::dialogue_output(s.typed) + model.tail, s);
  same_folders("against the model", program.files, model.files, s);
}

void fuzz_one(const char* program, const char* reference, program_outcome (*model)(const program_setup&),
              const std::uint8_t* data, std::size_t size) {
  const program_setup s = setup_of(data, size);
  // The two runs may be evaluated in either order, which does not matter because each has its own
  // folder.
  check(run(program, run_folders[0], s), run(reference, run_folders[1], s), model(s), s);
}

}  // namespace fuzz
