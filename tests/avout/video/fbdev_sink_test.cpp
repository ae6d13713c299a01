// The framebuffer video sink: the screen-mode rectangles, the frame callback's
// cases, vsync control and the LCD controller requests, against a scripted
// framebuffer device.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/video/omx_fbdev_sink_component.h"
#include "platform/device_registry.h"
#include "platform/device_seam.h"

namespace {

// Checks CalculateResizeImage: picture size, output size and mode go in, a width, height and
// offset come out. The expected rows show sizes brought to a multiple of 4 or 2 and the space that
// remains split evenly on both sides.
TEST(ScreenModes, Rectangles) {
  struct Case {
    int w, h, W, H, mode;
    bool ok;
    fbdev_rect r;
  };
  // Mode 1 fits 1920x1080 on 800x480 as 800 wide and 800 * 1080 / 1920 = 450 high, cut to 448,
  // with y = (480 - 448) / 2 = 16. Mode 3 gives a rectangle inside the picture, not the output:
  // 720x480 for 1920x1080 keeps the 720 and cuts 405 to 404, so y = (480 - 404) / 2 = 38. Mode 6
  // gives 4:3 here whatever the picture's shape, so 720x480 on 800x480 becomes 640x480 at x = 80.
  const Case cases[] = {
      // A 1440x1080 picture on a 1920x1080 output.
      {1440, 1080, 1920, 1080, 1, true, {1440, 1080, 240, 0}},
      {1440, 1080, 1920, 1080, 2, true, {1920, 1080, 0, 0}},
      {1440, 1080, 1920, 1080, 5, true, {1920, 1080, 0, 0}},
      {1440, 1080, 1920, 1080, 6, true, {1440, 1080, 240, 0}},
      // Modes 3 and 4 against their formulas.
      {1440,
       1080,
       1920,
       1080,
       3,
       true,
       {1440, 808, 0, 136}},  // r < R: w, (w*H/W)&~3, |h - height| / 2
      {1920, 1080, 1280, 720, 3, true, {1920, 1080, 0, 0}},
      {720, 480, 1920, 1080, 3, true, {720, 404, 0, 38}},
      {1920, 1080, 720, 480, 3, true, {1620, 1080, 150, 0}},
      {1920, 1080, 720, 480, 4, true, {720, 406, 0, 37}},
      {1920, 1080, 1920, 1080, 4, true, {1920, 1080, 0, 0}},
      {720, 480, 1920, 1080, 4, true, {1620, 1080, 150, 0}},
      {720, 480, 1918, 1078, 2, true, {1916, 1078, 1, 0}},
      {1920, 1080, 800, 480, 1, true, {800, 448, 0, 16}},
      {720, 480, 800, 480, 6, true, {640, 480, 80, 0}},
      {720, 480, 640, 480, 6, true, {640, 480, 0, 0}},
      // No rectangle: an unknown mode, an output or picture under 4 pixels.
      {1440, 1080, 1920, 1080, 7, false, {}},
      {1440, 1080, 2, 1080, 1, false, {}},
      {1440, 2, 1920, 1080, 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.W) +
                 "x" + std::to_string(c.H) + " mode " + std::to_string(c.mode));
    // Filled with -1 so that a refused call can be seen to leave the rectangle alone.
    fbdev_rect r{-1, -1, -1, -1};
    ASSERT_EQ(CalculateResizeImage(c.w, c.h, c.W, c.H, c.mode, &r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.width, -1);  // left as it was
      continue;
    }
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height);
    EXPECT_EQ(r.x, c.r.x);
    EXPECT_EQ(r.y, c.r.y);
  }
}

TEST(ScreenModes, BytesPerLine) {
  // Format 19 takes one and a half bytes per pixel, 1920 * 3 / 2 = 2880, and 16 takes four.
  // Formats 0 and 39 have no line length and give 0.
  EXPECT_EQ(omx_fbdev_sink_bytes_per_line(static_cast<OMX_COLOR_FORMATTYPE>(19), 1920), 2880);
  EXPECT_EQ(omx_fbdev_sink_bytes_per_line(static_cast<OMX_COLOR_FORMATTYPE>(16), 100), 400);
  EXPECT_EQ(omx_fbdev_sink_bytes_per_line(static_cast<OMX_COLOR_FORMATTYPE>(0), 100), 0);
  EXPECT_EQ(omx_fbdev_sink_bytes_per_line(static_cast<OMX_COLOR_FORMATTYPE>(39), 100), 0);
}

