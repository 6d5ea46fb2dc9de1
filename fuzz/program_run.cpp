#include "program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "coverage_map.h"

// libFuzzer's extra counters: every input's run of the program counts its edges here, so that the
// fuzzer keeps what reaches new code of the program as it keeps what reaches new code of its own.
[[gnu::used, gnu::section("__libfuzzer_extra_counters")]] std::uint8_t program_counters[fuzz::map_edges];

namespace fuzz {

namespace {

using morv::test::host_call;

constexpr int run_limit_ms = 20000;  // a run that takes longer has hung
// The reference, a transfer a byte, takes half a second on 256 KiB: for longer record files the
// model, unbuffered access itself, is the oracle alone.
constexpr std::size_t longest_reference_run = 64 * 1024;
constexpr std::size_t disk_bytes = 32 << 20;  // the tmpfs, a block a segment file at least
constexpr std::size_t ext4_block = 1024;       // the image's blocks, in which its room is counted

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

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// A disk the runs are made on: its top, where the filler that takes its room goes, and the runs'
// folder below it.
struct disk {
  std::string top;
  std::string dir;
  bool mounted = false;
  std::string image;     // ext4: its image, and the bytes it had when made
  std::string pristine;
  int cpu = 0;           // ext4: where its runs are made
};

// Where the runs are made. On a tmpfs of this process's own, mounted in a mount namespace of its own
// so that it goes with the process however that ends: there a run may have a small disk counted in
// blocks of 4 KiB, as the model counts them, and a file keeping blocks past its end shows in its
// block count. Or, for a small disk where blocks are placed as a block file system places them,
// on an ext4 image of 1 KiB blocks there (the model does not count its blocks; the unbuffered build
// is the oracle). Where no tmpfs can be mounted (not root), a folder below TMPDIR, room enough for
// every run and no count of blocks.
struct run_place {
  std::string scratch;  // removed at exit
  disk tmpfs;           // the tmpfs, or the scratch folder
  disk ext4;
  coverage_map* map = nullptr;
  std::vector<bool> reached;  // the program's edges that some run reached
  std::uint32_t edges = 0;
};

bool mount_tmpfs(const std::string& top) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mkdir(top.c_str(), 0777) != 0) return false;
  const std::string options = "size=" + std::to_string(disk_bytes) + ",mode=0777";
  return ::mount("tmpfs", top.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool mount_image(const disk& d) {
  return std::system(("mount -o loop,nodelalloc '" + d.image + "' '" + d.top + "' 2>/dev/null").c_str()) == 0;
}

// An 8 MiB ext4 image beside the tmpfs (nothing it writes back changes the tmpfs's room), every
// table made at once (no writes of its own later), on a loop device that goes with the mount. It
// has no journal: the blocks a run frees (a reservation given back) could be had again only once
// the journal had committed, at a moment of its own.
bool make_ext4(disk& d) {
  if (::mkdir(d.top.c_str(), 0777) != 0) return false;
  const std::string make = "truncate -s 8M '" + d.image + "' && mkfs.ext4 -q -F -b " + std::to_string(ext4_block) +
                           " -m 0 -O ^has_journal -E nodiscard,lazy_itable_init=0 '" + d.image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  d.pristine = read_whole(d.image);
  return mount_image(d);
}

// Each run on ext4 meets the file system as it was made: where a run before it left its files, and
// took them away again, the blocks free are as many but lie elsewhere, and a file placed there may
// take more extents.
void make_ext4_again(const disk& d) {
  if (::umount2(d.top.c_str(), 0) != 0) std::abort();
  write_file(d.image, d.pristine);
  if (!mount_image(d)) std::abort();
}

coverage_map* make_map(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, sizeof(coverage_map)) != 0) std::abort();
  void* shared = ::mmap(nullptr, sizeof(coverage_map), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (shared == MAP_FAILED) std::abort();
  ::setenv(coverage_map_variable, path.c_str(), 1);
  return static_cast<coverage_map*>(shared);
}

void remove_disk(const disk& d) {
  empty_folder(d.dir);
  ::rmdir(d.dir.c_str());
  if (d.mounted) {
    ::umount2(d.top.c_str(), MNT_DETACH);
    ::rmdir(d.top.c_str());
  }
}

// Never destroyed: the handler that cleans up at exit runs after the static destructors.
run_place& place() {
  static run_place& p = *[] {
    auto* made = new run_place;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morv-run-fuzz-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) std::abort();
    made->scratch = base;
    const std::string tmpfs = base + "/disk";
    made->tmpfs.mounted = mount_tmpfs(tmpfs);
    made->tmpfs.top = made->tmpfs.mounted ? tmpfs : base;
    made->tmpfs.dir = made->tmpfs.top + "/run";
    if (!made->tmpfs.mounted)
      std::fprintf(stderr, "program fuzz: no tmpfs of its own here (root and a mount namespace needed): "
                           "no small disks, no count of blocks past the ends\n");
    if (made->tmpfs.mounted) {
      made->ext4.top = base + "/ext4";
      made->ext4.dir = made->ext4.top + "/run";
      made->ext4.image = base + "/ext4.img";
      made->ext4.cpu = ::sched_getcpu();
      made->ext4.mounted = make_ext4(made->ext4);
      if (!made->ext4.mounted)
        std::fprintf(stderr, "program fuzz: no ext4 image can be made and mounted here: small disks on tmpfs only\n");
    }
    made->map = make_map(base + "/coverage");
    made->reached.assign(map_edges, false);
    std::atexit([] {
      const run_place& q = place();
      const auto n = std::count(q.reached.begin(), q.reached.end(), true);
      std::fprintf(stderr, "program fuzz: the program's runs reached %ld of its %u edges\n", static_cast<long>(n),
                   q.edges);
      if (q.ext4.mounted) remove_disk(q.ext4);
      ::unlink((q.scratch + "/ext4.img").c_str());
      ::rmdir(q.ext4.top.c_str());
      remove_disk(q.tmpfs);
      ::unlink((q.scratch + "/coverage").c_str());
      ::rmdir(q.scratch.c_str());
    });
    return made;
  }();
  return p;
}


