// That the binary-mode cache is there at all, and how little it holds back: the system calls of a
// long run are counted both ways, and the bytes written but not yet on the disk are followed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "both_ways.h"
#include "compare.h"
#include "morv/host/sys.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;
using morv::text;

namespace {

long pwrite_calls = 0, pread_calls = 0, bytes_on_disk = 0;

ssize_t counting_pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  ++pwrite_calls;
  const ssize_t r = ::pwrite(fd, bytes, n, offset);
  if (r > 0) bytes_on_disk += r;
  return r;
}

ssize_t counting_pread(int fd, void* bytes, size_t n, off_t offset) {
  ++pread_calls;
  return ::pread(fd, bytes, n, offset);
}

// Without it every transfer is a system call; with it there are few, and what is held back never
// grows beyond a window or two, however long the run.
TEST(CacheEffect, FewTransfersAndLittleHeldBack) {
  constexpr long bytes = 100000;
  std::map<bool, std::string> told;
  for (bool cache : {false, true}) {
    auto r = run_once(cache, nullptr, [] {
      morv::host::sys.pwrite = counting_pwrite;
      morv::host::sys.pread = counting_pread;
      start_scenario(nullptr);
      open_binary(1, "SEG.BIN");
      open_binary(2, "seg.bin");
      long most_held = 0;
      for (long i = 1; i <= bytes; ++i) {
        put(1, static_cast<std::int32_t>(i), text(1, byte_at(i)));
        most_held = std::max(most_held, i - bytes_on_disk);
      }
      long same = 0;
      for (long i = 1; i <= bytes; ++i) same += get(2) == text(1, byte_at(i));
      say("writes " + std::to_string(pwrite_calls) + " reads " + std::to_string(pread_calls) + " held " +
          std::to_string(most_held) + " same " + std::to_string(same) + "\n");
      end_here();
    }, "");
    ASSERT_TRUE(r.has_value());
    long writes = -1, reads = -1, held = -1, same = -1;
    ASSERT_EQ(std::sscanf(r->child.out.c_str(), "writes %ld reads %ld held %ld same %ld", &writes, &reads,
                          &held, &same),
              4)
        << shown(r->child.out);
    EXPECT_EQ(same, bytes);
    if (!cache) {
      EXPECT_EQ(writes, bytes);
      EXPECT_EQ(reads, bytes);
      EXPECT_EQ(held, 0);
    } else {
      EXPECT_LE(writes, bytes / 1000);
      EXPECT_LE(reads, bytes / 1000);
      EXPECT_LE(held, 2 * cache_window);
    }
  }
}

}  // namespace
