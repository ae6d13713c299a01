#include "platform/devices/vpu/vpu_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace kvo::platform::vpu {
namespace {

using namespace kvo::vpu;

// A stream the program never completes is dropped rather than kept growing.
constexpr size_t kMaxPendingBytes = 8u << 20;
// A picture the decoder never gives back (broken stream) frees its buffer
// after this many later pictures.
constexpr int64_t kStaleAfter = 48;

uint32_t as_word(int32_t v) { return static_cast<uint32_t>(v); }

// A decoder closed and opened again for the same codec takes the context of
// the last close back, flushed, instead of a fresh one: the H.264 context
// alone is most of a megabyte to allocate and clear on every open. One idle
// context per codec; the process keeps them until it exits.
struct IdleContexts {
  std::mutex mutex;
  AVCodecContext* ctx[2] = {nullptr, nullptr};
};

IdleContexts& idle_contexts() {
  static IdleContexts* idle = new IdleContexts;  // never destroyed: engines may close during exit
  return *idle;
}

AVCodecContext* take_idle(Codec codec) {
  IdleContexts& idle = idle_contexts();
  std::lock_guard<std::mutex> lock(idle.mutex);
  AVCodecContext*& slot = idle.ctx[codec == Codec::kH264 ? 0 : 1];
  AVCodecContext* ctx = slot;
  slot = nullptr;
  return ctx;
}

// Keeps the context for the next open of the codec; false when one is kept
// already (the caller frees it).
bool keep_idle(Codec codec, AVCodecContext* ctx) {
  avcodec_flush_buffers(ctx);
  IdleContexts& idle = idle_contexts();
  std::lock_guard<std::mutex> lock(idle.mutex);
  AVCodecContext*& slot = idle.ctx[codec == Codec::kH264 ? 0 : 1];
  if (slot) return false;
  slot = ctx;
  return true;
}

AVCodecContext* open_context(Codec codec) {
  const AVCodec* c =
      avcodec_find_decoder(codec == Codec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG2VIDEO);
  if (!c) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(c);
  if (!ctx) return nullptr;
  ctx->thread_count = 1;
  // The device decodes pictures of at most 1920x1088: a later sequence header
  // of a broken stream asking for more is refused, not allocated.
  ctx->max_pixels = 1920 * 1088;
  ctx->apply_cropping = 0;  // frame buffers hold the coded picture; the crop is reported
  if (avcodec_open2(ctx, c, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

}  // namespace

Engine::Engine(Codec codec, bool stream_mode) : codec_(codec), stream_mode_(stream_mode) {
  // Stream errors come back as results; the library's own messages stay quiet.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) return;
  if (AVCodecContext* idle = take_idle(codec)) {
    ctx_ = idle;
    reused_ = true;
    return;
  }
  ctx_ = open_context(codec);
}

Engine::~Engine() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  // The context outlives the engine (kept idle): it lets go of the frame
  // buffers and asks libavcodec's own allocator again.
  FramePool::attach(ctx_, nullptr);
  if (ctx_ && !keep_idle(codec_, ctx_)) avcodec_free_context(&ctx_);
}

uint32_t Engine::sequence_header(std::span<const uint8_t> bytes, SeqInfo* info) {
  SequenceHeader h;
  if (!parse_sequence_header(codec_, bytes, &h)) return kResultFailed;
  if (h.width == 0 || h.height == 0 || h.width > 8192 || h.height > 8192) return kResultUnsupported;
  seq_ = h;
  have_seq_ = true;
  std::memset(info, 0, sizeof *info);
  info->width = h.width;
  info->height = h.height;
  info->frame_rate_num = h.frame_rate_num;
  info->frame_rate_div = h.frame_rate_div;
  info->min_frame_count = codec_ == Codec::kMpeg2 ? 3 : h.ref_frames + 1;
  info->frame_size = frame_buffer_size(h.width, h.height);
  info->aspect_code = h.aspect_code;
  info->profile = h.profile;
  info->level = h.level;
  info->crop_left = h.crop_left;
  info->crop_top = h.crop_top;
  info->crop_right = h.crop_right;
  info->crop_bottom = h.crop_bottom;
  info->low_delay = h.low_delay;
  info->ref_frames = h.ref_frames;
  info->frame_delay = h.reorder_depth;
  // The frame rate of an H.264 stream counts fields; the structure word says
  // whether an MPEG-2 sequence is interlaced.
  info->structure = codec_ == Codec::kMpeg2 && h.interlaced ? 1 : 0;
  return kResultOk;
}

uint32_t Engine::register_frames(uint8_t* memory, uint32_t physical, uint32_t kernel,
                                 uint32_t count, uint32_t frame_size) {
  if (!have_seq_) return kResultNotInitialised;
  if (count == 0 || count > 32 || frame_size < frame_buffer_size(seq_.width, seq_.height))
    return kResultInvalidParam;
  memory_ = memory;
  physical_ = physical;
  kernel_ = kernel;
  frame_size_ = frame_size;
  frames_.assign(count, Frame{});
  // Pictures libavcodec still holds in earlier frame buffers are counted
  // against the old pool until it lets go of them.
  pool_ = std::make_unique<FramePool>(codec_, seq_, memory, count);
  pool_->set_chooser([this](int target) { return settle(target); });
  FramePool::attach(ctx_, pool_.get());
  display_.clear();
  field_ = Field{};
  return kResultOk;
}

// Free, and no picture libavcodec still predicts from lies in it.
bool Engine::available(size_t index) const {
  return frames_[index].state == State::kFree &&
         !(pool_ && pool_->referenced(static_cast<int>(index)));
}

// libavcodec lets go of the pictures it no longer needs just before it asks
// for a new picture's memory: the picture moves to the lowest frame buffer
// free by then, so that the buffers in use stay the first few (a frame
// buffer's memory counts once written). When its buffer went to a stand-in
// picture of libavcodec's meanwhile, it moves to any free one (-1: none).
int Engine::settle(int target) {
  bool taken = pool_->referenced(target);
  for (int j = 0; j < static_cast<int>(frames_.size()); ++j) {
    if (j == target || (j > target && !taken) || !available(static_cast<size_t>(j))) continue;
    frames_[static_cast<size_t>(j)] = frames_[static_cast<size_t>(target)];
    frames_[static_cast<size_t>(target)] = Frame{};
    if (field_.pending && field_.index == target) field_.index = j;
    settled_ = j;
    return j;
  }
  return taken ? -1 : target;
}

int Engine::free_frame() const {
  for (size_t i = 0; i < frames_.size(); ++i)
    if (available(i)) return static_cast<int>(i);
  return -1;
}

int Engine::buffers_held() const {
  int n = 0;
  for (size_t i = 0; i < frames_.size(); ++i) n += !available(i);
  return n;
}

uint32_t Engine::clear(uint32_t index) {
  if (index >= frames_.size()) return kResultInvalidParam;
  // Only a picture that was shown goes back; one still waiting for its turn
  // stays with the decoder.
  if (frames_[index].state == State::kShown) frames_[index] = Frame{};
  return kResultOk;
}

void Engine::reset() {
  pending_.clear();
  display_.clear();
  draining_ = false;
  field_ = Field{};
  for (Frame& f : frames_)
    if (f.state != State::kShown) f = Frame{};
  if (ctx_) avcodec_flush_buffers(ctx_);
}

uint32_t Engine::append(std::span<const uint8_t> bytes) {
  if (pending_.size() + bytes.size() > kMaxPendingBytes) return kResultInvalidParam;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  return kResultOk;
}

bool Engine::send(std::span<const uint8_t> unit, int64_t pts) {
  if (unit.empty()) return true;
  if (reused_) {
    // A flushed context still knows the last stream's sequence (parameter
    // sets): a picture that comes before this stream's own header goes to a
    // fresh context, which drops it as a new decoder would.
    SequenceHeader h;
    if (parse_sequence_header(codec_, unit, &h)) {
      reused_ = false;
    } else if (unit_has_slices(codec_, unit)) {
      AVCodecContext* fresh = open_context(codec_);
      if (!fresh) return false;
      avcodec_free_context(&ctx_);
      ctx_ = fresh;
      FramePool::attach(ctx_, pool_.get());
      reused_ = false;
    }
  }
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(unit.size())) < 0) return false;
  std::memcpy(packet_->data, unit.data(), unit.size());
  packet_->pts = pts;
  packet_->dts = AV_NOPTS_VALUE;
  int rc = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (rc == AVERROR(EAGAIN)) {
    // The decoder holds a frame we have not taken: take it, then retry.
    if (!receive()) return false;
    if (av_new_packet(packet_, static_cast<int>(unit.size())) < 0) return false;
    std::memcpy(packet_->data, unit.data(), unit.size());
    packet_->pts = pts;
    rc = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
  }
  return rc >= 0;
}