// ---- a sink on a scripted framebuffer ----

struct Fb {
  std::mutex mutex;
  std::vector<std::pair<unsigned long, std::vector<uint32_t>>> log;
  bool refuse_push = false;
};
// State of the scripted device. It is global because the device objects are made by the registered
// factory when the path is opened, so a test holds no pointer to them.
Fb g_fb;

// Stands in for the framebuffer driver: it logs each request with a copy of its argument words and
// answers 0, or refuses a push on demand. The words are copied during the call because the
// argument belongs to the caller.
class ScriptedFb : public kvo::platform::DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(g_fb.mutex);
    std::vector<uint32_t> words;
    const auto* w = static_cast<const uint32_t*>(arg);
    switch (request) {
      case FB_REQ_PUSH: words.assign(w, w + kPushWords); break;
      case FB_REQ_BG_COLOR: words.assign(w, w + 4); break;
      case FB_REQ_ALPHA: words.assign(w, w + 3); break;
      case FB_REQ_LAYER_ENABLE:
      case FB_REQ_LAYER_DISABLE: words.assign(w, w + 1); break;
      // Other requests are taken to pass a plain number in place of a pointer, so the argument
      // itself is stored and not read through.
      default: words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
    }
    g_fb.log.emplace_back(request, words);
    if (request == FB_REQ_PUSH && g_fb.refuse_push) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
};

int64_t g_check_answer = 0;
// Installed in the sink as its sync check. Kind -1 asks for the clock, here a fixed 900; other
// kinds get the answer the test has set. It is a plain function, so that answer has to sit in a
// global.
int64_t check(int32_t kind, int64_t, int32_t) { return kind == -1 ? 900 : g_check_answer; }

struct SinkEvent {
  uint32_t event, d1, d2;
};

// Runs one sink on the scripted framebuffer and calls its frame callback directly, without moving
// the component through its states. The usual path is make_ready, then offer for each frame, then
// a look at the returned pair, the events and the logged requests.
class Sink : public ::testing::Test {
 public:
  void SetUp() override {
    kvo::platform::register_device("/dev/graphics/fb0",
                                   [](int) { return std::make_unique<ScriptedFb>(); });
    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(omx_fbdev_sink_component_Create(handle_), OMX_ErrorNone);
    priv_ = static_cast<omx_fbdev_sink_component_PrivateType*>(omx_private(handle_));
    callbacks_ = {&Sink::on_event, nullptr, nullptr};
    handle_->SetCallbacks(handle_, &callbacks_, this);
    // What the move to Executing does: the framebuffer open, vsync off.
    priv_->fb_fd = kvo_dev_open("/dev/graphics/fb0", O_RDWR);
    ASSERT_GE(priv_->fb_fd, 0);
    priv_->vsync = 0;
    std::memset(&frame_, 0, sizeof frame_);
    std::memset(&buffer_, 0, sizeof buffer_);
    buffer_.nSize = sizeof buffer_;
    buffer_.pBuffer = reinterpret_cast<OMX_U8*>(&frame_);
    buffer_.nAllocLen = sizeof frame_;
    g_check_answer = 0;
    std::lock_guard<std::mutex> lock(g_fb.mutex);
    // Requests made while the sink was set up are dropped, so a test sees only its own.
    g_fb.log.clear();
    g_fb.refuse_push = false;
  }
  void TearDown() override {
    if (handle_) {
      omx_base_component_ComponentDeInit(handle_);
      free(handle_);
    }
  }
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1,
                                OMX_U32 d2, OMX_PTR) {
    static_cast<Sink*>(app)->events_.push_back({static_cast<uint32_t>(e), d1, d2});
    return OMX_ErrorNone;
  }

  // Sends one parameter made of 32-bit words. The vector is taken by value so that braces can be
  // used at the call and the sink still gets a writable pointer.
  void set(uint32_t index, std::vector<uint32_t> words) {
    ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(index), words.data()), OMX_ErrorNone);
  }
  // A ready sink: output 1920x1080, display on, the port configured for
  // 1440x1080 frames with the crop of a 1440 display.
  void make_ready() {
    set(PVL_INDEX_VIDEO_OUTPUT_PATH, {0, 1, 1920, 1080});
    set(PVL_INDEX_VIDEO_DISPLAY, {1, 0});
    configure(1440, 1080);
  }
  // Tells the sink the decoder's format, with a crop that covers the whole picture. Sizes the sink
  // cannot show are accepted here too and only make its frames drop later.
  void configure(uint32_t w, uint32_t h) {
    pvl_video_format f{};
    f.video.nFrameWidth = w;
    f.video.nFrameHeight = h;
    f.video.xFramerate = 30;
    f.crop_bottom = h;
    f.crop_right = w;
    ASSERT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_VIDEO_FORMAT), &f), OMX_ErrorNone);
  }
  // Offers one frame; returns the descriptor's display result and the buffer length after.
  std::pair<int32_t, OMX_U32> offer(uint32_t seq, uint32_t w = 1440, uint32_t h = 1080,
                                    int instance = 0) {
    frame_.sequence = seq;
    frame_.instance = instance;
    frame_.width = w;
    frame_.height = h;
    frame_.crop_bottom = h;
    frame_.crop_right = w;
    frame_.y_physical = 0x30000000;
    frame_.cb_physical = 0x30200000;
    frame_.cr_physical = 0x30300000;
    buffer_.nDecoderIndex = static_cast<OMX_U32>(instance);
    // The length is that of a 4:2:0 picture, 2,332,800 bytes for 1440x1080. The callback sets it
    // to 0 once it is done with the frame, shown or dropped, and leaves it when the frame is to be
    // offered again.
    buffer_.nFilledLen = w * h * 3 / 2;
    // Microseconds: one second, which the push record and the lip-sync event carry as 1000.
    buffer_.nTimeStamp = 1000 * 1000;
    omx_fbdev_sink_component_BufferMgmtCallback(handle_, &buffer_);
    return {frame_.instance, buffer_.nFilledLen};
  }
  // Returns the request numbers logged since the last call and clears the log, so calling it also
  // serves to throw away earlier requests.
  std::vector<unsigned long> requests() {
    std::lock_guard<std::mutex> lock(g_fb.mutex);
    std::vector<unsigned long> r;
    for (auto& e : g_fb.log) r.push_back(e.first);
    g_fb.log.clear();
    return r;
  }
  int count(uint32_t event) {
    int n = 0;
    for (const SinkEvent& e : events_) n += e.event == event;
    return n;
  }

  OMX_COMPONENTTYPE* handle_ = nullptr;
  omx_fbdev_sink_component_PrivateType* priv_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::vector<SinkEvent> events_;
  pvl_video_frame frame_{};
  OMX_BUFFERHEADERTYPE buffer_{};
};

