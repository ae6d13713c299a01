// kvo-adec: decodes through the codec interface into a WAV, counts bad frames
// and goes on past them.
#include "tests/codecs/aac/aac_test_util.h"
#include "tests/support/platform_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kvo::aac {
namespace {

std::string tool() { return std::string(KVO_BINARY_DIR) + "/tools/kvo-adec"; }

TEST(KvoAdec, WritesWavAndCountsBadFrames) {
  if (!test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  std::string dir = kvo::test::root();
  std::string aac = dir + "/in.aac";
  ASSERT_TRUE(test::run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=1:sample_rate=44100", "-ac", "2", "-c:a",
                              "aac", aac}));
  auto clean = test::read_bytes(aac);
  ASSERT_GT(clean.size(), 200u);
  // Damage: flip the bytes after the first header of the 10th frame.
  auto bad = clean;
  size_t p = 0;
  for (int f = 0; f < 10; ++f)
    p += ((bad[p + 3] & 3u) << 11) | (bad[p + 4] << 3) | (bad[p + 5] >> 5);
  for (size_t i = p + 7; i < p + 12; ++i) bad[i] ^= 0xA5;
  std::string bad_path = dir + "/bad.aac";
  std::ofstream(bad_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));

  struct Case {
    std::string in;
    std::vector<std::string> opts;
    int bits;
    bool damaged;
  } cases[] = {{aac, {}, 16, false},
               {aac, {"--bits", "24"}, 24, false},
               {bad_path, {"--framing", "adts"}, 16, true}};
  for (const auto& c : cases) {
    std::string out = dir + "/out.wav";
    std::vector<std::string> argv = {tool(), "--codec", "aac"};
    argv.insert(argv.end(), c.opts.begin(), c.opts.end());
    argv.push_back(c.in);
    argv.push_back(out);
    int status = -1;
    std::string text = test::run_capture(argv, &status);
    EXPECT_EQ(status, 0) << text;
    pcmcmp::Wav w;
    ASSERT_TRUE(pcmcmp::read_wav(out, w)) << text;
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_GT(w.frames(), 40000u);
    // Standard output holds the result, the summary line alone: each bad
    // frame's line goes to standard error.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("kvo-adec: ", 0), 0u) << text;
    if (c.damaged) {
      EXPECT_NE(text.find("error"), std::string::npos) << text;
      EXPECT_EQ(text.find(" 0 errors"), std::string::npos) << text;
      EXPECT_EQ(text.find(" at byte "), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(" 0 errors"), std::string::npos) << text;
    }
  }
  int status = 0;
  test::run_capture({tool(), "--codec", "nonesuch", aac, dir + "/x.wav"}, &status);
  EXPECT_EQ(status, 2);
}

// Input with no frame at all (empty or random bytes) ends with exit code 1
// and leaves no WAV behind (random bytes after the summary, an empty file
// refused before decoding); nothing undefined on the way.
TEST(KvoAdec, NothingDecodedStillEndsWithTheSummary) {
  std::string dir = kvo::test::root();
  std::string random(3000, '\0');
  uint32_t x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(dir + "/empty.aac", std::ios::binary);
  std::ofstream(dir + "/random.aac", std::ios::binary)
      .write(random.data(), static_cast<std::streamsize>(random.size()));
  for (const char* name : {"/empty.aac", "/random.aac"}) {
    int status = 0;
    std::string text =
        test::run_capture({tool(), "--codec", "aac", dir + name, dir + "/none.wav"}, &status);
    EXPECT_EQ(status, 1) << name << ": " << text;
    if (std::string(name) == "/random.aac") {
      EXPECT_NE(text.find("kvo-adec: 0 frames"), std::string::npos) << name << ": " << text;
    }
    EXPECT_FALSE(std::ifstream(dir + "/none.wav").good()) << name << ": a WAV was left";
  }
}

}  // namespace
}  // namespace kvo::aac
