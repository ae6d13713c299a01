// The output plug-in in file mode, through the real ALSA library.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/platform/alsa/alsa_fixture.h"
#include "tests/common/capture.h"
#include "tests/support/platform_root.h"

namespace {

using Clock = std::chrono::steady_clock;

class AlsaOutput : public kvo::test::AlsaTest {};

TEST_F(AlsaOutput, FileHoldsTheSamplesTimesTheMixerGain) {
  const unsigned rate = 48000, frames = 12000;
  std::vector<int16_t> in = sine(frames, 2, rate);
  struct Case {
    long volume;
    long mute;
    double gain;
  } cases[] = {
      {255, 0, 1.0},
      {235, 0, std::pow(10.0, -0.5)},
      {1, 0, std::pow(10.0, -127.0 / 20)},
      {0, 0, 0.0},
      {255, 1, 0.0},
  };
  for (const Case& c : cases) {
    set_mixer(kvo::alsa::kVolumeNumid, c.volume, c.volume);
    long mute = c.mute;
    ASSERT_TRUE(kvo::alsa::write_control(kvo::platform::alsa::mixer_file(), kvo::alsa::kMuteNumid,
                                         &mute, 1));
    snd_pcm_t* pcm = open_pcm(rate, 2);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_writei(pcm, in.data(), frames), static_cast<snd_pcm_sframes_t>(frames));
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
    std::vector<int16_t> out = wav_samples();
    ASSERT_GE(out.size(), in.size()) << c.volume;
    for (size_t i = 0; i < in.size(); i += 97)
      ASSERT_NEAR(out[i], in[i] * c.gain, 1.0)
          << "volume " << c.volume << " mute " << c.mute << " at " << i;
  }
}

TEST_F(AlsaOutput, PlaysInRealTimeWithDelayAndReportsUnderruns) {
  const unsigned rate = 48000;
  snd_pcm_t* pcm = open_pcm(rate, 2);
  ASSERT_NE(pcm, nullptr);
  std::vector<int16_t> s = sine(4096, 2, rate);
  auto start = Clock::now();
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(snd_pcm_writei(pcm, s.data(), 4096), 4096);  // 49152 frames, 1.024 s
  snd_pcm_sframes_t delay = 0;
  ASSERT_EQ(snd_pcm_delay(pcm, &delay), 0);
  EXPECT_GT(delay, 0);
  EXPECT_LE(delay, 16384);
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_RUNNING);
  // The writes blocked until the clock made room: about 1.024 s - 16384 frames queued.
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  EXPECT_GT(ms, 1024.0 - 16384 * 1000.0 / rate - 100);

  // The writer pauses past the buffer time: an underrun.
  std::this_thread::sleep_for(std::chrono::milliseconds(16384 * 1000 / rate + 200));
  EXPECT_EQ(snd_pcm_writei(pcm, s.data(), 4096), -EPIPE);
  EXPECT_EQ(snd_pcm_prepare(pcm), 0);
  EXPECT_EQ(snd_pcm_writei(pcm, s.data(), 4096), 4096);
  snd_pcm_close(pcm);
}

TEST_F(AlsaOutput, RefusesFormatsOtherThan16And24BitAndMoreThan8Channels) {
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "kvo", SND_PCM_STREAM_PLAYBACK, 0), 0);
  struct Case {
    snd_pcm_format_t format;
    unsigned channels;
    bool ok;
  } cases[] = {
      {SND_PCM_FORMAT_S16_LE, 2, true},    {SND_PCM_FORMAT_S24_3LE, 6, true},
      {SND_PCM_FORMAT_S16_LE, 8, true},    {SND_PCM_FORMAT_S32_LE, 2, false},
      {SND_PCM_FORMAT_FLOAT_LE, 2, false}, {SND_PCM_FORMAT_S16_LE, 9, false},
      {SND_PCM_FORMAT_U8, 1, false},
  };
  for (const Case& c : cases) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    bool ok = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, c.format) == 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, c.channels) == 0 &&
              snd_pcm_hw_params(pcm, hw) == 0;
    EXPECT_EQ(ok, c.ok) << snd_pcm_format_name(c.format) << " x" << c.channels;
  }
  snd_pcm_close(pcm);
}

