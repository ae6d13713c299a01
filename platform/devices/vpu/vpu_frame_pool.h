// The registered frame buffers as libavcodec's picture memory: a picture is
// decoded straight into the frame buffer the engine chose for it, instead of
// into memory of libavcodec's own that is then copied.
//
// libavcodec keeps a reference to a decoded picture for as long as later
// pictures predict from it; the pool counts those references per frame buffer
// so that the engine hands no buffer out again while libavcodec still reads
// it. Where the device's layout does not give libavcodec the rows it writes
// (a width not in whole macroblocks, a height short of the rows an interlaced
// stream decodes), the sequence is decoded into libavcodec's own memory and
// copied, as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/devices/vpu/vpu_stream.h"

struct AVCodecContext;
struct AVFrame;

namespace kvo::platform::vpu {

// Where the planes of a frame buffer lie (the device's layout, see
// kvo::vpu::frame_buffer_size): rows of `width` bytes, chroma rows of half.
struct FrameLayout {
  uint32_t y_stride = 0, c_stride = 0;
  uint32_t cb_offset = 0, cr_offset = 0;
  uint32_t size = 0;

  static FrameLayout of(uint32_t width, uint32_t height);
};

class FramePool {
 public:
  // `count` frame buffers of `layout.size` bytes each, one after the other
  // from `memory`, for a sequence of the given codec and header.
  FramePool(Codec codec, const SequenceHeader& seq, uint8_t* memory, uint32_t count);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // True when libavcodec decodes this sequence into the frame buffers.
  bool direct() const { return direct_; }
  const FrameLayout& layout() const { return layout_; }
  uint8_t* frame(int index) const;
  // libavcodec still holds a picture in the frame buffer.
  bool referenced(int index) const;

  // The frame buffer a picture about to be decoded goes to (-1: none). When
  // libavcodec asks for memory, the chooser (below) answers the buffer the
  // picture takes now. MPEG-2 asks for the picture first and then for any
  // stand-in of a reference the stream lacks; H.264 asks for the stand-ins of
  // missing frame numbers first and the picture last: a stand-in keeps the
  // buffer it got and the picture moves on to another. Memory of the same
  // layout outside the frame buffers when none is free.
  void set_target(int index) { target_ = index; }
  // Asked with the target when libavcodec wants memory (having let go of the
  // pictures it no longer needs): answers the frame buffer the picture takes,
  // a free one, or -1 when none is.
  void set_chooser(std::function<int(int)> choose) { choose_ = std::move(choose); }

  // Makes `ctx` ask the pool for picture memory (nullptr: libavcodec's own).
  static void attach(AVCodecContext* ctx, FramePool* pool);

 private:
  struct Counts;
  static int get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  int lease(AVFrame* frame);
  bool fits(const AVFrame* frame) const;

  Codec codec_;
  SequenceHeader seq_;
  uint8_t* memory_;
  uint32_t count_;
  FrameLayout layout_;
  bool direct_ = false;
  int target_ = -1;
  std::function<int(int)> choose_;
  // Shared with every buffer libavcodec holds, so that a buffer given back
  // after the pool is gone (a second registration) counts where it belongs.
  std::shared_ptr<Counts> counts_;
};

}  // namespace kvo::platform::vpu
