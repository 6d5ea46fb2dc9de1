// A malloc that fails on demand, preloaded (LD_PRELOAD) into a program by the out-of-memory tests.
// MORV_FAIL_MALLOC="size first count": of the calls that ask for `size` bytes (0: of any size), the
// first-th and the count - 1 after it return null with ENOMEM, as when memory has run out. A count
// of -1: from the first-th on, every call of any size fails.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

bool planned = false;
std::size_t failing_size = 0;
long first_failing = 0;
long failing_count = 0;
long calls = 0;  // of the size

void read_plan() {
  planned = true;
  const char* plan = std::getenv("MORV_FAIL_MALLOC");  // needs no memory
  if (plan == nullptr) return;
  char* end = nullptr;
  failing_size = std::strtoul(plan, &end, 10);
  first_failing = std::strtol(end, &end, 10);
  failing_count = std::strtol(end, &end, 10);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  if (!planned) read_plan();
  if (first_failing > 0 && (failing_size == 0 || size == failing_size || failing_count < 0)) {
    if (failing_size == 0 || size == failing_size) ++calls;
    if (calls >= first_failing && (failing_count < 0 || calls < first_failing + failing_count)) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  return __libc_malloc(size);
}
