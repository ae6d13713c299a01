// The video decoder component: its helpers as tables, the frame bookkeeping
// and the display sync against a scripted display, and whole streams decoded
// on the decoder stand-in through the component's ports.
#include <gtest/gtest.h>

#include <fstream>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/video/omx_videodec_component.h"
#include "common/kvo_thread.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "platform/device_registry.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

using namespace kvo::vpu;
namespace vpu = kvo::platform::vpu;
namespace tv = kvo::test::video;

// ---- helpers as tables ----

TEST(VideoDecoderHelpers, FrameRateAndInterval) {
  struct Case {
    int codec;
    uint32_t num, div, structure;
    uint32_t rate, interval;
  };
  const Case cases[] = {
      {kVdecTypeMpeg2, 10, 1, 0, 15, 66666},       {kVdecTypeMpeg2, 100, 1, 0, 60, 33000},
      {kVdecTypeMpeg2, 30000, 1001, 1, 29, 33366}, {kVdecTypeMpeg2, 25, 1, 0, 25, 40000},
      {kVdecTypeH264, 50, 1, 0, 25, 40000},        {kVdecTypeH264, 25, 1, 1, 25, 40000},
      {kVdecTypeH264, 30, 1, 0, 15, 66666},        {kVdecTypeMpeg2, 0, 1, 0, 25, 40000},
      {kVdecTypeMpeg2, 25, 0, 0, 25, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.div));
    uint32_t rate = 0, interval = 0;
    vdec_frame_interval(c.codec, c.num, c.div, c.structure, &rate, &interval);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(interval, c.interval);
  }
}

TEST(VideoDecoderHelpers, AspectClass) {
  struct Case {
    int codec;
    uint32_t code, w, h;
    int expected;
  };
  const Case cases[] = {{kVdecTypeMpeg2, 2, 1440, 1080, 1}, {kVdecTypeMpeg2, 3, 1440, 1080, 2},
                        {kVdecTypeH264, 3, 720, 480, 1},    {kVdecTypeH264, 5, 720, 480, 2},
                        {kVdecTypeH264, 0, 640, 480, 1},    {kVdecTypeH264, 1, 1920, 1080, 2},
                        {kVdecTypeMpeg2, 1, 320, 240, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(vdec_aspect_class(c.codec, c.code, c.w, c.h), c.expected) << c.code;
}

TEST(VideoDecoderHelpers, StartCodes) {
  const uint8_t mpeg2[] = {0xFF, 0, 0, 1, 0xB3, 1, 2, 0, 0, 1, 0xB5, 0, 0, 1, 0x00, 9};
  uint32_t at = 99;
  EXPECT_EQ(vdec_find_start_code(mpeg2, sizeof mpeg2, 0, kVdecTypeMpeg2, true, true, &at), 1);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(vdec_find_start_code(mpeg2, sizeof mpeg2, 0, kVdecTypeMpeg2, false, true, &at), 2);
  EXPECT_EQ(at, 11u);
  EXPECT_EQ(vdec_find_start_code(mpeg2, sizeof mpeg2, 12, kVdecTypeMpeg2, true, true, &at), 0);
  EXPECT_EQ(at, sizeof mpeg2);
  const uint8_t avc[] = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x9A};
  EXPECT_EQ(vdec_find_start_code(avc, sizeof avc, 0, kVdecTypeH264, true, false, &at), 1);
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(vdec_find_start_code(avc, sizeof avc, 0, kVdecTypeH264, false, true, &at), 2);
  EXPECT_EQ(at, 11u);
  // The scan starts as if 0xFF came before the first byte: "00 01 xx" at the
  // very start is no start code.
  const uint8_t edge[] = {0, 1, 0xB3, 0};
  EXPECT_EQ(vdec_find_start_code(edge, sizeof edge, 0, kVdecTypeMpeg2, true, true, &at), 0);
  EXPECT_STREQ(vdec_picture_type_label(kVdecTypeMpeg2, 2), "B :");
  EXPECT_STREQ(vdec_picture_type_label(kVdecTypeMpeg2, 4), "D :");
  EXPECT_STREQ(vdec_picture_type_label(3, 258), "pB:");
  EXPECT_STREQ(vdec_picture_type_label(kVdecTypeH264, 5), "U :");
}

// MPEG-2 sequence display extension: identifier 2, video format, colour
// description (optional), 14-bit sizes around a marker bit.
std::vector<uint8_t> display_extension(uint32_t h, uint32_t v, bool colour) {
  std::vector<uint8_t> b = {0, 0, 1, 0xB5,
                            static_cast<uint8_t>(0x20 | (5 << 1) | (colour ? 1 : 0))};
  if (colour) b.insert(b.end(), {1, 1, 1});
  uint32_t bits = (h << 18) | (1u << 17) | (v << 3);
  for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  return b;
}

TEST(VideoDecoderHelpers, Mpeg2DisplayExtensionAndCrop) {
  for (bool colour : {false, true}) {
    std::vector<uint8_t> ext = display_extension(1440, 1080, colour);
    uint32_t h = 0, v = 0;
    ASSERT_EQ(vdec_parse_mpeg2_display_ext(ext.data(), static_cast<uint32_t>(ext.size()), &h, &v),
              1);
    EXPECT_EQ(h, 1440u);
    EXPECT_EQ(v, 1080u);
  }
  uint32_t h = 7, v = 8;
  const uint8_t none[] = {0, 0, 1, 0xB5, 0x14, 0, 0, 0, 0};
  EXPECT_EQ(vdec_parse_mpeg2_display_ext(none, sizeof none, &h, &v), 0);
  EXPECT_EQ(h, 7u);  // left as it was

  // Frame information: a 1440x1080 display inside 1920x1080 frames.
  struct Case {
    uint32_t dh, dv, w, ht;
    uint32_t top, left, bottom, right;
  };
  const Case cases[] = {{1440, 1080, 1920, 1080, 0, 240, 1080, 1680},
                        {0, 0, 1920, 1080, 0, 0, 1080, 1920},
                        {1920, 1080, 1920, 1080, 0, 0, 1080, 1920},  // equal: no crop
                        {2000, 1080, 1920, 1080, 0, 0, 1080, 1920},  // larger than the frame
                        {704, 480, 720, 480, 0, 8, 480, 712}};
  omx_videodec_instance inst{};
  inst.codec_type = kVdecTypeMpeg2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dh) + "x" + std::to_string(c.dv));
    inst.display_h = c.dh;
    inst.display_v = c.dv;
    inst.output.area[kOutDecodedWidth] = c.w;
    inst.output.area[kOutDecodedHeight] = c.ht;
    inst.output.area[kOutPicStructure] = 3;
    vdec_frame_info info;
    vdec_build_frame_info(&inst, 1000, &info);
    EXPECT_EQ(info.crop_top, c.top);
    EXPECT_EQ(info.crop_left, c.left);
    EXPECT_EQ(info.crop_bottom, c.bottom);
    EXPECT_EQ(info.crop_right, c.right);
    EXPECT_EQ(info.pts_ms, 1000u);
  }
  // H.264: the crop words cut the frame.
  inst.codec_type = kVdecTypeH264;
  inst.output.area[kOutDecodedWidth] = 1920;
  inst.output.area[kOutDecodedHeight] = 1088;
  inst.output.area[kOutCropBottom] = 8;
  vdec_frame_info info;
  vdec_build_frame_info(&inst, 0, &info);
  EXPECT_EQ(info.width, 1920u);
  EXPECT_EQ(info.height, 1080u);
  EXPECT_EQ(info.crop_bottom, 1080u);
  EXPECT_EQ(info.crop_right, 1920u);
  EXPECT_EQ(info.field_mode, 2u);
}

