// aplay of a 10 s sine through "plug:kvo" in file mode takes 10 s.
#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/platform/alsa/alsa_fixture.h"
#include "tests/support/platform_root.h"

namespace {

class Aplay : public kvo::test::AlsaTest {};

TEST_F(Aplay, TenSecondSineTakesTenSeconds) {
  if (std::system("aplay --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "aplay (alsa-utils) is not installed";
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string wav = kvo::test::root() + "/sine.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=f=440:d=10:sample_rate=48000 -ac 2 -y " + wav).c_str()), 0);
  set_mixer(kvo::alsa::kVolumeNumid, 255, 255);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(("aplay -q -D plug:kvo " + wav).c_str()), 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NEAR(s, 10.0, 0.2);
  EXPECT_GE(wav_samples().size(), 48000u * 2 * 10);
}

}  // namespace
