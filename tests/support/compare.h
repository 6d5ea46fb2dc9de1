// What runs leave behind, as the tests and the fuzz targets compare it: bytes and whole folders,
// shown so that a failure says where two byte strings part instead of dumping them, and the
// programs' standard output as it must read (the dialogue, the report line, the one location
// mask). Needs no test framework; the GoogleTest checks on top of it are in support.h.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace morv::test {

using folder_files = std::map<std::string, std::string>;  // a folder's files: name -> bytes

std::string hex_of(const std::string& bytes);  // two upper-case digits a byte, nothing between
std::string shown(const std::string& bytes);   // printable ASCII as itself, every other byte as \xNN
// The lengths and the first difference of two byte strings, with some bytes around it.
std::string difference(const std::string& a, const std::string& b);
// Every difference of two folders, a line each (a file unexpected, missing, or with other bytes);
// none when they hold the same files with the same bytes.
std::vector<std::string> folder_differences(const folder_files& expected, const folder_files& actual);

folder_files without(folder_files files, std::initializer_list<const char*> names);

// What an error location reads as once masked: the same for every call site.
inline constexpr const char* location_mask = "####:####";

// Every error location in a program's output ("at address 0091:2A0F" at the end of a report line)
// replaced by the mask.
std::string mask_locations(const std::string& out);

// An error report as standard output has it: "\r\n<error> in module <module> at address
// <location>\r\n". The module name is the program's, with its blank; the location the mask unless
// one is given.
std::string report_line(const std::string& error, const std::string& module,
                        const std::string& location = location_mask);

// The banner's rows as the screen shows them, the empty row after them included. Functions, not
// constants: tables of cases use them while they are made.
const std::vector<std::string>& banner_rows();
// What a redirected standard output receives from the dialogue: the banner's rows with line ends,
// the prompt with the answer after it, then the echo of the answer between line ends (and one line
// end more when the prompt's line runs past column 80).
const std::string& banner_output();
std::string dialogue_output(const std::string& answer);

}  // namespace morv::test