TEST(VideoDecoderHelpers, DisplayInfoTimestamps) {
  omx_videodec_instance inst{};
  inst.frame_rate = 25;
  vdec_display_info_ctrl(&inst, 0, 0, nullptr);
  EXPECT_EQ(inst.interval_us, 40000u);
  // PTS of each frame registered and taken in turn -> PTS given out.
  struct Step {
    uint32_t pts;
    uint32_t expected;
  };
  const Step steps[] = {
      {1000, 1000}, {0, 1040},    {0, 1080}, {0, 1120},  // the third in a row without PTS
      {1100, 1160},                // not advancing, within 999 ms: interpolated
      {300, 1200},                 // 860 ms back: still interpolated
      {100, 100},                  // more than 999 ms back: a new base
      {5000, 5000}, {5000, 5040},  // equal: interpolated
  };
  int index = 3;
  for (const Step& s : steps) {
    vdec_frame_info info{};
    info.pts_ms = s.pts;
    ASSERT_NE(vdec_display_info_ctrl(&inst, 1, index, &info), nullptr);
    vdec_frame_info* got = vdec_display_info_ctrl(&inst, 2, index, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pts_ms, s.expected) << s.pts;
    index = (index + 5) % kVdecFrameSlots;
  }
  // A second registration keeps the first record; an unknown index is none.
  vdec_frame_info a{}, b{};
  a.pts_ms = 7000;
  b.pts_ms = 9000;
  ASSERT_NE(vdec_display_info_ctrl(&inst, 1, 4, &a), nullptr);
  EXPECT_EQ(vdec_display_info_ctrl(&inst, 1, 4, &b), nullptr);
  EXPECT_EQ(vdec_display_info_ctrl(&inst, 2, 4, nullptr)->pts_ms, 7000u);
  EXPECT_EQ(vdec_display_info_ctrl(&inst, 2, 4, nullptr), nullptr);
  EXPECT_EQ(vdec_display_info_ctrl(&inst, 2, 32, nullptr), nullptr);
  EXPECT_EQ(vdec_display_info_ctrl(&inst, 1, -1, &a), nullptr);
}

// ---- a component on the stand-in, with a scripted display ----

struct Display {
  std::mutex mutex;
  int shown = -1;                  // answer to request 99
  std::vector<uint32_t> released;  // values of request 100
  // Runs once, at the next request 99, outside the display's lock.
  std::function<void()> at_next_shown_request;
};
Display g_display;

class ScriptedFb : public kvo::platform::DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    std::unique_lock<std::mutex> lock(g_display.mutex);
    if (request == 99) {
      const int shown = g_display.shown;
      std::function<void()> hook = std::move(g_display.at_next_shown_request);
      g_display.at_next_shown_request = nullptr;
      lock.unlock();
      if (hook) hook();
      return shown;
    }
    if (request == 100) {
      g_display.released.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
      return 0;
    }
    return 0;
  }
};

struct Emitted {
  int instance;
  uint32_t sequence;
  std::string md5;
  int64_t pts_ms;
  uint32_t picture_type;
};

