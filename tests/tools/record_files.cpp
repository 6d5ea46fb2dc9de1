// Writes COUNT record files into DIR (DIR/000.rec, DIR/001.rec, ...) for comparing builds of the
// programs with each other: the generated files of the tests, and the same damaged, so that the
// programs' error paths run too. The same COUNT gives the same files on every machine.
//   record_files DIR COUNT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "models.h"
#include "random_source.h"

using namespace morv::test;

namespace {

std::string record_file(unsigned i) {
  random_source r(1000 + i);
  const auto size = static_cast<std::size_t>(r.between(16, 6000));
  switch (i % 6) {
    case 0:  // whole, with jumps, odd counts and segments written again
      return make_records(i, size);
    case 1:  // long segments, whole
      return make_records(i, 20 * size, 1, false);
    case 2: {  // cut short anywhere: no end record, maybe a record cut in two
      const std::string f = make_records(i, size);
      return f.substr(0, static_cast<std::size_t>(r.below(f.size())));
    }
    case 3: {  // one byte of the file changed: a length byte, an address or data
      std::string f = make_records(i, size);
      const auto at = static_cast<std::size_t>(r.below(f.size() - 1));
      f[at] = static_cast<char>(r.below(256));
      return f;
    }
    case 4:  // records without data, a segment file each
      return empty_segments(static_cast<int>(r.between(0, 300)));
    default:  // bytes of no shape
      return r.bytes(static_cast<std::size_t>(r.below(64)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: record_files DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  for (unsigned i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%03u.rec", i);
    std::ofstream out(dir + name, std::ios::binary);
    out << record_file(i);
    if (!out.flush()) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
