// Every program and tool the README names, as a newcomer meets them: --help
// (and -h) tells what it does, its options and an example on standard output,
// status 0; an option it does not take is named in one line on standard
// error, status 2. Neither starts anything: no display is needed, no platform
// root is laid out, nothing is written in the working folder. The tools are
// the README's own list, read here, so a tool added to it is covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;

// The names in backticks of the README's paragraph on the developer tools
// and its list (up to the next blank line): single words, not paths or
// command lines.
std::vector<std::string> readme_tools() {
  std::ifstream in(std::string(KVO_SOURCE_DIR) + "/README.md");
  std::string line, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("Developer tools land in", 0) == 0) inside = true;
    if (!inside) continue;
    if (line.empty()) break;
    text += line + "\n";
  }
  std::vector<std::string> tools;
  const std::regex name("`([a-z0-9][a-z0-9-]*)`");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
    if (std::find(tools.begin(), tools.end(), (*it)[1].str()) == tools.end())
      tools.push_back((*it)[1].str());
  return tools;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class ProgramsCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root() + "/work";
    fs::create_directories(work_);
  }

  // Runs PATH ARGS in an empty working folder, without a display, with a
  // platform root named that does not exist.
  Outcome launch(const std::string& path, const std::string& args) {
    const std::string err = root() + "/stderr.txt";
    Outcome r;
    r.out = run_command("cd '" + work_ + "' && env -u DISPLAY KVO_PLATFORM_ROOT='" + root() +
                            "/unmade-root' '" + path + "' " + args + " 2>'" + err + "' </dev/null",
                        &r.status);
    std::ifstream in(err);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(err);
    return r;
  }

  std::set<std::string> files() const {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root())) paths.insert(e.path().string());
    return paths;
  }

  // The programs first, then the README's tools, with their paths.
  std::vector<std::pair<std::string, std::string>> programs() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* p : {"pelmora", "vistrel"})
      all.emplace_back(p, std::string(KVO_BINARY_DIR) + "/bin/" + p);
    for (const std::string& t : readme_tools())
      all.emplace_back(t, std::string(KVO_BINARY_DIR) + "/tools/" + t);
    return all;
  }

  std::string work_;
};

TEST_F(ProgramsCommandLine, ReadmeListsTheTools) {
  const std::vector<std::string> tools = readme_tools();
  // Some of each group of the list, and nothing that is not a tool's name.
  for (const char* t : {"kvo-broadcast", "kvo-scan", "pcmcmp", "kvo-uevent", "kvo-uiscreen"})
    EXPECT_NE(std::find(tools.begin(), tools.end(), t), tools.end()) << t;
  for (const std::string& t : tools) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(fs::exists(std::string(KVO_BINARY_DIR) + "/tools/" + t))
        << "named in README.md but not in the build's tools";
  }
}

TEST_F(ProgramsCommandLine, HelpTellsWhatOptionsAndAnExample) {
  const std::set<std::string> before = files();
  for (const auto& [name, path] : programs()) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(name + " " + flag);
      const Outcome r = launch(path, flag);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind("usage: " + name, 0), 0u) << r.out;
      // What it does, beyond the usage line, and its options or operands
      // described on indented lines.
      EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
      EXPECT_NE(r.out.find("\n  "), std::string::npos) << r.out;
      // An example line that runs the program.
      bool example = false;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);)
        example =
            example || (line.rfind("example: ", 0) == 0 && line.find(name) != std::string::npos);
      EXPECT_TRUE(example) << r.out;
      EXPECT_EQ(files(), before) << "a file or folder was made";
    }
  }
}

TEST_F(ProgramsCommandLine, UnknownOptionIsNamedInOneLine) {
  const std::set<std::string> before = files();
  for (const auto& [name, path] : programs()) {
    SCOPED_TRACE(name);
    const Outcome r = launch(path, "--no-such-option");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(files(), before) << "a file or folder was made";
  }
}

// A platform root given with --root is used as it is, never made: a missing
// one is refused.
TEST_F(ProgramsCommandLine, MissingRootIsNotMade) {
  const std::string missing = root() + "/no-root";
  const std::pair<const char*, const char*> cases[] = {
      {"kvo-uiscreen", ""},
      {"kvo-graph", ""},
      {"kvo-fwgen", ""},
      {"kvo-metadb", " --probe x.mp3"},
      {"kvo-settings", " init"},
      {"kvo-capdraw", " ABC out.png"},
      {"kvo-uiwidgets", " spec out.png"},
      {"kvo-avplay", " in.ts out.wav"},
      {"kvo-ui-run", " -- true"},
  };
  for (const auto& [tool, rest] : cases) {
    SCOPED_TRACE(tool);
    const Outcome r =
        launch(std::string(KVO_BINARY_DIR) + "/tools/" + tool, "--root '" + missing + "'" + rest);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no platform root"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(missing));
  }
}

}  // namespace
}  // namespace kvo::test