class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    vpu::install();
    kvo::platform::register_device("/dev/graphics/fb0",
                                   [](int) { return std::make_unique<ScriptedFb>(); });
    {
      std::lock_guard<std::mutex> lock(g_display.mutex);
      g_display.shown = -1;
      g_display.released.clear();
      g_display.at_next_shown_request = nullptr;
    }
    for (int i = 0; i < 2; ++i) {
      rings_[i].assign(4 << 20, 0);
      kvo_es_ring_publish(KVO_ES_KIND_VIDEO, static_cast<uint32_t>(i), rings_[i].data(),
                          static_cast<uint32_t>(rings_[i].size()));
    }
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(
        (single_ ? omx_videodec_component_CreateMpeg2 : omx_videodec_component_Create)(handle_),
        OMX_ErrorNone);
    priv_ = static_cast<omx_videodec_component_PrivateType*>(omx_private(handle_));
    callbacks_ = {&Component::on_event, &Component::on_empty_done, &Component::on_fill_done};
    ASSERT_EQ(handle_->SetCallbacks(handle_, &callbacks_, this), OMX_ErrorNone);
  }

  void TearDown() override {
    if (executing_) to_loaded();
    if (handle_) {
      omx_base_component_ComponentDeInit(handle_);
      free(handle_);
      handle_ = nullptr;
    }
    for (int i = 0; i < 2; ++i) kvo_es_ring_withdraw(KVO_ES_KIND_VIDEO, static_cast<uint32_t>(i));
  }

  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR data) {
    auto* self = static_cast<Component*>(app);
    if (static_cast<uint32_t>(e) == PVL_EVENT_FIRST_QUEUED && data)
      *static_cast<uint32_t*>(data) = self->first_queued_;
    if (e == OMX_EventPortSettingsChanged && data)
      self->format_width_ = static_cast<const pvl_video_format*>(data)->video.nFrameWidth;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back({e, d1, d2});
    self->cv_.notify_all();
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE on_empty_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* self = static_cast<Component*>(app);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->free_inputs_[b->nInputPortIndex].push_back(b);
    self->cv_.notify_all();
    return OMX_ErrorNone;
  }
  // The test's sink: reads the picture, then hands the descriptor back at
  // once with the display result -1 (the picture is released).
  static OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE h, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    auto* self = static_cast<Component*>(app);
    if (!self->resubmit_)
      return OMX_ErrorNone;  // the component gives its buffers back on the way to Idle
    auto* frame = reinterpret_cast<pvl_video_frame*>(b->pBuffer);
    if (b->nFlags & OMX_BUFFERFLAG_EOS) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->ended_;
      self->cv_.notify_all();
    }
    if (b->nFilledLen > 0) {
      std::vector<uint8_t> pic;
      const uint32_t w = frame->width, ht = frame->height;
      for (int p = 0; p < 3; ++p) {
        const uint8_t* plane = p == 0   ? frame->y_virtual
                               : p == 1 ? frame->cb_virtual
                                        : frame->cr_virtual;
        // Rows are the frame's width apart (no left or right crop in these clips).
        const uint32_t stride = p ? (w + 1) / 2 : w;
        const uint32_t rw = p ? (w + 1) / 2 : w, rh = p ? (ht + 1) / 2 : ht;
        for (uint32_t r = 0; r < rh; ++r)
          pic.insert(pic.end(), plane + r * stride, plane + r * stride + rw);
      }
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->emitted_.push_back({frame->instance, frame->sequence,
                                tv::md5_hex(pic.data(), pic.size()), b->nTimeStamp / 1000,
                                frame->picture_type});
      self->cv_.notify_all();
    }
    frame->instance = self->display_result_;
    b->nFilledLen = 0;
    static_cast<OMX_COMPONENTTYPE*>(h)->FillThisBuffer(h, b);
    return OMX_ErrorNone;
  }

  bool wait_for(const std::function<bool()>& pred, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), pred);
  }

  bool wait_state(OMX_STATETYPE state) {
    return wait_for([&] {
      for (const auto& e : events_)
        if (e.event == OMX_EventCmdComplete && e.d1 == OMX_CommandStateSet && e.d2 == state)
          return true;
      return false;
    });
  }

  void to_executing(bool fill = true) {
    ASSERT_EQ(handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr),
              OMX_ErrorNone);
    for (OMX_U32 port = 0; port <= output_port(); ++port) {
      const OMX_U32 count = port < output_port() ? input_count() : 20;
      for (OMX_U32 k = 0; k < count; ++k) {
        OMX_BUFFERHEADERTYPE* b = nullptr;
        ASSERT_EQ(handle_->AllocateBuffer(handle_, &b, port, nullptr, 1024), OMX_ErrorNone);
        if (port < output_port())
          free_inputs_[port].push_back(b);
        else
          outputs_.push_back(b);
      }
    }
    ASSERT_TRUE(wait_state(OMX_StateIdle));
    ASSERT_EQ(handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateExecuting, nullptr),
              OMX_ErrorNone);
    ASSERT_TRUE(wait_state(OMX_StateExecuting));
    executing_ = true;
    if (!fill) return;
    resubmit_ = true;
    for (OMX_BUFFERHEADERTYPE* b : outputs_) handle_->FillThisBuffer(handle_, b);
  }

  void to_loaded() {
    executing_ = false;
    resubmit_ = false;
    clear_events();
    handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    ASSERT_TRUE(wait_state(OMX_StateIdle));
    clear_events();
    handle_->SendCommand(handle_, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    for (OMX_U32 port = 0; port < output_port(); ++port)
      for (OMX_BUFFERHEADERTYPE* b : all_inputs(port)) handle_->FreeBuffer(handle_, port, b);
    for (OMX_BUFFERHEADERTYPE* b : outputs_) handle_->FreeBuffer(handle_, output_port(), b);
    ASSERT_TRUE(wait_state(OMX_StateLoaded));
  }

  std::vector<OMX_BUFFERHEADERTYPE*> all_inputs(OMX_U32 port) {
    std::vector<OMX_BUFFERHEADERTYPE*> v;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(5),
                 [&] { return free_inputs_[port].size() == input_count(); });
    v.assign(free_inputs_[port].begin(), free_inputs_[port].end());
    return v;
  }

  void start(int instance, bool h264) {
    pvl_decoder_start r{static_cast<uint32_t>(instance),
                        h264 ? KVO_PVL_VIDEO_CODEC_H264 : KVO_PVL_VIDEO_CODEC_MPEG2, 1};
    ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &r),
              OMX_ErrorNone);
  }

  // Sends one access unit to an instance the way the demux does: the unit in
  // the ES ring, the in-band header in the buffer.
  void send(int instance, const uint8_t* unit, size_t length, int64_t pts_ms, uint32_t flags = 0,
            bool end_of_stream = false) {
    OMX_BUFFERHEADERTYPE* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return !free_inputs_[instance].empty(); }));
      b = free_inputs_[instance].front();
      free_inputs_[instance].pop_front();
    }
    std::vector<uint8_t>& ring = rings_[instance];
    if (ring_pos_[instance] + length > ring.size()) ring_pos_[instance] = 0;
    std::memcpy(ring.data() + ring_pos_[instance], unit, length);
    qmrl_write_header(b->pBuffer, static_cast<uint32_t>(ring_pos_[instance]),
                      static_cast<uint32_t>(instance));
    ring_pos_[instance] += (length + 15) & ~size_t{15};
    b->nFilledLen = static_cast<OMX_U32>(length);
    b->nOffset = 0;
    b->nTimeStamp = pts_ms * 1000;
    b->nDecodeMode = 1;
    b->nDecoderIndex = static_cast<OMX_U32>(instance);
    b->nPacketFlags = flags;
    b->nFlags = end_of_stream ? OMX_BUFFERFLAG_EOS : 0;
    ASSERT_EQ(handle_->EmptyThisBuffer(handle_, b), OMX_ErrorNone);
  }
  // The end of an instance's stream: an input marked end-of-stream, empty or
  // with the last unit.
  void send_end(int instance, const uint8_t* unit = nullptr, size_t length = 0,
                int64_t pts_ms = 0) {
    static const uint8_t none[1] = {0};
    send(instance, unit ? unit : none, length, pts_ms, 0, true);
  }

  struct Clip {
    std::vector<uint8_t> data;
    std::vector<size_t> starts;
    size_t unit_size(size_t k) const {
      return (k + 1 < starts.size() ? starts[k + 1] : data.size()) - starts[k];
    }
  };
  Clip load(const std::string& path, bool h264) {
    Clip c;
    c.data = tv::read_binary(path);
    c.starts = vpu::find_unit_starts(h264 ? vpu::Codec::kH264 : vpu::Codec::kMpeg2, c.data);
    return c;
  }
  void send_clip(int instance, const Clip& c, size_t from, size_t to, int64_t pts0) {
    for (size_t k = from; k < to && k < c.starts.size(); ++k)
      send(instance, c.data.data() + c.starts[k], c.unit_size(k),
           pts0 + static_cast<int64_t>(k) * 40);
  }

  void clear_events() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::vector<Emitted> emitted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return emitted_;
  }
  int count_events(uint32_t event, OMX_U32 d1 = ~0u) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_)
      n += static_cast<uint32_t>(e.event) == event && (d1 == ~0u || e.d1 == d1);
    return n;
  }

  struct Ev {
    OMX_EVENTTYPE event;
    OMX_U32 d1, d2;
  };
  // The single-input MPEG-2 variant (base filter thread) instead of the
  // two-input component.
  bool single_ = false;
  OMX_U32 output_port() const { return single_ ? 1 : 2; }
  size_t input_count() const { return single_ ? 8 : 32; }

  OMX_COMPONENTTYPE* handle_ = nullptr;
  omx_videodec_component_PrivateType* priv_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Ev> events_;
  std::deque<OMX_BUFFERHEADERTYPE*> free_inputs_[2];
  std::vector<OMX_BUFFERHEADERTYPE*> outputs_;
  std::vector<Emitted> emitted_;
  std::vector<uint8_t> rings_[2];
  size_t ring_pos_[2] = {0, 0};
  uint32_t stride_[2] = {0, 0};
  int32_t display_result_ = -1;
  int ended_ = 0;  // outputs marked end-of-stream
  uint32_t first_queued_ = 0;
  std::atomic<uint32_t> format_width_{0};  // of the last port-settings event
  bool executing_ = false;
  std::atomic<bool> resubmit_{false};
};