TEST_F(Sink, FramesThatAreNotShown) {
  // Each case spoils one condition of a ready sink, and the frame must then come back with result
  // -1 and length 0, without a first-frame event.
  struct Case {
    const char* what;
    std::function<void(Sink*)> prepare;
    uint32_t w, h;
    int instance;
  };
  const Case cases[] = {
      {"display off",
       [](Sink* s) {
         s->set(PVL_INDEX_VIDEO_DISPLAY, {0, 0});
       },
       1440, 1080, 0},
      {"parental lock", [](Sink* s) { s->set(PVL_INDEX_VIDEO_PARENTAL_LOCK, {1}); }, 1440, 1080, 0},
      {"no output size",
       [](Sink* s) {
         s->set(PVL_INDEX_VIDEO_OUTPUT_PATH, {0, 1, 0, 0});
       },
       1440, 1080, 0},
      {"port not configured", [](Sink* s) { s->configure(0, 0); }, 1440, 1080, 0},
      {"port too large", [](Sink* s) { s->configure(1920, 1090); }, 1920, 1090, 0},
      {"other instance", [](Sink*) {}, 1440, 1080, 1},
      {"size of another format", [](Sink*) {}, 720, 480, 0},
      {"discontinuity", [](Sink* s) { s->frame_.discontinuity = 1; }, 1440, 1080, 0},
      {"check says drop",
       [](Sink* s) {
         s->handle_->SetParameter(s->handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                                  reinterpret_cast<OMX_PTR>(&check));
         g_check_answer = -1;
       },
       1440, 1080, 0},
      {"display refuses the frame",
       [](Sink*) {
         std::lock_guard<std::mutex> lock(g_fb.mutex);
         g_fb.refuse_push = true;
       },
       1440, 1080, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp has already run once for this test, so the old sink goes first. Sinks left in place
    // would use up the two that may exist at once.
    TearDown();
    SetUp();
    make_ready();
    frame_.discontinuity = 0;
    c.prepare(this);
    auto [result, length] = offer(5, c.w, c.h, c.instance);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(count(PVL_EVENT_FIRST_FRAME), 0);
  }
}

TEST_F(Sink, ShownFrameAndItsPushRecord) {
  make_ready();
  // The temporary vector lives until the end of the whole statement, so its pointer is good for
  // the call.
  handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_SCREEN_MODE),
                        std::vector<uint32_t>{0, 1}.data());
  requests();
  auto [result, length] = offer(7);
  EXPECT_EQ(result, 0);  // queued: the instance stays
  EXPECT_EQ(length, 0u);
  uint32_t push[kPushWords];
  omx_fbdev_sink_last_push(push);
  // The 1440x1080 picture sits at x = (1920 - 1440) / 2 = 240. The three plane addresses follow,
  // and further on the crop edges 1080 and 1440, the time 1000 and the sequence number 7.
  const uint32_t expected[kPushWords] = {
      2, 1,    1440, 1080, 1440, 1080, 240, 0, 0x30000000, 0x30200000, 0x30300000, 28, 1, 0, 1080,
      0, 1440, 1000, 0,    0,    7,    0,   1, 1,          1,          1,          0,  0, 1};
  for (int k = 0; k < kPushWords; ++k) EXPECT_EQ(push[k], expected[k]) << "word " << k;
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_PUSH}));
  uint32_t first = 0;
  ASSERT_EQ(handle_->GetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_FIRST_QUEUED), &first),
            OMX_ErrorNone);
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(omx_fbdev_sink_current_frame().sequence, 7u);
  // The lip-sync event carries the PTS twice.
  ASSERT_EQ(count(PVL_EVENT_LIPSYNC), 1);
  for (const SinkEvent& e : events_) {
    if (e.event != PVL_EVENT_LIPSYNC) continue;
    EXPECT_EQ(e.d1, 1000u);
    EXPECT_EQ(e.d2, 1000u);
  }
}

