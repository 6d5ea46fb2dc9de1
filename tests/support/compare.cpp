/*
 * Turns bytes and folders into readable differences and builds the output text that runs are
 * compared with. folder_differences leans on difference, which prints through shown and hex_of,
 * while dialogue_output extends banner_output, itself joined from banner_rows. mask_locations and
 * report_line meet in the same mask, so a masked output can be compared with an expected report.
 */
#include "compare.h"

#include <cstddef>
#include <cstdint>
#include <set>

namespace morv::test {

std::string hex_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char c : bytes) {
    // Unsigned first: a negative char would give a negative index into `digits`.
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
    // The backslash is escaped too, so a \x in the result can only be an escape.
    if (u >= 32 && u < 127 && c != '\\') s += c;
    else s += "\\x" + hex_of(std::string(1, c));
  }
  return s;
}

std::string difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Starts up to 40 bytes before the difference: at byte 100 the excerpt covers bytes 60 to 159.
  // `i` never exceeds either length, so substr stays in range even when one string is a prefix of
  // the other.
  const std::size_t from = i < 40 ? 0 : i - 40;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ":\n    " + shown(a.substr(from, 100)) +
         "\n    " + shown(b.substr(from, 100));
}

std::vector<std::string> folder_differences(const folder_files& expected, const folder_files& actual) {
  // The set gives each name once and in sorted order, whichever folder holds it.
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  std::vector<std::string> found;
  for (const std::string& name : names) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    if (e == expected.end()) found.push_back("unexpected file " + name);
    else if (a == actual.end()) found.push_back("missing file " + name);
    else if (e->second != a->second)
      found.push_back("the bytes of " + name + " differ: " + difference(e->second, a->second));
  }
  return found;
}

folder_files without(folder_files files, std::initializer_list<const char*> names) {
  for (const char* name : names) files.erase(name);
  return files;
}

namespace {
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string mask_locations(const std::string& out) {
  static const std::string marker = " at address ";
  std::string masked = out;
  // `p` moves past the marker whether or not a location follows, so the search always advances.
  // Nine characters replace nine, leaving the rest of the text in place.
  for (std::size_t p = 0; (p = masked.find(marker, p)) != std::string::npos;) {
    p += marker.size();
    // Four hex digits, a colon, four hex digits, and the report's line end.
    if (p + 11 > masked.size() || masked.compare(p + 9, 2, "\r\n") != 0 || masked[p + 4] != ':') continue;
    bool digits = true;
    for (std::size_t i = 0; i < 9; ++i)
      if (i != 4 && !hex_digit(masked[p + i])) digits = false;
    if (digits) masked.replace(p, 9, location_mask);
  }
  return masked;
}

std::string report_line(const std::string& error, const std::string& module, const std::string& location) {
  return "\r\n" + error + " in module " + module + " at address " + location + "\r\n";
}

const std::vector<std::string>& banner_rows() {
  static const std::vector<std::string> rows = {
      "Tamsin Vale", "      &", "Orrin Halloway", "Morvane Instruments", "Kestrel Bay", "www.morvane.example", ""};
  return rows;
}

const std::string& banner_output() {
  static const std::string banner = [] {
    std::string lines;
    for (const std::string& row : banner_rows()) lines += row + "\r\n";
    return lines;
  }();
  return banner;
}

std::string dialogue_output(const std::string& answer) {
  const std::string prompt_line = "Enter the Source file name ? " + answer;
  // The echo's first line, empty, has its fit check too: with the column of standard output (bytes
  // from 32 up, counted in 8 bits) past 80, it ends the prompt's line first.
  std::uint8_t column = 0;
  // The prompt has 29 characters: 51 printable ones in the answer make 80 and add nothing, 52 make
  // 81 and add a line end. At 227 the sum is 256, which wraps to 0, so none is added.
  for (char c : prompt_line) column = static_cast<std::uint8_t>(column + (static_cast<unsigned char>(c) >= 32));
  const std::string past_the_edge = column > 80 ? "\r\n" : "";
  return banner_output() + prompt_line + past_the_edge + "\r\n" + answer + "\r\n\r\n";
}

}  // namespace morv::test