class ComponentClips : public Component {
 protected:
  void SetUp() override {
    Component::SetUp();
    if (HasFatalFailure()) return;
    mpeg2_ = kvo::test::root() + "/a.m2v";
    h264_ = kvo::test::root() + "/a.h264";
    if (!tv::make_clip(mpeg2_, "352x240", "25", 12, "-c:v mpeg2video -bf 2 -g 6 -f mpeg2video") ||
        !tv::make_clip(h264_, "320x240", "25", 12, "-c:v libx264 -bf 2 -g 6 -f h264"))
      GTEST_SKIP() << "ffmpeg cannot make the test clips";
    stride_[0] = 352;
    stride_[1] = 320;
  }
  std::string mpeg2_, h264_;
};

TEST_F(ComponentClips, DecodesAsFfmpegDoesAndGivesEveryBufferBack) {
  to_executing();
  start(0, false);
  Clip c = load(mpeg2_, false);
  // The demux's last unit of a stream completes at the next one: a second copy
  // of the first unit pushes the last picture out.
  send_clip(0, c, 0, c.starts.size(), 1000);
  std::vector<std::string> reference = tv::ffmpeg_frame_md5(mpeg2_);
  ASSERT_TRUE(wait_for([&] { return emitted_.size() + 1 >= reference.size(); }));
  std::vector<Emitted> got = emitted();
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].md5, reference[k]) << k;
    EXPECT_EQ(got[k].instance, 0);
    EXPECT_EQ(got[k].sequence, k);
    if (k > 0) {
      EXPECT_GT(got[k].pts_ms,
                got[k - 1].pts_ms);  // display order: interpolated where a PTS goes back
    }
  }
  EXPECT_EQ(count_events(OMX_EventBufferFlag, 1024), 1);
  EXPECT_EQ(count_events(OMX_EventPortSettingsChanged), 1);
  EXPECT_EQ(format_width_, 352u);
  EXPECT_EQ(count_events(OMX_EventError), 0);
  // Stop: every frame buffer goes back to the stand-in.
  pvl_decoder_start stop{0, KVO_PVL_VIDEO_CODEC_MPEG2, 0};
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &stop),
            OMX_ErrorNone);
  EXPECT_FALSE(vpu::instance_state(0).initialised);
  to_loaded();
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

// At the end of the stream the pictures held for reordering come out: every
// picture of the clip, then one output marked end-of-stream.
TEST_F(ComponentClips, EndOfStreamDrainsEveryHeldPicture) {
  struct Case {
    const char* name;
    bool h264;
    bool mark_on_last_unit;  // else an empty input carries the mark
  };
  const Case cases[] = {{"mpeg2, empty end", false, false},
                        {"h264, empty end", true, false},
                        {"mpeg2, end on the last unit", false, true},
                        {"h264, end on the last unit", true, true}};
  to_executing();
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string& path = tc.h264 ? h264_ : mpeg2_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      emitted_.clear();
      events_.clear();
      ended_ = 0;
    }
    start(0, tc.h264);
    Clip c = load(path, tc.h264);
    const size_t n = c.starts.size();
    send_clip(0, c, 0, tc.mark_on_last_unit ? n - 1 : n, 1000);
    if (tc.mark_on_last_unit)
      send_end(0, c.data.data() + c.starts[n - 1], c.unit_size(n - 1),
               1000 + static_cast<int64_t>(n - 1) * 40);
    else
      send_end(0);
    ASSERT_TRUE(wait_for([&] { return ended_ > 0; }));
    std::vector<std::string> reference = tv::ffmpeg_frame_md5(path);
    std::vector<Emitted> got = emitted();
    ASSERT_EQ(got.size(), reference.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].md5, reference[k]) << k;
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(count_events(OMX_EventBufferFlag, 2), 1);
    EXPECT_EQ(count_events(OMX_EventError), 0);
    // Every input came back, the end-of-stream one too.
    ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
    pvl_decoder_start stop{0, tc.h264 ? KVO_PVL_VIDEO_CODEC_H264 : KVO_PVL_VIDEO_CODEC_MPEG2, 0};
    ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &stop),
              OMX_ErrorNone);
  }
}

// The single-input MPEG-2 variant on the base filter's thread drains the
// same way: every picture of the clip, then one output marked end-of-stream
// on its port 1, and every input back.
class SingleInputClips : public ComponentClips {
 protected:
  void SetUp() override {
    single_ = true;
    ComponentClips::SetUp();
  }