TEST_F(Sink, CheckFunctionAnswers) {
  make_ready();
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                                  reinterpret_cast<OMX_PTR>(&check)),
            OMX_ErrorNone);
  // 3: kept and offered again after 5 ms.
  g_check_answer = 3;
  auto t0 = std::chrono::steady_clock::now();
  auto [r3, len3] = offer(1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5));
  EXPECT_EQ(len3, 1440u * 1080 * 3 / 2);
  EXPECT_EQ(r3, 0);
  // 2: the timestamp is cleared and the frame shown at once.
  g_check_answer = 2;
  auto [r2, len2] = offer(2);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(len2, 0u);
  uint32_t push[kPushWords];
  omx_fbdev_sink_last_push(push);
  // Word 17 is the time stamp, 1000 in the push record checked in ShownFrameAndItsPushRecord. Word
  // 18 is 0 there, because no check function is installed.
  EXPECT_EQ(push[17], 0u);
  EXPECT_EQ(push[18], 900u);  // the clock through the check function
  EXPECT_EQ(push[23], 0u);
  // With the sync check off, the answer is not asked.
  set(PVL_INDEX_SYNC_CHECK_OFF, {0, 1});
  // An answer of -1 would drop the frame if it were asked for, so a shown frame proves that the
  // check was skipped.
  g_check_answer = -1;
  EXPECT_EQ(offer(3).first, 0);
  set(PVL_INDEX_SYNC_CHECK_OFF, {0, 0});
}

TEST_F(Sink, FirstFramesEvents) {
  make_ready();
  for (uint32_t seq = 1; seq <= 5; ++seq) offer(seq);
  EXPECT_EQ(count(PVL_EVENT_FIRST_FRAME), 1);
  EXPECT_EQ(count(PVL_EVENT_AUDIO_SYNC_UNMUTE), 1);
  ASSERT_GE(events_.size(), 2u);
  // A sequence number 0 starts over.
  offer(0);
  offer(1);
  EXPECT_EQ(count(PVL_EVENT_FIRST_FRAME), 2);
  EXPECT_EQ(count(PVL_EVENT_AUDIO_SYNC_UNMUTE), 2);
  // So does a new check function.
  ASSERT_EQ(handle_->SetParameter(handle_, pvl_index(PVL_INDEX_SYNC_CHECK_FUNCTION),
                                  reinterpret_cast<OMX_PTR>(&check)),
            OMX_ErrorNone);
  offer(2);
  EXPECT_EQ(count(PVL_EVENT_FIRST_FRAME), 3);
}

