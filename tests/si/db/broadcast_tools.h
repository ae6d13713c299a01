// The broadcast builder for tests that run the tools on real streams: whether
// it can run here, one stream from a description, and the sample air (built
// once under the build folder and shared by every program that reads it).
#pragma once

#include <cstdlib>
#include <string>

namespace dbtest {

inline const std::string kToolsDir = KVO_BINARY_DIR "/tools";
inline const std::string kSampleAirDir = KVO_BINARY_DIR "/si-db-air";

// python3 with tomllib (3.11) and ffmpeg, which the builder needs.
inline bool have_broadcast_tools() {
  return std::system("python3 -c 'import tomllib' 2>/dev/null") == 0 &&
         std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// Builds the stream a description file gives; true when it was written.
inline bool build_broadcast(const std::string& toml, const std::string& ts) {
  const std::string cmd = "KVO_TOOLS_DIR=" + kToolsDir +
                          " python3 " KVO_SOURCE_DIR "/tools/kvo-broadcast/kvo-broadcast '" + toml +
                          "' '" + ts + "' >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The folder of the sample air's streams, "" when it could not be built
// (kvo-air keeps its cache beside it; the lock serialises programs).
inline std::string sample_air() {
  const std::string cmd = "flock " + kSampleAirDir + ".lock env KVO_TOOLS_DIR=" + kToolsDir +
                          " KVO_TESTDATA_DIR=" KVO_TESTDATA_DIR " python3 " KVO_SOURCE_DIR
                          "/tools/kvo-air/kvo-air " +
                          kSampleAirDir + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? kSampleAirDir + "/sim/air" : "";
}

}  // namespace dbtest