  void drain(bool mark_on_last_unit) {
    to_executing();
    Clip c = load(mpeg2_, false);
    const size_t n = c.starts.size();
    send_clip(0, c, 0, mark_on_last_unit ? n - 1 : n, 1000);
    if (mark_on_last_unit)
      send_end(0, c.data.data() + c.starts[n - 1], c.unit_size(n - 1),
               1000 + static_cast<int64_t>(n - 1) * 40);
    else
      send_end(0);
    ASSERT_TRUE(wait_for([&] { return ended_ > 0; }));
    std::vector<std::string> reference = tv::ffmpeg_frame_md5(mpeg2_);
    std::vector<Emitted> got = emitted();
    ASSERT_EQ(got.size(), reference.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].md5, reference[k]) << k;
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(count_events(OMX_EventBufferFlag, 1), 1);
    EXPECT_EQ(count_events(OMX_EventError), 0);
    EXPECT_TRUE(wait_for([&] { return free_inputs_[0].size() == input_count(); }));
  }
};

TEST_F(SingleInputClips, EndOfStreamOnAnEmptyInputDrains) { drain(false); }
TEST_F(SingleInputClips, EndOfStreamOnTheLastUnitDrains) { drain(true); }

// An end of stream for an instance that never decoded anything only passes
// the mark on.
TEST_F(Component, EndOfStreamWithoutPicturesPassesTheMarkOn) {
  to_executing();
  send_end(1);
  ASSERT_TRUE(wait_for([&] { return ended_ == 1 && free_inputs_[1].size() == 32; }));
  start(0, false);
  send_end(0);
  ASSERT_TRUE(wait_for([&] { return ended_ == 2 && free_inputs_[0].size() == 32; }));
  EXPECT_TRUE(emitted().empty());
  EXPECT_EQ(count_events(OMX_EventError), 0);
}

// Joining an open GOP at its I picture: the B picture coded after it would
// show before it and refers to a picture the decoder never had. It never
// reaches the screen: the first picture out is the I, then the rest as ffmpeg
// gives them for the same cut, and no error is raised.
TEST_F(ComponentClips, JoiningAnOpenGopStartsAtTheI) {
  const std::string open_gop = kvo::test::root() + "/open.h264";
  if (!tv::make_clip(
          open_gop, "320x240", "25", 24,
          "-c:v libx264 -bf 2 -x264-params open-gop=1:keyint=8:min-keyint=8:scenecut=0:repeat-headers=1 "
          "-f h264"))
    GTEST_SKIP() << "ffmpeg cannot make the open-GOP clip";
  Clip c = load(open_gop, true);
  // The second I picture (a unit with a non-IDR I slice after the first).
  size_t from = 0;
  for (size_t k = 1; k < c.starts.size() && from == 0; ++k) {
    const uint8_t* u = c.data.data() + c.starts[k];
    for (size_t j = 0; j + 5 < c.unit_size(k); ++j)
      if (u[j] == 0 && u[j + 1] == 0 && u[j + 2] == 1 && (u[j + 3] & 0x1F) == 7) {
        from = k;
        break;
      }
  }
  ASSERT_GT(from, 0u) << "no second sequence parameter set";
  const std::string cut = kvo::test::root() + "/cut.h264";
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.data.data() + c.starts[from]),
             static_cast<std::streamsize>(c.data.size() - c.starts[from]));
  to_executing();
  start(0, true);
  send_clip(0, c, from, c.starts.size(), 1000);
  send_end(0);
  ASSERT_TRUE(wait_for([&] { return ended_ > 0; }));
  std::vector<Emitted> got = emitted();
  std::vector<std::string> reference = tv::ffmpeg_frame_md5(cut);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.front().picture_type, 2u);
  ASSERT_EQ(got.size(), reference.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].md5, reference[k]) << k;
  EXPECT_EQ(count_events(OMX_EventError), 0);
}

TEST_F(ComponentClips, OnlyTheOutputChannelEmitsAndItSwitches) {
  to_executing();
  start(0, false);
  start(1, true);
  Clip a = load(mpeg2_, false), b = load(h264_, true);
  ASSERT_GE(a.starts.size(), 12u);
  ASSERT_GE(b.starts.size(), 12u);
  for (size_t k = 0; k < 6; ++k) {
    send_clip(0, a, k, k + 1, 1000);
    send_clip(1, b, k, k + 1, 5000);
  }
  ASSERT_TRUE(wait_for([&] { return emitted_.size() >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const Emitted& e : emitted()) EXPECT_EQ(e.instance, 0);
  uint32_t ch = 1;
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), &ch),
            OMX_ErrorNone);
  size_t before = emitted().size();
  for (size_t k = 6; k < 12; ++k) {
    send_clip(0, a, k, k + 1, 1000);
    send_clip(1, b, k, k + 1, 5000);
  }
  ASSERT_TRUE(wait_for([&] { return emitted_.size() >= before + 4; }));
  std::vector<Emitted> got = emitted();
  std::vector<std::string> ref_b = tv::ffmpeg_frame_md5(h264_);
  int from_b = 0;
  for (size_t k = before; k < got.size(); ++k) {
    if (got[k].instance != 1) continue;
    ++from_b;
    // The one-seg pictures are ffmpeg's, in order (the first shown may be any).
    bool known = false;
    for (const std::string& m : ref_b) known = known || m == got[k].md5;
    EXPECT_TRUE(known) << k;
  }
  EXPECT_GE(from_b, 3);
  EXPECT_EQ(count_events(OMX_EventError), 0);
  to_loaded();
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(ComponentClips, DecodeFailureRaisesAnErrorEventAndRecovers) {
  to_executing();
  start(0, false);
  Clip c = load(mpeg2_, false);
  send_clip(0, c, 0, 4, 1000);
  ASSERT_TRUE(wait_for([&] { return emitted_.size() >= 1; }));
  vpu::inject_fault(0, kCmdDecode, vpu::Fault::kFail, 1);
  send_clip(0, c, 4, 5, 1000);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (e.event == OMX_EventError && e.d1 == static_cast<OMX_U32>(OMX_ErrorHardware) && e.d2 == 0)
        return true;
    return false;
  }));
  // The sink's flush follows the error event from the same thread.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (static_cast<uint32_t>(e.event) == PVL_EVENT_FLUSH_VIDEO_SINK) return true;
    return false;
  }));
  // The instance opens the device again at the next sequence header.
  size_t before = emitted().size();
  send_clip(0, c, 4, c.starts.size(), 2000);  // from the next GOP's sequence header
  EXPECT_TRUE(wait_for([&] { return emitted_.size() > before; }));
  to_loaded();
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(ComponentClips, ResolutionChangeFailsAndReopens) {
  std::string other = kvo::test::root() + "/b.m2v";
  if (!tv::make_clip(other, "320x240", "25", 12, "-c:v mpeg2video -bf 2 -g 6 -f mpeg2video"))
    GTEST_SKIP() << "ffmpeg cannot make the test clip";
  to_executing();
  start(0, false);
  Clip a = load(mpeg2_, false), b = load(other, false);
  send_clip(0, a, 0, a.starts.size(), 1000);
  ASSERT_TRUE(wait_for([&] { return emitted_.size() >= 4; }));
  EXPECT_EQ(format_width_, 352u);
  // The same instance now carries a 320x240 sequence.
  send_clip(0, b, 0, b.starts.size(), 3000);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (e.event == OMX_EventError && e.d1 == static_cast<OMX_U32>(OMX_ErrorHardware)) return true;
    return false;
  }));
  // The next sequence header opens the device again at the new size.
  ASSERT_TRUE(wait_for([&] { return format_width_ == 320u; }));
  to_loaded();
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(ComponentClips, CountryRuleDropsTheMainInputWhileTheSubIsShown) {
  to_executing();
  uint32_t country[2] = {0, 1};
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_SUPPORT_COUNTRY), country),
            OMX_ErrorNone);
  start(0, false);
  Clip a = load(mpeg2_, false);
  send_clip(0, a, 0, 3, 1000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
  ASSERT_EQ(priv_->last_status, 1);
  uint32_t ch = 1;
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), &ch),
            OMX_ErrorNone);
  auto decodes = [] {
    int n = 0;
    for (const auto& r : vpu::request_log()) n += r.device == 0 && r.request == kCmdDecode;
    return n;
  };
  const int before = decodes();
  send_clip(0, a, 3, 6, 1000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
  EXPECT_EQ(decodes(), before);  // dropped, not decoded
  EXPECT_EQ(priv_->main_dropped, 1);
  EXPECT_EQ(count_events(OMX_EventError), 0);
  // Back to the main service: the main decoder must start over.
  ch = 0;
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_CHANNEL), &ch),
            OMX_ErrorNone);
  send_clip(0, a, 6, 7, 1000);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (e.event == OMX_EventError && e.d1 == static_cast<OMX_U32>(OMX_ErrorHardware) && e.d2 == 0)
        return true;
    return false;
  }));
  EXPECT_FALSE(vpu::instance_state(0).initialised);
  to_loaded();
}

