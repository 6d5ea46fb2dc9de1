// Micro-benchmarks of the library operations that the programs make once per byte of a record
// file, and of the name lookup that the splitter makes once per segment file.
//
// Every library failure ends the process through a run-time error, so each benchmark works on
// files it has set up itself in a scratch folder of its own, made current for the whole run. Nothing
// here starts the console or draws: print statements go only to files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "morv/file_table.h"
#include "morv/files.h"
#include "morv/matching.h"
#include "morv/print.h"
#include "morv/text.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch;         // the folder every benchmark works in
bool finished = false;    // set once every benchmark has run to its end

// A run-time error ends the process from inside a library call, with the error's number as its exit
// status; the benchmark run then stops early and says so, and exits with 1 whatever that number is.
void on_exit() {
  std::error_code ignored;
  if (!scratch.empty()) {
    fs::current_path(scratch.parent_path(), ignored);
    fs::remove_all(scratch, ignored);
  }
  if (!finished) {
    std::fputs("morv_bench: a library call raised a run-time error (its report is on standard output)\n",
               stderr);
    std::fflush(stderr);
    _exit(1);
  }
}

void write_host_file(const fs::path& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + i % 251);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

// Restores the cache setting the other benchmarks expect.
struct cache_setting {
  explicit cache_setting(bool on) { morv::set_binary_cache(on); }
  ~cache_setting() { morv::set_binary_cache(true); }
};

const char* cache_label(bool on) { return on ? "cache on" : "cache off"; }

// --- Binary mode --------------------------------------------------------------------------------

constexpr std::size_t read_file_size = 1 << 20;

// The record file as number 1, a segment file or the listing as number 2, as the programs open them.
void open_read_file() { morv::open_file("READ.BIN", 1, morv::no_record_length, morv::binary_mode); }
void open_segment_file() { morv::open_file("SEGMENT.BIN", 2, morv::no_record_length, morv::binary_mode); }
void open_listing() { morv::open_file("LIST.HEX", 2, morv::no_record_length, morv::output_mode); }

// read_byte and byte_value, as both programs fetch every byte of the record file. At the end of
// the file it is opened anew, outside the timing.
void BM_read_byte(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  cache_setting setting(cache);
  write_host_file(scratch / "read.bin", read_file_size);
  open_read_file();
  for (auto _ : state) {
    morv::short_text byte = morv::read_byte(1);
    if (byte.empty()) {
      state.PauseTiming();
      morv::close_file(1);
      open_read_file();
      state.ResumeTiming();
      byte = morv::read_byte(1);
    }
    benchmark::DoNotOptimize(morv::byte_value(byte));
  }
  morv::close_file(1);
  state.SetBytesProcessed(state.iterations());
  state.SetLabel(cache_label(cache));
}
BENCHMARK(BM_read_byte)->Arg(1)->Arg(0);

constexpr std::int32_t write_span = 4 << 20;

// write_at of one byte at the next position, as the splitter copies data bytes into a segment
// file. The position goes back to 1 every few MiB so that the file stays small.
void BM_write_at(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  cache_setting setting(cache);
  morv::open_file("WRITE.BIN", 2, morv::no_record_length, morv::binary_mode);
  const morv::short_text byte('A');
  std::int32_t position = 0;
  for (auto _ : state) {
    position = position == write_span ? 1 : position + 1;
    morv::write_at(2, position, byte);
  }
  morv::close_file(2);
  state.SetBytesProcessed(state.iterations());
  state.SetLabel(cache_label(cache));
}
BENCHMARK(BM_write_at)->Arg(1)->Arg(0);

// --- Text forms ---------------------------------------------------------------------------------

void BM_hex_text(benchmark::State& state) {
  std::int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(morv::hex_text(value));
    value = (value + 1) & 255;
  }
  state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_hex_text);

void BM_round_to_integer(benchmark::State& state) {
  morv::real value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(morv::round_to_integer(value));
    value = value == 255 ? 0 : value + 1;
  }
  state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_round_to_integer);

// --- Output mode --------------------------------------------------------------------------------

constexpr std::int64_t print_span = 2 << 20;  // statements before the listing is begun anew

// One print statement of two characters into an output-mode file, as the hex lister writes
// every byte of the record file.
void BM_print_text(benchmark::State& state) {
  open_listing();
  const morv::short_text pair(std::string_view("A5"));
  std::int64_t statements = 0;
  for (auto _ : state) {
    if (++statements == print_span) {
      state.PauseTiming();
      morv::close_file(2);
      open_listing();
      statements = 0;
      state.ResumeTiming();
    }
    morv::select_output(2);
    morv::print_text(pair);
    morv::end_print();
  }
  morv::close_file(2);
  state.SetBytesProcessed(2 * state.iterations());
}
BENCHMARK(BM_print_text);

// --- Per byte of each program ---------------------------------------------------------------------