folder_files read_folder(const std::string& dir) {
  folder_files files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) std::abort();
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    files[e->d_name] = read_whole(dir + "/" + e->d_name);
  }
  ::closedir(d);
  return files;
}

// The files that hold more blocks than their length needs: what a reservation ahead left behind.
std::vector<std::string> blocks_past_the_ends(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& [name, bytes] : read_folder(dir)) {
    struct stat st{};
    if (::stat((dir + "/" + name).c_str(), &st) != 0) continue;
    const auto block = static_cast<std::int64_t>(morv::test::disk_block);
    if (std::int64_t{st.st_blocks} * 512 > (st.st_size + block - 1) / block * block)
      found.push_back(name + ": " + std::to_string(st.st_size) + " bytes in " + std::to_string(st.st_blocks) +
                      " blocks of 512");
  }
  return found;
}

// The disk left with `wanted` bytes of room, by a file at its top that takes the rest. On a block
// file system the filler's own extent blocks come and go as it grows, and blocks freed are counted
// once written back: a few rounds find its length.
void leave_room(const disk& d, std::size_t room_bytes) {
  const auto wanted = static_cast<off_t>(room_bytes);
  const int fd = ::open((d.top + "/filler").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::syncfs(fd) != 0) std::abort();
  off_t size = 0;
  for (int round = 0;; ++round) {
    struct statvfs fs{};
    if (round == 64 || ::fsync(fd) != 0 || ::statvfs(d.top.c_str(), &fs) != 0) std::abort();
    const auto room = static_cast<off_t>(fs.f_bavail * fs.f_frsize);
    if (room == wanted) break;
    if (room > wanted) {
      off_t piece = room - wanted;  // refused in one piece, it may fit in smaller ones
      while (piece > 0 && ::fallocate(fd, 0, size, piece) != 0) piece = piece > 4096 ? piece / 2 : 0;
      if (piece == 0) std::abort();
      size += piece;
    } else {
      size = std::max<off_t>(0, size - (wanted - room));
      if (::ftruncate(fd, size) != 0) std::abort();
    }
  }
  ::close(fd);
}

struct run_result {
  morv::test::child_result child;
  folder_files files;                     // every file in the folder after the run
  std::vector<std::string> blocks_past;  // the files that keep blocks past their end
};

[[noreturn]] void fail(const std::string& what, const std::string& details, const fuzz_case& c) {
  const program_setup& s = c.setup;
  std::fprintf(stderr, "\nprogram fuzz: %s (source typed as %s, record file of %zu bytes", what.c_str(),
               s.typed.c_str(), s.before.at(s.source).size());
  if (c.room) std::fprintf(stderr, ", %zu bytes of room on %s", *c.room, c.on_ext4 ? "ext4" : "tmpfs");
  if (c.failure)
    std::fprintf(stderr, ", call %d failing with errno %d after %ld", static_cast<int>(c.failure->call),
                 c.failure->error, c.failure->after);
  std::fprintf(stderr, ")\n  %s\n", details.c_str());
  std::abort();
}