TEST_F(ComponentClips, HoldBackBeyond299ResetsBothWithoutAnErrorEvent) {
  to_executing();
  start(0, false);
  start(1, true);
  Clip a = load(mpeg2_, false), b = load(h264_, true);
  // Instance 0 leaves a picture half done: the hardware waits for its rest.
  send(0, a.data.data() + a.starts[0], a.unit_size(0) / 2, 1000);
  ASSERT_TRUE(wait_for([&] { return priv_->last_status == 5; }));
  // Instance 1's buffer is held back until the guard gives up.
  send_clip(1, b, 0, 1, 5000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[1].size() == 32; }, 20000));
  EXPECT_EQ(count_events(OMX_EventError), 0);
  EXPECT_GE(count_events(PVL_EVENT_FLUSH_VIDEO_SINK), 1);
  bool reset = false;
  for (const auto& r : vpu::request_log())
    reset = reset || (r.device == 0 && r.request == kCmdSwReset);
  EXPECT_TRUE(reset);
  EXPECT_FALSE(vpu::instance_state(0).initialised);
  EXPECT_EQ(priv_->last_status, -1);
  to_loaded();
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(ComponentClips, SkipRequestWithCountZeroEndsAfterTheFirstSkippedB) {
  // Decode order of the clip: I0 P3 B1 B2 I6 B4 B5 P9 ...
  to_executing();
  start(0, false);
  Clip a = load(mpeg2_, false);
  send_clip(0, a, 0, 4, 1000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32 && !emitted_.empty(); }));
  const size_t from = vpu::request_log().size();
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_SKIP), pvl_value(0)),
            OMX_ErrorNone);
  send_clip(0, a, 4, 8, 1000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
  EXPECT_EQ(priv_->skip_flag, 0);
  std::vector<uint32_t> modes;
  std::vector<vpu::LoggedRequest> log = vpu::request_log();
  for (size_t k = from; k < log.size(); ++k)
    if (log[k].device == 0 && log[k].request == kCmdDecode)
      modes.push_back(log[k].words[kDecSkipMode]);
  // I6 and B4 with B pictures skipped; B4 ends the request: B5 and P9 without.
  EXPECT_EQ(modes, (std::vector<uint32_t>{2, 2, 0, 0}));
  to_loaded();
}

TEST_F(Component, UnsupportedResolutionFailsAtTheSequenceHeader) {
  to_executing();
  start(0, false);
  std::vector<uint8_t> unit = tv::mpeg2_sequence_header(1920, 1090);
  unit.insert(unit.end(), {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 1, 0x12, 0x34});
  send(0, unit.data(), unit.size(), 1000);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (e.event == OMX_EventError && e.d1 == static_cast<OMX_U32>(OMX_ErrorHardware)) return true;
    return false;
  }));
  EXPECT_FALSE(vpu::instance_state(0).initialised);
  EXPECT_EQ(count_events(OMX_EventBufferFlag), 0);
}

TEST_F(Component, InputsOfInstancesNotStartedAreDropped) {
  to_executing();
  std::vector<uint8_t> unit = tv::mpeg2_sequence_header(720, 480);
  send(0, unit.data(), unit.size(), 1000);
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
  uint8_t junk[16] = {1, 2, 3};
  start(0, false);
  send(0, junk, sizeof junk, 1000);  // no leading zero bytes
  // Both inputs come back consumed, nothing was opened.
  ASSERT_TRUE(wait_for([&] { return free_inputs_[0].size() == 32; }));
  EXPECT_FALSE(vpu::instance_state(0).initialised);
  EXPECT_TRUE(emitted().empty());
}

