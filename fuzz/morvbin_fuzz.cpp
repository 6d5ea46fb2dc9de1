// morvbin, the real program built with its coverage handed back, on fuzzed record files, small disks
// and failing system calls (program_run.h); checked against the same program on the unbuffered
// binary mode and against the splitter's model (tests/support/models.h).
#include <cstddef>
#include <cstdint>

#include "program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_one(MORV_PROGRAM, MORV_REFERENCE, morv::test::model_splitter, data, size);
  return 0;
}
