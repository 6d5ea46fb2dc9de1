// What the fuzz targets' builds of the two programs carry besides the program: the coverage of the
// program's own code counted into the target's map (coverage_map.h), and the failing system call
// that the target asks for, made by the noisy host of the tests (tests/support/faulty_host.h). This
// unit itself is built without coverage: its functions are what the coverage calls.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "coverage_map.h"
#include "faulty_host.h"

namespace {

fuzz::coverage_map* map = nullptr;  // for the guards' counts

// Mapped once, by whichever of the constructors below comes first.
fuzz::coverage_map* shared_map() {
  static fuzz::coverage_map* const mapped = []() -> fuzz::coverage_map* {
    const char* path = std::getenv(fuzz::coverage_map_variable);
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* shared = ::mmap(nullptr, sizeof(fuzz::coverage_map), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return shared == MAP_FAILED ? nullptr : static_cast<fuzz::coverage_map*>(shared);
  }();
  return mapped;
}

// Before main: the library's seam is a table of constants, set before any constructor runs.
[[gnu::constructor]] void arm_the_failing_call() {
  const char* failure = std::getenv(fuzz::failure_variable);
  int call = 0, error = 0;
  long after = 0;
  if (failure == nullptr || std::sscanf(failure, "%d %d %ld", &call, &error, &after) != 3) return;
  morv::test::install_noisy_host();
  morv::test::arm({.call = static_cast<morv::test::host_call>(call), .error = error, .after = after});
  if (fuzz::coverage_map* m = shared_map()) m->failure_armed = 1;
}

}  // namespace

// Called once, from the constructor of the program's instrumented code, with its guards: each
// guard is given its edge's number, or 0 (not counted) without a map or past the map's end.
extern "C" void __sanitizer_cov_trace_pc_guard_init(std::uint32_t* start, std::uint32_t* stop) {
  if (start == stop || *start != 0) return;
  map = shared_map();
  std::uint32_t edge = 0;
  for (std::uint32_t* guard = start; guard < stop; ++guard)
    *guard = map != nullptr && edge < fuzz::map_edges ? ++edge : 0;
  if (map != nullptr) map->edges = static_cast<std::uint32_t>(stop - start);
}

extern "C" void __sanitizer_cov_trace_pc_guard(std::uint32_t* guard) {
  if (*guard == 0) return;
  std::uint8_t& counter = map->counters[*guard - 1];
  if (counter != 255) ++counter;
}
