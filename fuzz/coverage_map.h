// The map through which a program run by a fuzz target hands the coverage of its own code back to
// the target: a file that both map shared, one counter for each edge of the program (its code built
// with -fsanitize-coverage=trace-pc-guard, program_probe.cpp), counted as the run goes, so that
// nothing is left to hand over at its end, however the run ends. The target names the file in
// the environment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline constexpr const char* coverage_map_variable = "MORV_COVERAGE_MAP";

// More than the edges of either program with its library.
inline constexpr std::size_t map_edges = std::size_t{1} << 16;

struct coverage_map {
  std::uint32_t edges;  // the program's edges, written by the program at its start
  std::uint32_t failure_armed;  // 1 once the program has armed the failing call it was given
  std::uint8_t counters[map_edges];  // of edges 1 to `edges`, from counters[0]; saturating at 255
};

// The failing system call that a run is to meet, in the environment as "CALL ERRNO AFTER": the
// host_call's number, the errno, and the calls of that kind that go through first
// (tests/support/faulty_host.h).
inline constexpr const char* failure_variable = "MORV_FAILING_CALL";

}  // namespace fuzz