// The program's edges that this run reached, into libFuzzer's counters and the count of the
// campaign.
void take_coverage(run_place& p) {
  p.edges = std::max(p.edges, p.map->edges);
  if (p.map->edges > map_edges) {
    std::fprintf(stderr, "program fuzz: the program has %u edges, the map room for %zu\n", p.map->edges, map_edges);
    std::abort();
  }
  for (std::size_t i = 0; i < map_edges; ++i)
    if (const std::uint8_t n = p.map->counters[i]; n != 0) {
      program_counters[i] = n;
      p.reached[i] = true;
    }
}

run_result run(const char* program, bool probed, const fuzz_case& c) {
  run_place& p = place();
  const disk& d = c.on_ext4 ? p.ext4 : p.tmpfs;
  if (c.on_ext4) make_ext4_again(d);
  empty_folder(d.dir);
  for (const auto& [file, bytes] : c.setup.before) write_file(d.dir + "/" + file, bytes);
  if (c.room) leave_room(d, *c.room);
  if (c.failure) {
    const std::string failure = std::to_string(static_cast<int>(c.failure->call)) + " " +
                                std::to_string(c.failure->error) + " " + std::to_string(c.failure->after);
    ::setenv(failure_variable, failure.c_str(), 1);
  } else {
    ::unsetenv(failure_variable);
  }
  if (probed) std::memset(p.map, 0, sizeof *p.map);
  // On ext4 a small file's blocks come from a preallocation of the CPU that asks for them: every run
  // there is kept to one CPU, so that the program and the reference meet the same allocator. (One run
  // in ten of one case gave other files without it.)
  cpu_set_t before;
  if (c.on_ext4) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(d.cpu, &one);
    if (::sched_getaffinity(0, sizeof before, &before) != 0 || ::sched_setaffinity(0, sizeof one, &one) != 0)
      std::abort();
  }
  morv::test::child_options o;
  o.dir = d.dir;
  o.input = c.setup.typed + "\n";
  o.time_limit_ms = run_limit_ms;
  run_result r{morv::test::run_executable(program, {}, o), {}, {}};
  if (c.on_ext4 && ::sched_setaffinity(0, sizeof before, &before) != 0) std::abort();
  if (r.child.timed_out) fail(std::string(program) + " ran longer than " + std::to_string(run_limit_ms) + " ms", "", c);
  if (probed) {
    if (c.failure.has_value() != (p.map->failure_armed != 0))
      fail(c.failure ? "the program did not arm its failing call" : "the program armed a failing call", "", c);
    take_coverage(p);
  }
  r.files = read_folder(d.dir);
  // ext4 counts the blocks of a file's extent tree among its own.
  if (d.mounted && !c.on_ext4) r.blocks_past = blocks_past_the_ends(d.dir);
  ::unlink((d.top + "/filler").c_str());
  return r;
}

void same_bytes(const std::string& what, const std::string& got, const std::string& want, const fuzz_case& c) {
  if (got != want) fail(what, morv::test::difference(got, want), c);
}

void same_folders(const std::string& what, const folder_files& got, const folder_files& want, const fuzz_case& c) {
  const std::vector<std::string> differences = morv::test::folder_differences(want, got);
  if (!differences.empty()) fail(what, differences.front(), c);
}

// How a run ended: its exit status, its standard output and the files it left.
struct ending {
  int exit_status = 0;
  std::string out;
  folder_files files;
};

void same_ending(const ending& got, const ending& want, const std::string& whose, const fuzz_case& c) {
  if (got.exit_status != want.exit_status)
    fail("exit status " + std::to_string(got.exit_status) + ", " + whose + " " + std::to_string(want.exit_status),
         "", c);
  same_bytes("standard output differs from " + whose, got.out, want.out, c);
  same_folders("against " + whose, got.files, want.files, c);
}

void quiet_and_alive(const std::string& who, const run_result& r, const fuzz_case& c) {
  same_bytes(who + " wrote to standard error", r.child.err, "", c);
  if (r.child.signal != 0) fail(who + " died of signal " + std::to_string(r.child.signal), "", c);
}

// The calls that the cached and the unbuffered build make alike, one for one: the transfers,
// reservations, status and cuts of binary mode differ in number, so a failure counted in them
// strikes the two builds at different places.
bool made_alike(host_call call) {
  switch (call) {
    case host_call::open:
    case host_call::close:
    case host_call::read:
    case host_call::write:
    case host_call::stat:
    case host_call::getcwd:
    case host_call::opendir:
    case host_call::readdir:
    case host_call::closedir:
      return true;
    default:
      return false;
  }
}