TEST_F(Sink, NewFormatEndsTheSkipping) {
  make_ready();
  // The port still has 1440x1080, so this frame is taken for one of another format and dropped.
  EXPECT_EQ(offer(1, 720, 480).first, -1);
  configure(720, 480);
  EXPECT_EQ(offer(2, 720, 480).first, 0);
  EXPECT_EQ(omx_fbdev_sink_CheckPortSize(priv_), 0);
  // One pixel over a width of 1920 is enough for the port check to fail.
  configure(1921, 1080);
  EXPECT_EQ(omx_fbdev_sink_CheckPortSize(priv_), -1);
}

TEST_F(Sink, VsyncControl) {
  requests();
  // Output path set, then cleared.
  set(PVL_INDEX_VIDEO_OUTPUT_PATH, {0, 1, 1920, 1080});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_START}));
  set(PVL_INDEX_VIDEO_OUTPUT_PATH, {0, 1, 0, 0});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_END}));
  set(PVL_INDEX_VIDEO_OUTPUT_PATH, {0, 1, 1920, 1080});
  requests();
  // Display on and off for the output channel (not for another).
  set(PVL_INDEX_VIDEO_DISPLAY, {0, 1});
  // The second word is the channel, and the output is on channel 0, so switching channel 1 off
  // changes nothing.
  EXPECT_TRUE(requests().empty());
  set(PVL_INDEX_VIDEO_DISPLAY, {0, 0});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_END}));
  set(PVL_INDEX_VIDEO_DISPLAY, {1, 0});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_START}));
  // Parental lock ends vsync; lifting it starts it again.
  set(PVL_INDEX_VIDEO_PARENTAL_LOCK, {1});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_END}));
  set(PVL_INDEX_VIDEO_PARENTAL_LOCK, {0});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_START}));
  // Reset: vsync ends, and the next frame shown starts it before its push.
  configure(1440, 1080);
  set(PVL_INDEX_DEMUX_FLUSH_VIDEO, {0});
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_END}));
  EXPECT_EQ(offer(1).first, 0);
  EXPECT_EQ(requests(), (std::vector<unsigned long>{FB_REQ_VSYNC_START, FB_REQ_PUSH}));
  // A frame of the other channel while vsync is off is dropped with request 100.
  priv_->vsync = 0;
  set(PVL_INDEX_VIDEO_OUTPUT_CHANNEL, {1});
  buffer_.nDecoderIndex = 1;
  frame_.sequence = 9;
  // Decoder index 1 matches the channel just selected, so the drop comes from vsync being off and
  // not from a wrong instance.
  EXPECT_EQ(offer(9, 1440, 1080, 1).first, -1);
}