// A start opens the instance's device at once: when the device's worker
// thread cannot start, the start fails and nothing of the instance runs; the
// next start opens it, and a stop before any picture closes it again.
TEST_F(Component, AStartWhoseDeviceCannotOpenFails) {
  static const auto refuse = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  to_executing();
  pvl_decoder_start r{0, KVO_PVL_VIDEO_CODEC_MPEG2, 1};
  testing::internal::CaptureStdout();
  const kvo_thread_creator before = kvo_thread_set_creator(refuse);
  const OMX_ERRORTYPE refused =
      handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &r);
  kvo_thread_set_creator(before);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, OMX_ErrorInsufficientResources);
  EXPECT_NE(out.find("[kvo_thread] sim-vpu cannot start"), std::string::npos) << out;
  EXPECT_EQ(priv_->instances[0].started, 0);
  EXPECT_FALSE(vpu::instance_state(0).open);

  start(0, false);
  EXPECT_TRUE(vpu::instance_state(0).open) << "opened by the start";
  pvl_decoder_start stop{0, KVO_PVL_VIDEO_CODEC_MPEG2, 0};
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_START), &stop),
            OMX_ErrorNone);
  EXPECT_FALSE(vpu::instance_state(0).open) << "closed by the stop";

  // The device opened by the start is the one the first picture's init uses.
  start(0, false);
  std::vector<uint8_t> unit = tv::mpeg2_sequence_header(720, 480);
  send(0, unit.data(), unit.size(), 1000);
  ASSERT_TRUE(wait_for([&] { return vpu::instance_state(0).initialised; }));
  EXPECT_TRUE(vpu::instance_state(0).open);
}

TEST_F(Component, ParametersAndRoles) {
  OMX_PARAM_COMPONENTROLETYPE role{};
  role.nSize = sizeof role;
  role.nVersion.nVersion = 0x00000101;
  ASSERT_EQ(handle_->GetParameter(
                handle_, static_cast<OMX_INDEXTYPE>(kOmxIndexParamStandardComponentRole), &role),
            OMX_ErrorNone);
  EXPECT_STREQ(reinterpret_cast<char*>(role.cRole), "video_decoder.kvo_avc");
  std::snprintf(reinterpret_cast<char*>(role.cRole), sizeof role.cRole, "video_decoder.mpeg2");
  EXPECT_EQ(handle_->SetParameter(
                handle_, static_cast<OMX_INDEXTYPE>(kOmxIndexParamStandardComponentRole), &role),
            OMX_ErrorNone);
  OMX_U8 name[32] = {};
  EXPECT_EQ(handle_->ComponentRoleEnum(handle_, name, 0), OMX_ErrorNone);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "video_decoder.mpeg2");
  EXPECT_EQ(handle_->ComponentRoleEnum(handle_, name, 1), OMX_ErrorUnsupportedIndex);
  std::snprintf(reinterpret_cast<char*>(role.cRole), sizeof role.cRole, "video_decoder.vc1");
  EXPECT_EQ(handle_->SetParameter(
                handle_, static_cast<OMX_INDEXTYPE>(kOmxIndexParamStandardComponentRole), &role),
            OMX_ErrorBadParameter);
  EXPECT_EQ(handle_->GetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_PROGRESSIVE), nullptr),
            OMX_ErrorBadParameter);
  uint32_t w = 5, h = 5;
  pvl_video_size_query q{0, &w, &h};
  EXPECT_EQ(handle_->GetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DECODER_INFO), &q),
            OMX_ErrorNone);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  // Output hold: 0x7b000003 {flag} and 0x7f0000b0 {word, flag}.
  uint32_t hold[2] = {1, 0};
  EXPECT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_HOLD), hold),
            OMX_ErrorNone);
  EXPECT_EQ(priv_->instances[0].output_hold, 1);
  EXPECT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_HOLD_WORD), hold),
            OMX_ErrorNone);
  EXPECT_EQ(priv_->instances[0].output_hold, 0);
  // The skip request takes its count as the argument itself.
  EXPECT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_SKIP), pvl_value(0)),
            OMX_ErrorNone);
  EXPECT_EQ(priv_->skip_flag, 1);
  EXPECT_EQ(priv_->skip_countdown, 0);
  uint32_t country[2] = {0, 1};
  EXPECT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_SUPPORT_COUNTRY), country),
            OMX_ErrorNone);
  EXPECT_EQ(priv_->support_country, 1u);
  EXPECT_EQ(handle_->SetParameter(handle_, OMX_IndexParamPortDefinition, country), OMX_ErrorNone);
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_VIDEO_SINK_FRAME), nullptr),
            OMX_ErrorBadParameter);
  // The trial open at construction left the device closed.
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST(VideoDecoderSingle, VariantsByName) {
  vpu::install();
  struct Case {
    OMX_ERRORTYPE (*create)(OMX_HANDLETYPE);
    int type;
  };
  for (Case c : {Case{omx_videodec_component_CreateAvc, kVdecTypeH264},
                 Case{omx_videodec_component_CreateMpeg2, kVdecTypeMpeg2}}) {
    auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(c.create(h), OMX_ErrorNone);
    auto* priv = static_cast<omx_videodec_component_PrivateType*>(omx_private(h));
    EXPECT_EQ(priv->sPortTypesParam[OMX_PortDomainVideo].nPorts, 2u);
    EXPECT_EQ(priv->ports[0]->sPortParam.nBufferCountActual, 8u);
    EXPECT_EQ(priv->instances[0].codec_type, c.type);
    EXPECT_EQ(priv->instances[1].codec_type, c.type);
    EXPECT_EQ(priv->instances[1].started, 1);
    omx_base_component_ComponentDeInit(h);
    free(h);
  }
  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  EXPECT_EQ(omx_videodec_component_ConstructorSingle(h, "OMX.kvo.video_decoder.vc1"),
            OMX_ErrorInvalidComponentName);
  free(h);
}

// ---- the display sync on its own ----

std::vector<int> g_released_indexes;
int record_release(int op, int, void* input, void*, vpu_dec_handle*) {
  if (op == VDEC_BUF_FLAG_CLEAR)
    g_released_indexes.push_back(static_cast<int>(*static_cast<uint32_t*>(input)));
  return 0;
}

