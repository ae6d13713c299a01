// Test support: every test case runs with a fresh platform root of its own,
// made before the case starts and removed after it (KVO_KEEP_TEST_ROOT=1 keeps
// it for a look). Test programs link kvo_test_support, which brings main().
#pragma once

#include <string>
#include <string_view>

namespace kvo::test {

// The current test case's root directory.
const std::string& root();

// A system path mapped under the current root, parent folders created.
std::string prepare_path(std::string_view system_path);

// Writes a file at a system path under the root (for kernel files and configs).
void write_file(std::string_view system_path, std::string_view content);

// Reads a whole file at a system path under the root ("" when absent).
std::string read_file(std::string_view system_path);

// The shared test data folder, or "" when it is absent (tests then skip).
std::string testdata_dir();

}  // namespace kvo::test