bool Engine::store(const AVFrame* f, int index) {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
  uint32_t w = seq_.width, h = seq_.height;
  // A picture larger than the frame buffers it was registered for is refused:
  // nothing is written outside a frame buffer.
  if (f->width <= 0 || f->height <= 0 || static_cast<uint32_t>(f->width) > w ||
      static_cast<uint32_t>(f->height) > h)
    return false;
  FrameLayout l = FrameLayout::of(w, h);
  uint8_t* base = memory_ + static_cast<size_t>(index) * frame_size_;
  // Decoded in place (the usual case): nothing to copy.
  if (f->data[0] == base) return true;
  // libavcodec holds a picture of its own in this frame buffer (it stood in
  // for a reference the stream lacked): it is not written over; the picture
  // shows what the buffer holds.
  if (pool_ && pool_->referenced(index)) return true;
  uint8_t* planes[3] = {base, base + l.cb_offset, base + l.cr_offset};
  size_t strides[3] = {l.y_stride, l.c_stride, l.c_stride};
  for (int p = 0; p < 3; ++p) {
    int pw = p == 0 ? f->width : (f->width + 1) / 2;
    int ph = p == 0 ? f->height : (f->height + 1) / 2;
    for (int y = 0; y < ph; ++y)
      std::memcpy(planes[p] + y * strides[p],
                  f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], pw);
  }
  return true;
}

