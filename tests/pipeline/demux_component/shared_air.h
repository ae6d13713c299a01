// The sample air for the demux and manager tests: built once per build tree
// and per version of the broadcast descriptions and builder (the folder name
// carries a digest of them, so a changed description gets a new air), with
// kvo-air under a lock so that parallel cases wait for one build.
#pragma once

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/air/air.h"

namespace kvo::test {

inline std::string sample_air_digest() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path dir = fs::path(KVO_SOURCE_DIR) / "tools" / "kvo-broadcast";
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".toml" || ext == ".py")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string all;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    all += f.filename().string();
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(all));
  return hex;
}

// The folder holding the broadcasts ("<build>/graph-sample-air-<digest>/sim/air").
inline std::string shared_sample_air() {
  namespace fs = std::filesystem;
  const std::string dir = std::string(KVO_BINARY_DIR) + "/graph-sample-air-" + sample_air_digest();
  fs::create_directories(dir);
  const int lock = open((dir + "/.lock").c_str(), O_CREAT | O_RDWR, 0644);
  flock(lock, LOCK_EX);
  if (!fs::exists(dir + "/sim/air/557143.ts")) {
    const std::string cmd = "KVO_TOOLS_DIR=" + std::string(KVO_BINARY_DIR) + "/tools " +
                            std::string(KVO_BINARY_DIR) + "/tools/kvo-air " + dir +
                            " >/dev/null 2>&1";
    std::system(cmd.c_str());
  }
  flock(lock, LOCK_UN);
  close(lock);
  return dir + "/sim/air";
}

// Links the sample air's broadcasts into this case's own air folder; false when
// the sample air could not be built (the caller skips).
inline bool link_sample_air() {
  namespace fs = std::filesystem;
  const std::string air = shared_sample_air();
  if (!fs::exists(air + "/557143.ts")) return false;
  const std::string mine = kvo::platform::air::dir();
  fs::create_directories(mine);
  for (const auto& e : fs::directory_iterator(air))
    fs::create_symlink(e.path(), mine + "/" + e.path().filename().string());
  return true;
}

}  // namespace kvo::test
