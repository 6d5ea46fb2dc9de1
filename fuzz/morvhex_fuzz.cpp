// morvhex, the real program, on fuzzed record files; checked against the same program on the
// unbuffered binary mode and against a model of the hex lister written here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "program_run.h"

namespace {

fuzz::expected model(const fuzz::setup& src) {
  fuzz::expected e;
  e.files = src.before;
  const std::string& record_file = src.before.at(src.host_name);
  // The first three characters as typed, then HEX.HEX; created upper-case.
  std::string listing_name = src.typed.substr(0, 3) + "HEX.HEX";
  for (char& c : listing_name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string& listing = e.files[listing_name];
  listing.clear();  // output mode: emptied
  static const char hex[] = "0123456789ABCDEF";
  auto pair = [&](unsigned char b) {
    listing += hex[b >> 4];
    listing += hex[b & 15];
  };
  std::size_t position = 0;
  auto next = [&](unsigned char& b) {
    if (position >= record_file.size()) {
      e.tail = "\r\nIllegal function call in module MORVHEX  at address XXXX:XXXX\r\n";
      return false;
    }
    b = static_cast<unsigned char>(record_file[position++]);
    return true;
  };
  bool line_started = false;
  for (;;) {
    unsigned char length;
    if (!next(length)) return e;
    if (length == 0) break;
    if (line_started) listing += "\r\n";
    line_started = true;
    pair(length);
    for (int k = 1; k < length; ++k) {
      unsigned char b;
      if (!next(b)) return e;
      pair(b);
    }
  }
  listing += "00\r\n";
  e.tail = "\r\nEnd of File Reached\r\n\r\n";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fuzz_one(MORV_PROGRAM, MORV_REFERENCE, model, data, size);
  return 0;
}
