// The picture engine of the decoder stand-in: the stream the device holds,
// one access unit decoded per command with libavcodec, the registered frame
// buffers and which of them the decoder still needs or the display still shows.
//
// A frame buffer is free, decoding (a picture was decoded into it and waits
// for its turn in display order), ready (its turn came, not yet reported) or
// shown (reported as display index; free again after a buffer-flag clear).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "platform/devices/vpu/vpu_frame_pool.h"
#include "platform/vpu_protocol.h"
#include "platform/devices/vpu/vpu_stream.h"

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace kvo::platform::vpu {

class Engine {
 public:
  // False from ok() when libavcodec has no decoder for the codec.
  Engine(Codec codec, bool stream_mode);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  bool ok() const { return ctx_ != nullptr; }

  // Reads the sequence header from the bytes into `info`; the bytes stay in
  // the device's stream (they are decoded with the first picture). A result
  // code of vpu_protocol.h.
  uint32_t sequence_header(std::span<const uint8_t> bytes, kvo::vpu::SeqInfo* info);
  const SequenceHeader& sequence() const { return seq_; }
  bool has_sequence() const { return have_seq_; }

  // Frame buffers: `count` buffers of `frame_size` bytes from `memory`, at the
  // given physical and kernel addresses.
  uint32_t register_frames(uint8_t* memory, uint32_t physical, uint32_t kernel, uint32_t count,
                           uint32_t frame_size);

  // One decode command; fills the output area and returns the result code.
  uint32_t decode(std::span<const uint8_t> bytes, int32_t frame_search, int32_t skip_mode,
                  uint32_t out[kvo::vpu::kOutWords], bool force_buffer_full);

  // Buffer-flag clear of a display index.
  uint32_t clear(uint32_t index);

  // Drops the stream and every picture in flight (buffer reset, software reset).
  void reset();

  // Adds bytes to the stream without decoding (ring fill).
  uint32_t append(std::span<const uint8_t> bytes);
  size_t pending_bytes() const { return pending_.size(); }

  // Frame buffers not free: waiting for display, shown, or still a
  // reference of the decoder (for tests: all free after the display let go
  // and the stream ended or was reset).
  int buffers_held() const;
  int frame_count() const { return static_cast<int>(frames_.size()); }

 private:
  enum class State { kFree, kDecoding, kReady, kShown };
  struct Frame {
    State state = State::kFree;
    int64_t picture = -1;
  };
  struct Field {
    bool pending = false;
    int index = -1;
    int structure = 0;
    uint32_t frame_num = 0;
  };

  int free_frame() const;
  bool available(size_t index) const;
  int settle(int target);
  void fill_picture_words(const PictureHeader& pic, uint32_t out[]);
  bool send(std::span<const uint8_t> unit, int64_t pts);
  bool receive();
  bool store(const AVFrame* frame, int index);
  void report_display(uint32_t out[]);
  void reclaim_stale();

  Codec codec_;
  bool stream_mode_;
  AVCodecContext* ctx_ = nullptr;
  bool reused_ =
      false;  // ctx_ decoded an earlier stream and has seen no sequence header of this one
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SequenceHeader seq_;
  bool have_seq_ = false;
  std::vector<uint8_t> pending_;
  bool draining_ = false;
  int64_t next_picture_ = 0;
  Field field_;

  uint8_t* memory_ = nullptr;
  uint32_t physical_ = 0, kernel_ = 0, frame_size_ = 0;
  std::vector<Frame> frames_;
  std::unique_ptr<FramePool> pool_;
  int settled_ = -1;  // the frame buffer the picture being sent moved to
  std::deque<int> display_;
};

}  // namespace kvo::platform::vpu
