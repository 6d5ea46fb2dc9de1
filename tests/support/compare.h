// Comparing what runs leave behind, bytes and whole folders, with failure messages that show where
// two byte strings part instead of dumping them.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

namespace morv::test {

using folder_files = std::map<std::string, std::string>;  // a folder's files: name -> bytes

std::string hex_of(const std::string& bytes);  // two upper-case digits a byte, nothing between
std::string shown(const std::string& bytes);   // printable ASCII as itself, every other byte as \xNN
// The lengths and the first difference of two byte strings, with some bytes around it.
std::string difference(const std::string& a, const std::string& b);

// Each failure names `what`: which two outputs are compared.
void expect_same_bytes(const std::string& expected, const std::string& actual, const std::string& what);
void expect_same_files(const folder_files& expected, const folder_files& actual, const std::string& what);

folder_files without(folder_files files, std::initializer_list<const char*> names);

// An error report as standard output has it once mask_locations has been applied: "\r\n<error> in
// module <module> at address ####:####\r\n". The module name is the program's, with its blank.
std::string report_line(const std::string& error, const std::string& module);

}  // namespace morv::test