// The errnos a failing call gives: faults of the disk, refusals, and a write that moves nothing (0).
constexpr int failure_errors[] = {EIO, ENOSPC, EDQUOT, EFBIG, EACCES, EPERM, ENOENT, EROFS, ENOMEM, EMFILE, EBUSY, 0};

std::string generated_records(std::size_t kib, const std::string& shape) {
  const auto at = [&](std::size_t i) { return i < shape.size() ? static_cast<std::uint8_t>(shape[i]) : 0u; };
  const int jumps = std::min(static_cast<int>(at(1) & 0x7F), 100);
  std::string f = morv::test::make_records(at(0), kib * 1024, jumps, (at(1) & 0x80) == 0);
  const std::size_t offset = (at(2) | at(3) << 8) * std::size_t{16} % f.size();
  const std::string patch = shape.substr(std::min<std::size_t>(4, shape.size()));
  return f.replace(offset, std::min(patch.size(), f.size() - offset), patch);
}

}  // namespace

fuzz_case case_of(const std::uint8_t* data, std::size_t size) {
  const auto at = [&](std::size_t i) { return i < size ? data[i] : std::uint8_t{0}; };
  const std::string rest =
      size > header_size ? std::string(reinterpret_cast<const char*>(data + header_size), size - header_size) : "";
  fuzz_case c;
  program_setup& s = c.setup;
  switch (at(0) & 7) {
    case 1: s.typed = s.source = "rec.bin"; break;
    case 2: s.typed = s.source = "0000H.BIN"; break;
    case 3: s.typed = s.source = "0100H.BIN"; break;
    default: s.typed = s.source = "REC.BIN"; break;
  }
  if (at(0) & 8) {
    std::string old(300, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(0xA0 + i % 37);
    s.before["0100H.BIN"] = old;
  }
  if (at(0) & 16) {
    const std::string old(600, '#');
    s.before["BINFILES.TXT"] = old;
    s.before["RECHEX.HEX"] = old;
  }
  s.before[s.source] = at(5) == 0 ? rest : generated_records(at(5), rest);
  if ((at(1) & 0x80) != 0 && place().tmpfs.mounted) {
    c.on_ext4 = (at(0) & 32) != 0 && place().ext4.mounted;
    const std::size_t blocks = at(1) & 0x7F;
    c.room = blocks * (c.on_ext4 ? ext4_block : morv::test::disk_block);
    if (!c.on_ext4) s.free_blocks = blocks;  // as the model counts them
  }
  if (at(2) != 0) {
    constexpr int kinds = static_cast<int>(host_call::closedir) + 1;
    const auto call = static_cast<host_call>((at(2) - 1) % kinds);
    int error = failure_errors[at(3) % std::size(failure_errors)];
    // Only a write may fail without an errno (it moved nothing); any other call that fails says why.
    if (error == 0 && call != host_call::write && call != host_call::pwrite) error = EIO;
    c.failure = host_failure{.call = call, .error = error, .after = at(4)};
  }
  return c;
}

void fuzz_one(const char* program, const char* reference, program_outcome (*model)(const program_setup&),
              const std::uint8_t* data, std::size_t size) {
  const fuzz_case c = case_of(data, size);
  const run_result p = run(program, true, c);
  quiet_and_alive("the program", p, c);
  const bool gives_back = !c.failure || c.failure->call != host_call::ftruncate;  // the give-back's own call
  if (gives_back && !p.blocks_past.empty()) fail("blocks kept past the end of a file", p.blocks_past.front(), c);

  const bool alike = !c.failure || made_alike(c.failure->call);
  const bool short_enough = c.setup.before.at(c.setup.source).size() <= longest_reference_run;
  if (alike && (c.failure || c.on_ext4 || short_enough)) {
    const run_result q = run(reference, false, c);
    quiet_and_alive("the reference", q, c);
    same_ending({p.child.exit_code, p.child.out, p.files}, {q.child.exit_code, q.child.out, q.files},
                "the reference's", c);
  }
  if (c.on_ext4) return;  // the model counts blocks of 4 KiB, and a file's blocks only

  // The model runs without a failing call; with one, a run that ends as the model's good end does
  // (the end record, or the splitter's end without it) must have made all the model's files.
  const program_outcome m = model(c.setup);
  const ending got{p.child.exit_code, morv::test::mask_locations(p.child.out), p.files};
  const ending modelled{m.exit_status, morv::test::dialogue_output(c.setup.typed) + m.tail, m.files};
  if (c.failure && (m.exit_status > 1 || got.exit_status != modelled.exit_status || got.out != modelled.out)) return;
  same_ending(got, modelled, "the model's", c);
}

}  // namespace fuzz