class DisplaySync : public Component {
 protected:
  void SetUp() override {
    Component::SetUp();
    if (HasFatalFailure()) return;
    // Executing, no instance started, every descriptor with the test (the sink).
    to_executing(false);
    g_released_indexes.clear();
    omx_videodec_instance& inst = priv_->instances[0];
    inst.open = 1;
    inst.func = record_release;
  }
  void TearDown() override {
    priv_->instances[0].open = 0;
    Component::TearDown();
  }
  // A descriptor with sequence number `seq` for display index `index` comes
  // back from the sink with the given display result.
  void give_back(uint32_t seq, int index, int32_t result = 1) {
    {
      std::lock_guard<std::mutex> lock(priv_->sync_mutex);
      priv_->display_reference[seq % kVdecReferenceSlots] = static_cast<uint32_t>(index) + 1;
    }
    OMX_BUFFERHEADERTYPE* b = outputs_[seq % outputs_.size()];
    auto* frame = reinterpret_cast<pvl_video_frame*>(b->pBuffer);
    frame->sequence = seq;
    frame->instance = result;
    b->nFilledLen = 0;
    ASSERT_EQ(omx_videodec_SendBufferFunction(priv_->ports[2], b), OMX_ErrorNone);
  }
  int queued() { return queue_get_count(priv_->instances[0].displayed); }
  void set_shown(int shown) {
    std::lock_guard<std::mutex> lock(g_display.mutex);
    g_display.shown = shown;
  }
};

TEST_F(DisplaySync, NothingIsReleasedBeforeFiveFramesCameBack) {
  set_shown(3);
  for (uint32_t seq = 1; seq <= 4; ++seq) give_back(seq, static_cast<int>(seq));
  EXPECT_EQ(queued(), 0);
  give_back(5, 5);
  // The display shows 3: frames 1 and 2 are behind it.
  EXPECT_EQ(queued(), 2);
  EXPECT_EQ(delete_vpu_displayed_index(priv_, 0), 0);
  EXPECT_EQ(g_released_indexes, (std::vector<int>{1, 2}));
  EXPECT_EQ(count_events(OMX_EventError), 0);
}

TEST_F(DisplaySync, FortyPollsWithoutProgressReleaseEverything) {
  set_shown(1);
  for (uint32_t seq = 1; seq <= 5; ++seq) give_back(seq, static_cast<int>(seq));
  EXPECT_EQ(queued(), 5);
  EXPECT_EQ(count_events(OMX_EventError, static_cast<OMX_U32>(OMX_ErrorHardware)), 1);
  std::lock_guard<std::mutex> lock(g_display.mutex);
  EXPECT_EQ(g_display.released, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(DisplaySync, ResultsThatNeverReachedTheScreen) {
  set_shown(0);
  // Not shown (-1): released through the queue, the ring stays as it was.
  give_back(1, 7, -1);
  EXPECT_EQ(queued(), 1);
  give_back(2, 8);
  give_back(3, 9);
  // -2: released together with the whole ring.
  give_back(4, 10, -2);
  EXPECT_EQ(queued(), 4);
  EXPECT_EQ(priv_->ring_count, 0);
  // A descriptor whose reference was taken already releases nothing.
  OMX_BUFFERHEADERTYPE* b = outputs_[0];
  reinterpret_cast<pvl_video_frame*>(b->pBuffer)->sequence = 4;
  ASSERT_EQ(omx_videodec_SendBufferFunction(priv_->ports[2], b), OMX_ErrorNone);
  EXPECT_EQ(queued(), 4);
}

// A flush of the output takes back what is still queued at the display and
// lets go of every frame but the one on screen, without waiting for the
// display: no frame is lost or released twice.
TEST_F(DisplaySync, FlushTakesQueuedPicturesBackAndKeepsTheOneOnScreen) {
  set_shown(2);
  for (uint32_t seq = 1; seq <= 4; ++seq) give_back(seq, static_cast<int>(seq));
  EXPECT_EQ(queued(), 0);
  clear_events();
  ASSERT_EQ(handle_->SendCommand(handle_, OMX_CommandFlush, output_port(), nullptr), OMX_ErrorNone);
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : events_)
      if (e.event == OMX_EventCmdComplete && e.d1 == OMX_CommandFlush) return true;
    return false;
  }));
  {
    std::lock_guard<std::mutex> lock(g_display.mutex);
    EXPECT_EQ(g_display.released, (std::vector<uint32_t>{0xFFFFFFFFu}));
  }
  EXPECT_EQ(delete_vpu_displayed_index(priv_, 0), 0);
  EXPECT_EQ(g_released_indexes, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(priv_->ring_count, 1);
  EXPECT_EQ(priv_->ring_sequence[priv_->ring_read], 2u);
  // The flush's completion is reported from inside the command's handling,
  // which ends the output flush right after it.
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> lock(priv_->sync_mutex);
    return priv_->output_flushing == 0;
  }));
  EXPECT_EQ(count_events(OMX_EventError), 0);
}

TEST_F(DisplaySync, FlushWhileAGiveBackWaitsForTheDisplayEndsTheWait) {
  // The display never moves past frame 1: without the flush, the fifth frame
  // would wait 40 polls and report a hardware error.
  set_shown(1);
  for (uint32_t seq = 1; seq <= 4; ++seq) give_back(seq, static_cast<int>(seq));
  {
    std::lock_guard<std::mutex> lock(g_display.mutex);
    g_display.at_next_shown_request = [this] { vdec_begin_output_flush(priv_); };
  }
  give_back(5, 5);
  EXPECT_EQ(count_events(OMX_EventError), 0);
  EXPECT_EQ(delete_vpu_displayed_index(priv_, 0), 0);
  EXPECT_EQ(g_released_indexes, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(priv_->ring_count, 1);
  // Under way, frames coming back go at once unless on screen; one the sink
  // dropped too.
  give_back(6, 6);
  give_back(7, 7, -1);
  EXPECT_EQ(delete_vpu_displayed_index(priv_, 0), 0);
  EXPECT_EQ(g_released_indexes, (std::vector<int>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(priv_->ring_count, 1);
  vdec_end_output_flush(priv_);
  // After the flush the ring waits for the display again.
  give_back(8, 8);
  EXPECT_EQ(priv_->ring_count, 2);
  EXPECT_EQ(queued(), 0);
}

TEST_F(DisplaySync, FullDisplayedQueueReleasesAtOnce) {
  set_shown(0);
  for (int k = 0; k < 30; ++k)
    ASSERT_EQ(queue_ex(priv_->instances[0].displayed,
                       reinterpret_cast<void*>(static_cast<intptr_t>(k + 1))),
              1);
  EXPECT_EQ(queue_ex(priv_->instances[0].displayed, reinterpret_cast<void*>(intptr_t{99})), 0);
  give_back(1, 12, -1);
  EXPECT_EQ(g_released_indexes, (std::vector<int>{12}));
  EXPECT_EQ(queued(), 30);
}

}  // namespace