// The hex lister's work for one byte: fetch it, its two digits, the print statement.
void BM_hex_lister_byte(benchmark::State& state) {
  write_host_file(scratch / "read.bin", read_file_size);
  open_read_file();
  open_listing();
  std::int64_t statements = 0;
  for (auto _ : state) {
    morv::short_text byte = morv::read_byte(1);
    if (byte.empty() || ++statements == print_span) {
      state.PauseTiming();
      morv::close_file(1);
      morv::close_file(2);
      open_read_file();
      open_listing();
      statements = 0;
      state.ResumeTiming();
      byte = morv::read_byte(1);
    }
    const morv::real current = morv::byte_value(byte);
    morv::short_text pair = morv::hex_text(morv::round_to_integer(current));
    if (pair.size() == 1) pair = "0" + pair;
    morv::select_output(2);
    morv::print_text(pair);
    morv::end_print();
  }
  morv::close_file(1);
  morv::close_file(2);
  state.SetBytesProcessed(state.iterations());
}
BENCHMARK(BM_hex_lister_byte);

// The splitter's work for one data byte: fetch it and write it behind the segment's last byte.
void BM_splitter_byte(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  cache_setting setting(cache);
  write_host_file(scratch / "read.bin", read_file_size);
  open_read_file();
  open_segment_file();
  std::int32_t byte_count = 0;
  for (auto _ : state) {
    morv::short_text byte = morv::read_byte(1);
    if (byte.empty()) {
      state.PauseTiming();
      morv::close_file(1);
      open_read_file();
      byte_count = 0;
      state.ResumeTiming();
      byte = morv::read_byte(1);
    }
    ++byte_count;
    morv::write_at(2, byte_count, byte);
  }
  morv::close_file(1);
  morv::close_file(2);
  state.SetBytesProcessed(state.iterations());
  state.SetLabel(cache_label(cache));
}
BENCHMARK(BM_splitter_byte)->Arg(1)->Arg(0);

// A record's data at once, as the programs move it now: 246 bytes a call (a 250-byte record).
constexpr std::int32_t record_data = 246;
constexpr auto record_file_bytes = static_cast<std::int64_t>(read_file_size);

void BM_hex_lister_record(benchmark::State& state) {
  write_host_file(scratch / "read.bin", read_file_size);
  open_read_file();
  open_listing();
  std::int64_t listed = 0;
  morv::real last = 0;
  for (auto _ : state) {
    if ((listed += record_data) > record_file_bytes) {
      state.PauseTiming();
      morv::close_file(1);
      morv::close_file(2);
      open_read_file();
      open_listing();
      listed = record_data;
      state.ResumeTiming();
    }
    morv::print_hex_bytes(1, 2, record_data, last);
  }
  morv::close_file(1);
  morv::close_file(2);
  state.SetBytesProcessed(state.iterations() * record_data);
}
BENCHMARK(BM_hex_lister_record);

void BM_splitter_record(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  cache_setting setting(cache);
  write_host_file(scratch / "read.bin", read_file_size);
  open_read_file();
  open_segment_file();
  std::int32_t byte_count = 0;
  morv::short_text last;
  for (auto _ : state) {
    if (byte_count + record_data > record_file_bytes) {
      state.PauseTiming();
      morv::close_file(1);
      open_read_file();
      byte_count = 0;
      state.ResumeTiming();
    }
    morv::copy_bytes(1, 2, byte_count, record_data, last);
  }
  morv::close_file(1);
  morv::close_file(2);
  state.SetBytesProcessed(state.iterations() * record_data);
  state.SetLabel(cache_label(cache));
}
BENCHMARK(BM_splitter_record)->Arg(1)->Arg(0);

// --- Name lookup ----------------------------------------------------------------------------------

// A folder of `count` files with lower-case host names (f0000000.bin ...), so that every typed
// name is found through the name rules rather than as it stands. Made once per count.
const fs::path& folder_of(std::int64_t count) {
  static std::map<std::int64_t, fs::path> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  const fs::path folder = scratch / ("many" + std::to_string(count));
  fs::create_directory(folder);
  char name[32];
  for (std::int64_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "f%07lld.bin", static_cast<long long>(i));
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    ::close(fd);
  }
  return made.emplace(count, folder).first->second;
}

// open_file and close_file of one existing file among many, the typed name upper case. `cold`
// forgets what the run has learned of the folder first, so that each open reads it again.
void open_among(benchmark::State& state, bool cold) {
  const std::int64_t count = state.range(0);
  const fs::path folder = folder_of(count);
  fs::current_path(folder);
  morv::forget_directories();
  char name[32];
  if (!cold) {  // the folder is read once, before the timing
    morv::open_file("F0000000.BIN", 2, morv::no_record_length, morv::binary_mode);
    morv::close_file(2);
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "F%07lld.BIN", static_cast<long long>(i));
    i = (i + 7919) % count;  // a stride that visits the whole folder
    if (cold) morv::forget_directories();
    morv::open_file(name, 2, morv::no_record_length, morv::binary_mode);
    morv::close_file(2);
  }
  fs::current_path(scratch);
  morv::forget_directories();
  state.SetItemsProcessed(state.iterations());
}

void BM_open_file_known_folder(benchmark::State& state) { open_among(state, false); }
BENCHMARK(BM_open_file_known_folder)->Arg(100)->Arg(10000)->Arg(60000);

void BM_open_file_unread_folder(benchmark::State& state) { open_among(state, true); }
BENCHMARK(BM_open_file_unread_folder)->Arg(100)->Arg(10000)->Arg(60000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const fs::path base = fs::temp_directory_path() / "morv-bench.XXXXXX";
  std::string pattern = base.string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("morv_bench: mkdtemp");
    return 1;
  }
  scratch = pattern;
  fs::current_path(scratch);
  std::atexit(on_exit);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  finished = true;
  return 0;
}
