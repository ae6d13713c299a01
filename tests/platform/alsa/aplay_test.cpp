// aplay of a 10 s sine through "plug:kvo" in file mode plays at the pace of
// the output's clock.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/alsa/alsa_fixture.h"
#include "tests/support/platform_root.h"

namespace {

using Clock = std::chrono::steady_clock;

class Aplay : public kvo::test::AlsaTest {};

// Frames in the output file now (16-bit stereo after the 44-byte header).
long frames_written(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 44) return 0;
  return static_cast<long>((st.st_size - 44) / 4);
}

// The file grows as the clock lets aplay write: never more than aplay's
// buffer (half a second by default) ahead of the time since aplay started,
// and aplay cannot end before the ten seconds of its sound have been
// consumed. Every sample arrives. How late a loaded machine makes aplay is
// not the output's doing (a starved aplay underruns, which stretches the
// play), so the upper bound only catches a clock that runs far too slow.
TEST_F(Aplay, TenSecondSineFollowsTheOutputsClock) {
  if (std::system("aplay --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "aplay (alsa-utils) is not installed";
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  constexpr long kRate = 48000;
  const std::string wav = kvo::test::root() + "/sine.wav";
  ASSERT_EQ(
      std::system(("ffmpeg -v error -f lavfi -i sine=f=440:d=10:sample_rate=48000 -ac 2 -y " + wav)
                      .c_str()),
      0);
  set_mixer(kvo::alsa::kVolumeNumid, 255, 255);
  const std::string out = kvo::platform::alsa::wav_file();

  std::atomic<bool> done{false};
  int status = -1;
  const auto start = Clock::now();
  std::thread player([&] {
    status = std::system(("aplay -q -D plug:kvo " + wav).c_str());
    done = true;
  });
  // (seconds since the start, frames in the file), the time taken after the
  // size was read: the file held at least that much by then.
  std::vector<std::pair<double, long>> samples;
  while (!done) {
    const long frames = frames_written(out);
    samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  player.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(status, 0);

  for (const auto& [t, frames] : samples)
    ASSERT_LE(frames, kRate * t + kRate) << "ahead of the clock at " << t << " s";
  EXPECT_GE(seconds, 9.5) << "ended before its sound was played";
  EXPECT_LT(seconds, 40.0);
  EXPECT_GE(frames_written(out), 10 * kRate);  // aplay fills its last period with silence
  std::printf("aplay of 10 s of sound took %.2f s\n", seconds);
}

}  // namespace