// Takes every frame the decoder has ready into its frame buffer.
bool Engine::receive() {
  for (;;) {
    int rc = avcodec_receive_frame(ctx_, frame_);
    if (rc == AVERROR(EAGAIN)) return true;
    if (rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    int index = -1;
    for (size_t i = 0; i < frames_.size(); ++i) {
      if (frames_[i].state == State::kDecoding && frames_[i].picture == frame_->pts) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) {
      // No timestamp came back: the oldest picture in flight.
      int64_t oldest = INT64_MAX;
      for (size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i].state == State::kDecoding && frames_[i].picture < oldest) {
          oldest = frames_[i].picture;
          index = static_cast<int>(i);
        }
      }
    }
    bool concealed = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT);
    bool stored = index >= 0 && store(frame_, index);
    av_frame_unref(frame_);
    if (index < 0) continue;
    if (!stored) {
      frames_[index] = Frame{};
      return false;
    }
    frames_[index].state = State::kReady;
    display_.push_back(concealed ? -(index + 1) : index + 1);
  }
}

void Engine::reclaim_stale() {
  for (Frame& f : frames_)
    if (f.state == State::kDecoding && f.picture + kStaleAfter < next_picture_) f = Frame{};
}

void Engine::report_display(uint32_t out[]) {
  out[kOutDisplayIndex] = as_word(-1);
  out[kOutOutputStatus] = 0;
  while (!display_.empty()) {
    int entry = display_.front();
    display_.pop_front();
    int index = (entry < 0 ? -entry : entry) - 1;
    if (index >= static_cast<int>(frames_.size()) || frames_[index].state != State::kReady)
      continue;
    frames_[index].state = State::kShown;
    FrameLayout l = FrameLayout::of(seq_.width, seq_.height);
    uint32_t offset = static_cast<uint32_t>(index) * frame_size_;
    uint32_t cb = l.cb_offset, cr = l.cr_offset;
    out[kOutDisplayIndex] = static_cast<uint32_t>(index);
    out[kOutOutputStatus] = 1;
    out[kOutFieldWord] = entry < 0 ? 1 : 0;
    out[kOutDisplayY] = physical_ + offset;
    out[kOutDisplayCb] = physical_ + offset + cb;
    out[kOutDisplayCr] = physical_ + offset + cr;
    out[kOutDisplayYKernel] = kernel_ + offset;
    out[kOutDisplayCbKernel] = kernel_ + offset + cb;
    out[kOutDisplayCrKernel] = kernel_ + offset + cr;
    return;
  }
}

