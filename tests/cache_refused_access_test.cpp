// Binary mode with its cache and without on files that may only be read or only be written: the
// refused transfer is reported the same way, after the same reads, and leaves the same files. When
// the tests run as root, the runs are made as `nobody`, for whom the permissions hold.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "both_ways.h"
#include "compare.h"
#include "random_source.h"
#include "scenario.h"
#include "support.h"

using namespace morv::test;
using morv::text;

namespace {

using morv::test::operator<<;

struct access_case {
  const char* name;
  mode_t mode;  // of the file file.bin, 50000 bytes
  std::function<void()> body;
};

const std::string access_bytes = pattern(50000, 23);

const access_case access_cases[] = {
    // Read through two numbers across windows, write elsewhere, then a write that is refused.
    {"ReadOnly", 0444,
     [] {
       open_binary(1, "file.bin");
       open_binary(2, "FILE.BIN");
       open_binary(3, "OUT.BIN");
       check_back(1, 40000);
       for (long i = 1; i <= 500; ++i) put(3, static_cast<std::int32_t>(i), text(1, byte_at(i)));
       check_back(2, 100);
       put(1, 10, "x");
       end_here();
     }},
    // Writes held for a file opened for writing only, then a read of it, which is refused.
    {"WriteOnly", 0222,
     [] {
       open_binary(1, "file.bin");
       for (long i = 1; i <= 300; ++i) put(1, static_cast<std::int32_t>(49900 + i), text(1, byte_at(i)));
       open_binary(2, "FILE.BIN");
       put(2, 49951, "ab");  // inside the held bytes: the next read's byte is in the window
       check_back(2, 1);
       end_here();
     }},
};

class CacheAccess : public ::testing::TestWithParam<access_case> {};

TEST_P(CacheAccess, RefusedTransferLeavesTheSameFiles) {
  const access_case& c = GetParam();
  auto r = run_both([&](const scratch_dir& dir) {
    write_file(dir / "file.bin", access_bytes);
    return ::chmod((dir / "file.bin").c_str(), c.mode) == 0;
  }, [&] {
    start_scenario(nullptr);
    c.body();
  }, "", running_as_root());
  ASSERT_TRUE(r.has_value());
  expect_same_runs(*r);
  EXPECT_NE(mask_locations(r->cached.child.out).find(report_line("Path/File access error", "MORVTEST")),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheAccess, ::testing::ValuesIn(access_cases), case_name<access_case>);

}  // namespace
