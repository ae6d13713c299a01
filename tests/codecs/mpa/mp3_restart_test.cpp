// Layer III restarts: at a byte position (a seek) and at a time.
#include "tests/codecs/mpa/mpa_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvo::mpa {
namespace {

using test::ApiDecoder;

struct Frames {
  std::vector<std::vector<int16_t>> pcm;
  std::vector<int32_t> start;  // stream position where the call that decoded the frame began
};

// Decodes data[from..] to the end; the frames, and where each call began.
Frames decode_from(ApiDecoder& d, const std::vector<uint8_t>& data, size_t from) {
  Frames f;
  const uint8_t* p = data.data() + from;
  int32_t left = static_cast<int32_t>(data.size() - from);
  while (left > 4) {
    const int32_t at = static_cast<int32_t>(p - data.data());
    const int32_t rc = d.decode(p, left);
    p = d.stream.data;
    left = d.stream.bytes;
    if (rc == VQK_ADEC_OK) {
      std::vector<int16_t> one;
      d.take(one);
      f.pcm.push_back(one);
      f.start.push_back(at);
    } else if (rc == VQK_ADEC_ERR_NEED_MORE_L3) {
      break;
    }
  }
  return f;
}

TEST(Mp3Restart, ByteAndTime) {
  const std::string dir = test::mpeg_audio_dir();
  if (dir.empty()) GTEST_SKIP() << "test data folder not present";
  const std::vector<uint8_t> data = test::read_bytes(dir + "/l3-he_48khz.bit");
  ASSERT_FALSE(data.empty());
  ApiDecoder whole(mp3dec_api);
  const Frames all = decode_from(whole, data, 0);
  ASSERT_GT(all.pcm.size(), 40u);

  // Without a decoded frame no bit rate is known.
  ApiDecoder fresh(mp3dec_api);
  EXPECT_EQ(mp3dec_restart_at_time(fresh.handle, 1000), -8);

  for (size_t k : {size_t{10}, size_t{25}}) {
    ApiDecoder d(mp3dec_api);
    // Play the first frames, then seek to frame k.
    std::vector<uint8_t> head(data.begin(), data.begin() + all.start[5]);
    decode_from(d, head, 0);
    ASSERT_EQ(mp3dec_restart_at_byte(d.handle, all.start[k]), all.start[k]);
    const Frames after = decode_from(d, data, static_cast<size_t>(all.start[k]));
    // Frames whose main data reaches back before the restart point are not
    // delivered; once the reservoir and the filterbank history have
    // refilled (a few frames), the samples are those of the uninterrupted
    // decode of the same frame.
    ASSERT_GT(after.pcm.size(), 10u);
    EXPECT_GE(after.start[0], all.start[k]);
    size_t same = 0;
    for (size_t i = 4; i < after.pcm.size(); ++i) {
      size_t j = 0;
      while (j < all.start.size() && all.start[j] != after.start[i]) ++j;
      ASSERT_LT(j, all.start.size()) << "frame position " << after.start[i];
      EXPECT_EQ(after.pcm[i], all.pcm[j]) << "restart at frame " << k << ", frame " << j;
      ++same;
    }
    EXPECT_GT(same, 5u);
  }

  // By time: t x bit rate / 8000 bytes.
  ApiDecoder d(mp3dec_api);
  decode_from(d, std::vector<uint8_t>(data.begin(), data.begin() + all.start[3]), 0);
  const int32_t pos = mp3dec_restart_at_time(d.handle, 500);
  ASSERT_GT(pos, 0);
  const int32_t bitrate = 8000 * pos / 500;
  EXPECT_GE(bitrate, 8000);
  const Frames after = decode_from(d, data, static_cast<size_t>(pos));
  ASSERT_GT(after.pcm.size(), 8u);
  // The frames found after the position match the uninterrupted decode.
  for (size_t i = 4; i < after.pcm.size(); ++i) {
    size_t j = 0;
    while (j < all.start.size() && all.start[j] != after.start[i]) ++j;
    ASSERT_LT(j, all.start.size());
    EXPECT_EQ(after.pcm[i], all.pcm[j]) << i;
  }
}

}  // namespace
}  // namespace kvo::mpa
