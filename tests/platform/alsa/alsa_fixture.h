// The shipped ALSA configuration of a fresh platform root, in file mode.
#pragma once

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/alsa/alsa_config.h"
#include "platform/alsa/plugins/mixer_file.h"
#include "platform/standins.h"

namespace kvo::test {

// SetUp selects file mode before a case opens the PCM, and the static helpers cover the way from
// generated samples to those read back from the WAV file.
class AlsaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::install_standins();
    kvo::platform::alsa::Settings s;
    s.mode = kvo::platform::alsa::OutputMode::kFile;
    ASSERT_TRUE(kvo::platform::alsa::set_settings(s));
  }

  static void set_mixer(int numid, long left, long right) {
    // The values go in as left, then right. A failed ASSERT_TRUE leaves only this helper, so the
    // failure is recorded but the calling case goes on.
    long v[2] = {left, right};
    ASSERT_TRUE(kvo::alsa::write_control(kvo::platform::alsa::mixer_file(), numid, v, 2));
  }

  // Opens "plug:kvo" as the system does: 16-bit, 16384-frame buffer, 4096-frame period.
  static snd_pcm_t* open_pcm(unsigned rate, unsigned channels,
                             snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE) {
    // The caller owns the returned handle and must close it; null means that opening or
    // configuring failed.
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "plug:kvo", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, format);
    // The near calls write the value actually chosen into these locals, so the caller does not
    // learn of a rate that differs from its request.
    snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    snd_pcm_hw_params_set_channels(pcm, hw, channels);
    snd_pcm_uframes_t period = 4096, buffer = 16384;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
      // Closing here leaves the caller nothing to release when it gets null.
      snd_pcm_close(pcm);
      return nullptr;
    }
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    // Playback starts by itself once 8192 frames are queued, two periods or half the requested
    // buffer; a shorter clip waits for an explicit start or a drain.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 8192);
    snd_pcm_sw_params(pcm, sw);
    snd_pcm_prepare(pcm);
    return pcm;
  }

  // The samples of kvo.wav (16-bit) after its 44-byte header.
  static std::vector<int16_t> wav_samples() {
    std::ifstream in(kvo::platform::alsa::wav_file(), std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s;
    // A missing or header-only file gives an empty result, and an odd last byte is dropped. The
    // unsigned casts stop sign extension: bytes FF FF join to 65535, which becomes -1.
    for (size_t i = 44; i + 1 < b.size(); i += 2)
      s.push_back(
          static_cast<int16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8)));
    return s;
  }

  // Every channel carries the same 440 Hz tone, interleaved, so 4800 stereo frames give 9600
  // samples. Keep the amplitude within 32767 to fit 16 bits.
  static std::vector<int16_t> sine(unsigned frames, unsigned channels, unsigned rate,
                                   double amplitude = 20000) {
    std::vector<int16_t> s(frames * channels);
    for (unsigned f = 0; f < frames; ++f)
      for (unsigned c = 0; c < channels; ++c)
        s[f * channels + c] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * f / rate)));
    return s;
  }
};

}  // namespace kvo::test