TEST_F(Sink, LcdcRequestsAndConfigRecords) {
  requests();
  // The records have the lengths ScriptedFb copies: one word for a layer, four for the colour,
  // three for alpha.
  uint32_t layer[1] = {2}, colour[4] = {0, 10, 20, 30}, alpha[3] = {0, 1, 128};
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_LCDC_ENABLE), layer), OMX_ErrorNone);
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_LCDC_DISABLE), layer), OMX_ErrorNone);
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_LCDC_BGCOLOR), colour), OMX_ErrorNone);
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_LCDC_ALPHA), alpha), OMX_ErrorNone);
  {
    std::lock_guard<std::mutex> lock(g_fb.mutex);
    ASSERT_EQ(g_fb.log.size(), 4u);
    EXPECT_EQ(g_fb.log[0].first, FB_REQ_LAYER_ENABLE);
    EXPECT_EQ(g_fb.log[2].second, (std::vector<uint32_t>{0, 10, 20, 30}));
    EXPECT_EQ(g_fb.log[3].second, (std::vector<uint32_t>{0, 1, 128}));
  }
  OMX_CONFIG_SCALEFACTORTYPE scale{};
  scale.nSize = sizeof scale;
  scale.nVersion.nVersion = 0x00000101;
  // OMX scale factors are 16.16 fixed point, so 0x20000 asks for double size, which the sink
  // refuses.
  scale.xWidth = scale.xHeight = 0x20000;
  EXPECT_EQ(
      handle_->SetConfig(handle_, static_cast<OMX_INDEXTYPE>(OMX_IndexConfigCommonScale), &scale),
      OMX_ErrorUnsupportedSetting);
  OMX_CONFIG_MIRRORTYPE mirror{};
  mirror.nSize = sizeof mirror;
  mirror.nVersion.nVersion = 0x00000101;
  mirror.eMirror = 2;
  EXPECT_EQ(
      handle_->SetConfig(handle_, static_cast<OMX_INDEXTYPE>(OMX_IndexConfigCommonMirror), &mirror),
      OMX_ErrorUnsupportedSetting);
  mirror.eMirror = 1;
  mirror.nPortIndex = 1;
  EXPECT_EQ(
      handle_->SetConfig(handle_, static_cast<OMX_INDEXTYPE>(OMX_IndexConfigCommonMirror), &mirror),
      OMX_ErrorBadPortIndex);
  OMX_CONFIG_SCALEFACTORTYPE got{};
  EXPECT_EQ(
      handle_->GetConfig(handle_, static_cast<OMX_INDEXTYPE>(OMX_IndexConfigCommonScale), &got),
      OMX_ErrorNone);
  // 0x10000 is a factor of 1.0: the refused 2.0 was not stored. The size field was zero before the
  // call, so the sink filled it in.
  EXPECT_EQ(got.xWidth, 0x10000);
  EXPECT_EQ(got.nSize, sizeof got);
  EXPECT_EQ(
      handle_->GetConfig(handle_, static_cast<OMX_INDEXTYPE>(OMX_IndexConfigCommonScale), nullptr),
      OMX_ErrorBadParameter);
  // Render state: an event with the frame on display once a frame was shown.
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_RENDER_STATE), pvl_value(1)),
            OMX_ErrorNone);
  EXPECT_EQ(count(OMX_EventDynamicResourcesAvailable), 0);
  make_ready();
  offer(1);
  EXPECT_EQ(handle_->SetConfig(handle_, pvl_index(PVL_INDEX_RENDER_STATE), pvl_value(1)),
            OMX_ErrorNone);
  EXPECT_EQ(count(OMX_EventDynamicResourcesAvailable), 1);
}

// Holds two sinks at once, the most the component allows, and checks that a place comes back after
// they are released.
TEST(SinkInstances, AThirdIsRefused) {
  std::vector<OMX_COMPONENTTYPE*> made;
  for (int k = 0; k < 3; ++k) {
    auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    OMX_ERRORTYPE err = omx_fbdev_sink_component_Create(h);
    if (k < 2) {
      EXPECT_EQ(err, OMX_ErrorNone);
      made.push_back(h);
    } else {
      EXPECT_EQ(err, OMX_ErrorInsufficientResources);
      EXPECT_EQ(h->pComponentPrivate, nullptr);
      free(h);
    }
  }
  for (auto* h : made) {
    omx_base_component_ComponentDeInit(h);
    free(h);
  }
  // Succeeds only if the DeInit calls above gave back a place.
  auto* h = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
  EXPECT_EQ(omx_fbdev_sink_component_Create(h), OMX_ErrorNone);
  omx_base_component_ComponentDeInit(h);
  free(h);
}

}  // namespace

namespace {

// The decoder's format set from the command thread while the sink thread
// shows frames: each frame is compared with one whole format, never with the
// width of one and the height of the next (for the thread sanitizer).
TEST_F(Sink, FormatChangesWhileFramesAreShown) {
  make_ready();
  std::atomic<bool> done{false};
  std::thread commands([&] {
    for (int k = 0; !done; ++k) {
      pvl_video_format f{};
      // Even rounds set 1440x1080 and odd ones 720x480, the same two sizes that the frames below
      // use.
      f.video.nFrameWidth = k % 2 ? 720 : 1440;
      f.video.nFrameHeight = k % 2 ? 480 : 1080;
      f.video.xFramerate = 30;
      f.crop_bottom = f.video.nFrameHeight;
      f.crop_right = f.video.nFrameWidth;
      handle_->SetConfig(handle_, pvl_index(PVL_INDEX_VIDEO_FORMAT), &f);
    }
  });
  // Holds back whatever is printed to standard output during the 2000 frames; the text is thrown
  // away below.
  testing::internal::CaptureStdout();
  int shown = 0;
  for (uint32_t seq = 1; seq <= 2000; ++seq) {
    const bool small = seq % 2 == 0;
    shown += offer(seq, small ? 720 : 1440, small ? 480 : 1080).first == 0;
  }
  done = true;
  commands.join();
  testing::internal::GetCapturedStdout();
  // How many frames match depends on how the threads interleave, so only a count above zero can be
  // required.
  EXPECT_GT(shown, 0) << "the frames of the format in force are shown";
}

}  // namespace