void Engine::fill_picture_words(const PictureHeader& pic, uint32_t out[]) {
  out[kOutPicType] = static_cast<uint32_t>(pic.type);
  out[kOutPicStructure] = static_cast<uint32_t>(pic.structure);
  out[kOutTopField] = pic.top_field_first ? 1 : 0;
  out[kOutRepeat] = pic.repeat_first_field ? 1 : 0;
  out[kOutProgressiveFrame] = pic.progressive_frame ? 1 : 0;
  if (codec_ == Codec::kMpeg2) {
    out[kOutInterlace] = pic.progressive_frame ? 0 : 1;
    out[kOutMpeg2Field] = pic.structure != 3 ? 1 : 0;
    out[kOutMpeg2FrameRate] = pic.frame_rate_code;
  } else {
    out[kOutInterlace] = seq_.frame_mbs_only ? 0 : 1;
  }
  if (pic.aspect_code) out[kOutAspectCode] = pic.aspect_code;
}

uint32_t Engine::decode(std::span<const uint8_t> bytes, int32_t frame_search, int32_t skip_mode,
                        uint32_t out[], bool force_buffer_full) {
  std::memset(out, 0, sizeof(uint32_t) * kOutWords);
  out[kOutDisplayIndex] = as_word(-1);
  out[kOutDecodedIndex] = as_word(-1);
  out[kOutDecodedWidth] = seq_.width;
  out[kOutDecodedHeight] = seq_.height;
  out[kOutAspectCode] = seq_.aspect_code;
  if (codec_ == Codec::kH264) {
    out[kOutCropLeft] = seq_.crop_left;
    out[kOutCropTop] = seq_.crop_top;
    out[kOutCropRight] = seq_.crop_right;
    out[kOutCropBottom] = seq_.crop_bottom;
  }
  if (frames_.empty()) return kResultNotInitialised;

  // No free frame buffer: the bytes are not taken (the program sends them
  // again once it has released a shown picture).
  if (force_buffer_full || (!bytes.empty() && free_frame() < 0)) {
    out[kOutDecodingStatus] = kStatusBufFull;
    report_display(out);
    return kResultOk;
  }
  if (append(bytes) != kResultOk) {
    pending_.clear();
    return kResultInvalidParam;
  }
  out[kOutDecodingStatus] = kStatusSuccess;
  reclaim_stale();

  std::vector<size_t> starts = find_unit_starts(codec_, pending_);
  if (!starts.empty() && starts.front() > 0) {
    // Bytes before the first unit belong to no picture.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(starts.front()));
    size_t shift = starts.front();
    for (size_t& s : starts) s -= shift;
  } else if (starts.empty() && !bytes.empty()) {
    if (!stream_mode_) pending_.clear();  // no picture in the bytes at all
  }

  bool end_of_stream = bytes.empty();
  size_t complete = starts.empty() ? 0 : starts.size() - 1;
  if (!starts.empty()) {
    std::span<const uint8_t> last(pending_.data() + starts.back(), pending_.size() - starts.back());
    bool whole = !stream_mode_ || (end_of_stream && complete == 0);
    if (whole && codec_ == Codec::kMpeg2 && !stream_mode_) {
      // A frame picture whose slices stop short of the last row is cut.
      PictureHeader p = parse_picture(codec_, last, &seq_);
      if (p.found && p.structure == 3 && seq_.height <= 2800 && p.last_slice_row * 16 < seq_.height)
        whole = false;
    }
    if (whole && !unit_has_slices(codec_, last) && !end_of_stream) whole = false;
    if (whole) ++complete;
  }

  if (complete == 0) {
    if (!end_of_stream) {
      // Bytes that end inside a picture wait for the rest.
      if (!pending_.empty()) out[kOutDecodingStatus] = kStatusPartial;
      report_display(out);
      return kResultOk;
    }
    // End of the stream: the pictures the decoder still holds, one a call.
    pending_.clear();
    if (display_.empty()) {
      if (!draining_) {
        draining_ = true;
        avcodec_send_packet(ctx_, nullptr);
      }
      if (!receive()) return kResultFailed;
      if (display_.empty()) {
        avcodec_flush_buffers(ctx_);
        draining_ = false;
        field_ = Field{};
      }
    }
    report_display(out);
    return kResultOk;
  }
  if (draining_) {
    avcodec_flush_buffers(ctx_);
    draining_ = false;
  }

  size_t unit_end = complete < starts.size() ? starts[1] : pending_.size();
  std::vector<uint8_t> unit(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(unit_end));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(unit_end));
  out[kOutPendingPictures] = static_cast<uint32_t>(complete - 1);

  PictureHeader pic = parse_picture(codec_, unit, &seq_);
  fill_picture_words(pic, out);
  // A sequence of another size: the registered frame buffers do not fit it.
  // The picture is not decoded and the new size is reported, so that the
  // program opens the decoder again for it.
  SequenceHeader changed;
  if (parse_sequence_header(codec_, unit, &changed) &&
      (changed.width != seq_.width || changed.height != seq_.height)) {
    out[kOutDecodedWidth] = changed.width;
    out[kOutDecodedHeight] = changed.height;
    report_display(out);
    return kResultOk;
  }
  if (!pic.found) {
    // Headers alone (sequence, parameter sets, end of sequence).
    if (!send(unit, AV_NOPTS_VALUE) || !receive()) return kResultFailed;
    report_display(out);
    return kResultOk;
  }

  bool skip = (frame_search != 0 && pic.type != 0) || (skip_mode == 2 && pic.type == 2);
  if (skip) {
    // The headers in front of a skipped picture still reach the decoder.
    size_t prefix = header_prefix_length(codec_, unit);
    if (prefix > 0 && !send(std::span<const uint8_t>(unit.data(), prefix), AV_NOPTS_VALUE))
      return kResultFailed;
    out[kOutDecodedIndex] = as_word(-2);
    field_ = Field{};
    report_display(out);
    return kResultOk;
  }

  int index = -1;
  bool second_field = false;
  if (pic.structure != 3 && field_.pending && field_.structure != pic.structure &&
      (codec_ == Codec::kMpeg2 || field_.frame_num == pic.frame_num) &&
      frames_[static_cast<size_t>(field_.index)].state == State::kDecoding) {
    index = field_.index;
    second_field = true;
    field_ = Field{};
  } else {
    index = free_frame();
    if (index < 0) {
      out[kOutDecodingStatus] = kStatusBufFull;
      pending_.insert(pending_.begin(), unit.begin(), unit.end());
      report_display(out);
      return kResultOk;
    }
    frames_[static_cast<size_t>(index)] = Frame{State::kDecoding, next_picture_++};
    field_ = pic.structure != 3 ? Field{true, index, pic.structure, pic.frame_num} : Field{};
  }
  // The picture is decoded straight into its frame buffer.
  settled_ = -1;
  if (pool_ && !second_field) pool_->set_target(index);
  bool sent = send(unit, frames_[static_cast<size_t>(index)].picture);
  if (pool_) pool_->set_target(-1);
  if (settled_ >= 0) index = settled_;
  if (!sent || !receive()) {
    if (!second_field) frames_[static_cast<size_t>(index)] = Frame{};
    field_ = Field{};
    return kResultFailed;
  }
  out[kOutDecodedIndex] = second_field ? as_word(-1) : static_cast<uint32_t>(index);
  report_display(out);
  return kResultOk;
}

}  // namespace kvo::platform::vpu