TEST_F(AlsaOutput, TwentyFourBitWithGainAndAValidHeader) {
  const unsigned rate = 44100, frames = 8820;
  set_mixer(kvo::alsa::kVolumeNumid, 255, 215);  // right channel 20 dB down
  snd_pcm_t* pcm = open_pcm(rate, 2, SND_PCM_FORMAT_S24_3LE);
  ASSERT_NE(pcm, nullptr);
  std::vector<uint8_t> data(frames * 6);
  for (unsigned f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) {
      int32_t v = 1000000;
      for (int b = 0; b < 3; ++b) data[f * 6 + c * 3 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  ASSERT_EQ(snd_pcm_writei(pcm, data.data(), frames), static_cast<snd_pcm_sframes_t>(frames));
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  std::ifstream in(kvo::platform::alsa::wav_file(), std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(b.size(), 44u + frames * 6);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
  };
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(le(4, 4), b.size() - 8);
  EXPECT_EQ(le(40, 4), b.size() - 44);
  EXPECT_EQ(le(22, 2), 2u);
  EXPECT_EQ(le(24, 4), rate);
  EXPECT_EQ(le(34, 2), 24u);
  int32_t left = int32_t(le(44, 3)), right = int32_t(le(47, 3));
  EXPECT_EQ(left, 1000000);
  EXPECT_NEAR(right, 100000, 1);
}

TEST_F(AlsaOutput, FileStartsAgainPastItsLimit) {
  kvo::platform::alsa::Settings s;
  s.mode = kvo::platform::alsa::OutputMode::kFile;
  s.limit_seconds = 1;
  ASSERT_TRUE(kvo::platform::alsa::set_settings(s));
  const unsigned rate = 8000;
  snd_pcm_t* pcm = open_pcm(rate, 1);
  ASSERT_NE(pcm, nullptr);
  std::vector<int16_t> chunk(1000, 100);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(snd_pcm_writei(pcm, chunk.data(), chunk.size()), 1000);  // 1.5 s
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  size_t samples = wav_samples().size();
  EXPECT_LE(samples, rate) << "at most the limit";
  EXPECT_GE(samples, 4000u) << "what came after the restart";
  EXPECT_TRUE(kvo::test::read_file("/standin/alsa/kvo-001.wav").empty())
      << "a restart keeps no stream";
}

// The disk under the sound file fills up: one line when the writes start
// failing and one when they succeed again; the stream's clock goes on.
TEST_F(AlsaOutput, AFullDiskGivesALineAndTheStreamGoesOn) {
  const unsigned rate = 8000;
  std::vector<int16_t> chunk(1000, 100);  // 2000 bytes
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit full = before;
  full.rlim_cur = 44 + 2 * 2000;  // room for two chunks
  snd_pcm_t* pcm = open_pcm(rate, 1);
  ASSERT_NE(pcm, nullptr);
  testing::internal::CaptureStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(snd_pcm_writei(pcm, chunk.data(), chunk.size()), 1000);
  snd_pcm_drain(pcm);
  const size_t kept = wav_samples().size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  snd_pcm_prepare(pcm);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(snd_pcm_writei(pcm, chunk.data(), chunk.size()), 1000);
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  signal(SIGXFSZ, old_handler);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LE(kept, 2000u);
  EXPECT_EQ(kvo::test::count_of(err, "kvo_out: cannot write "), 1) << err;
  EXPECT_EQ(kvo::test::count_of(err, "kvo_out: writing "), 1) << err;
  EXPECT_GT(wav_samples().size(), kept) << "the file grows again";
}

// A set-up that leaves every choice to ALSA (the whole configuration space,
// interleaved access) installs: the plug layer's format and rate converters
// need the plug-in to take memory-mapped access too.
TEST_F(AlsaOutput, DefaultChoicesInstall) {
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "plug:kvo", SND_PCM_STREAM_PLAYBACK, 0), 0);
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_GE(snd_pcm_hw_params_any(pcm, hw), 0);
  ASSERT_GE(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
  EXPECT_EQ(snd_pcm_hw_params(pcm, hw), 0);
  EXPECT_EQ(snd_pcm_prepare(pcm), 0);
  snd_pcm_close(pcm);
}

// Every stream set-up starts kvo.wav anew and keeps the sound of the stream
// before as kvo-001.wav, kvo-002.wav, ...: the sound of each service played in
// a run stays there. A set-up that wrote nothing keeps no file.
TEST_F(AlsaOutput, EachStreamsSoundIsKept) {
  const unsigned rate = 48000, frames = 4800;
  set_mixer(kvo::alsa::kVolumeNumid, 255, 255);  // 0 dB
  auto play = [&](double amplitude) {
    snd_pcm_t* pcm = open_pcm(rate, 1);
    ASSERT_NE(pcm, nullptr);
    if (amplitude > 0) {
      std::vector<int16_t> in = sine(frames, 1, rate, amplitude);
      ASSERT_EQ(snd_pcm_writei(pcm, in.data(), frames), static_cast<snd_pcm_sframes_t>(frames));
      snd_pcm_drain(pcm);
    }
    snd_pcm_close(pcm);
  };
  // The largest sample of a kept file (16-bit, after the 44-byte header).
  auto peak = [](const std::string& name) {
    const std::string b = kvo::test::read_file("/standin/alsa/" + name);
    int p = -1;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
      p = std::max(p, std::abs(static_cast<int16_t>(static_cast<uint8_t>(b[i]) |
                                                    (static_cast<uint8_t>(b[i + 1]) << 8))));
    return p;
  };
  play(1000);
  play(8000);
  play(0);
  play(0);
  EXPECT_NEAR(peak("kvo-001.wav"), 1000, 2);
  EXPECT_NEAR(peak("kvo-002.wav"), 8000, 2);
  EXPECT_TRUE(kvo::test::read_file("/standin/alsa/kvo-003.wav").empty())
      << "an empty set-up was kept";
  EXPECT_TRUE(wav_samples().empty());
}

TEST_F(AlsaOutput, DiscardModeKeepsTheClockWithoutAFile) {
  kvo::platform::alsa::Settings s;
  s.mode = kvo::platform::alsa::OutputMode::kDiscard;
  ASSERT_TRUE(kvo::platform::alsa::set_settings(s));
  std::remove(kvo::platform::alsa::wav_file().c_str());
  snd_pcm_t* pcm = open_pcm(48000, 2);
  ASSERT_NE(pcm, nullptr);
  std::vector<int16_t> s2 = sine(24000, 2, 48000);
  auto start = Clock::now();
  ASSERT_EQ(snd_pcm_writei(pcm, s2.data(), 24000), 24000);
  snd_pcm_drain(pcm);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  snd_pcm_close(pcm);
  // Half a second of sound takes half a second: never much less (a period's
  // rounding); busy cores only make it later, never by half a second.
  EXPECT_GE(ms, 440);
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(kvo::test::read_file("/standin/alsa/kvo.wav").empty());
}

}  // namespace

namespace {

// Card mode hands the frames to the PC's PCM (here ALSA's null device) and
// writes no file.
TEST_F(AlsaOutput, CardModeForwardsToThePcsPcm) {
  kvo::platform::alsa::Settings s;
  s.mode = kvo::platform::alsa::OutputMode::kCard;
  s.card_pcm = "null";
  ASSERT_TRUE(kvo::platform::alsa::set_settings(s));
  std::remove(kvo::platform::alsa::wav_file().c_str());
  snd_pcm_t* pcm = open_pcm(48000, 2);
  ASSERT_NE(pcm, nullptr);
  std::vector<int16_t> s2 = sine(4096, 2, 48000);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(snd_pcm_writei(pcm, s2.data(), 4096), 4096);
  EXPECT_EQ(snd_pcm_drain(pcm), 0);
  snd_pcm_close(pcm);
  EXPECT_TRUE(kvo::test::read_file("/standin/alsa/kvo.wav").empty());
}

}  // namespace
