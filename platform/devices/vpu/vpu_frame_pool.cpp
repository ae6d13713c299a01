#include "platform/devices/vpu/vpu_frame_pool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/vpu_protocol.h"

namespace kvo::platform::vpu {
namespace {

uint32_t align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Rows libavcodec writes for a picture `height` rows high: whole macroblocks,
// and for MPEG-2 whole macroblock pairs (an interlaced sequence decodes its
// fields in macroblock rows of each field).
uint32_t decoded_rows(Codec codec, uint32_t height) {
  return align(height, codec == Codec::kMpeg2 ? 32 : 16);
}

// Some of libavcodec's motion compensation reads a row or two past a plane's
// last; memory outside the frame buffers gets that much more.
uint32_t read_margin(const FrameLayout& l) { return 2 * l.y_stride + 64; }

}  // namespace

FrameLayout FrameLayout::of(uint32_t width, uint32_t height) {
  uint32_t w16 = align(width, 16), h16 = align(height, 16);
  FrameLayout l;
  l.y_stride = width;
  l.c_stride = (width + 1) / 2;
  l.cb_offset = w16 * h16;
  l.cr_offset = l.cb_offset + (w16 / 2) * (h16 / 2);
  l.size = kvo::vpu::frame_buffer_size(width, height);
  return l;
}

// Per frame buffer, the buffers libavcodec holds in it (0 or 1).
struct FramePool::Counts {
  std::vector<int> refs;
};

FramePool::FramePool(Codec codec, const SequenceHeader& seq, uint8_t* memory, uint32_t count)
    : codec_(codec),
      seq_(seq),
      memory_(memory),
      count_(count),
      layout_(FrameLayout::of(seq.width, seq.height)),
      counts_(std::make_shared<Counts>()) {
  counts_->refs.assign(count, 0);
  // Rows of `width` bytes hold whole macroblocks only when the width is a
  // whole number of them, and the planes must hold every row decoded.
  direct_ = seq.width % 16 == 0 && decoded_rows(codec, seq.height) <= align(seq.height, 16);
}

FramePool::~FramePool() = default;

uint8_t* FramePool::frame(int index) const {
  return memory_ + static_cast<size_t>(index) * layout_.size;
}

bool FramePool::referenced(int index) const {
  return index >= 0 && static_cast<uint32_t>(index) < count_ && counts_->refs[index] > 0;
}

void FramePool::attach(AVCodecContext* ctx, FramePool* pool) {
  if (!ctx) return;
  bool own =
      pool && pool->direct_ && ctx->codec && (ctx->codec->capabilities & AV_CODEC_CAP_DR1) != 0;
  ctx->opaque = own ? pool : nullptr;
  ctx->get_buffer2 = own ? &FramePool::get_buffer : &avcodec_default_get_buffer2;
}

bool FramePool::fits(const AVFrame* f) const {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
  if (f->width <= 0 || f->height <= 0) return false;
  uint32_t w = static_cast<uint32_t>(f->width), h = static_cast<uint32_t>(f->height);
  return align(w, 16) <= layout_.y_stride && decoded_rows(codec_, h) <= align(seq_.height, 16);
}

int FramePool::get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* pool = static_cast<FramePool*>(ctx->opaque);
  // A picture of another size or format than the sequence registered (a
  // broken stream): libavcodec's own memory; the engine refuses to store it.
  if (!pool || !pool->fits(frame)) return avcodec_default_get_buffer2(ctx, frame, flags);
  return pool->lease(frame);
}

namespace {

// One buffer libavcodec holds in a frame buffer; its count lives as long as
// the buffer does.
struct Held {
  std::shared_ptr<void> counts;
  int* ref = nullptr;
};

void give_back(void* opaque, uint8_t*) {
  auto* held = static_cast<Held*>(opaque);
  --*held->ref;
  delete held;
}

}  // namespace

int FramePool::lease(AVFrame* frame) {
  int index = target_;
  if (index >= 0 && choose_) index = choose_(index);
  target_ = codec_ == Codec::kH264 ? index : -1;
  uint8_t* base = nullptr;
  AVBufferRef* buf = nullptr;
  if (index >= 0 && static_cast<uint32_t>(index) < count_ && counts_->refs[index] == 0) {
    base = this->frame(index);
    auto* held = new Held{counts_, &counts_->refs[index]};
    buf = av_buffer_create(base, layout_.size, &give_back, held, 0);
    if (!buf) {
      delete held;
      return AVERROR(ENOMEM);
    }
    ++counts_->refs[index];
  } else {
    buf = av_buffer_alloc(layout_.size + read_margin(layout_));
    if (!buf) return AVERROR(ENOMEM);
    base = buf->data;
  }
  frame->buf[0] = buf;
  frame->data[0] = base;
  frame->data[1] = base + layout_.cb_offset;
  frame->data[2] = base + layout_.cr_offset;
  frame->linesize[0] = static_cast<int>(layout_.y_stride);
  frame->linesize[1] = static_cast<int>(layout_.c_stride);
  frame->linesize[2] = static_cast<int>(layout_.c_stride);
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace kvo::platform::vpu
