#include "compare.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>

namespace morv::test {

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    s += digits[u >> 4];
    s += digits[u & 15u];
  }
  return s;
}

std::string shown(const std::string& bytes) {
  std::string s;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u < 127 && c != '\\') s += c;
    else s += "\\x" + hex_of(std::string(1, c));
  }
  return s;
}

std::string difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i < 40 ? 0 : i - 40;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ":\n    " + shown(a.substr(from, 100)) +
         "\n    " + shown(b.substr(from, 100));
}

void expect_same_bytes(const std::string& expected, const std::string& actual, const std::string& what) {
  if (expected != actual) ADD_FAILURE() << what << " differ: " << difference(expected, actual);
}

void expect_same_files(const folder_files& expected, const folder_files& actual, const std::string& what) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  for (const std::string& name : names) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    if (e == expected.end()) ADD_FAILURE() << what << ": unexpected file " << name;
    else if (a == actual.end()) ADD_FAILURE() << what << ": missing file " << name;
    else expect_same_bytes(e->second, a->second, what + ": the bytes of " + name);
  }
}

folder_files without(folder_files files, std::initializer_list<const char*> names) {
  for (const char* name : names) files.erase(name);
  return files;
}

std::string report_line(const std::string& error, const std::string& module) {
  return "\r\n" + error + " in module " + module + " at address ####:####\r\n";
}

}  // namespace morv::test
