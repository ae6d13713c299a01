// Capture of the frame on screen to JPEG through the sink, the scaler and JPEG
// encoder stand-ins and the display stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <mutex>
#include <thread>
#include <vector>

#include "avout/video/omx_fbdev_sink_component.h"
#include "platform/device_seam.h"
#include "platform/platform_root.h"
#include "platform/devices/capture/capture_devices.h"
#include "platform/devices/display/display.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/pmap_writer.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

namespace tv = kvo::test::video;
namespace capture = kvo::platform::capture;

constexpr uint32_t kW = 1920, kH = 1080;

// Puts one known picture in the decoder's memory, shows it through the sink and lets each case
// capture it to a JPEG. The sink answers a capture with an event, which on_event stores and
// capture_to waits for; picture_ stays as the reference for psnr.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    kvo::platform::display::install();
    kvo::platform::vpu::install();
    capture::install();
    // A 1920x1080 picture in the decoder's region: Y, Cb, Cr each at its own address.
    vpu_ = kvo::platform::vpu::region();
    y_ = vpu_.base;
    // The chroma planes are halved both ways: Cb starts 2,073,600 bytes after Y and Cr another
    // 518,400 on. Together the planes take 3,110,400 bytes, the size given to picture_.
    cb_ = y_ + kW * kH;
    cr_ = cb_ + (kW / 2) * (kH / 2);
    picture_.resize(size_t{kW} * kH * 3 / 2);
    // Brightness rises by one every 4 rows and every 8 columns and wraps after 255, so a picture
    // taken from the wrong place or scaled wrongly no longer matches.
    for (uint32_t r = 0; r < kH; ++r)
      for (uint32_t c = 0; c < kW; ++c)
        picture_[size_t{r} * kW + c] = static_cast<uint8_t>((r / 4 + c / 8) & 0xFF);
    for (size_t k = size_t{kW} * kH; k < picture_.size(); ++k)
      picture_[k] = static_cast<uint8_t>(96 + (k / 977) % 64);
    int fd = kvo_dev_open("/dev/mem", O_RDWR);
    ASSERT_GE(fd, 0);
    void* p = kvo_dev_mmap(nullptr, picture_.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, y_);
    ASSERT_NE(p, MAP_FAILED);
    std::memcpy(p, picture_.data(), picture_.size());
    kvo_dev_munmap(p, picture_.size());
    kvo_dev_close(fd);

    handle_ = static_cast<OMX_COMPONENTTYPE*>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    ASSERT_EQ(omx_fbdev_sink_component_Create(handle_), OMX_ErrorNone);
    priv_ = static_cast<omx_fbdev_sink_component_PrivateType*>(omx_private(handle_));
    callbacks_ = {&Capture::on_event, nullptr, nullptr};
    handle_->SetCallbacks(handle_, &callbacks_, this);
    priv_->fb_fd = kvo_dev_open("/dev/graphics/fb0", O_RDWR);
    priv_->vsync = 0;
    ASSERT_GE(priv_->fb_fd, 0);
    uint32_t path[4] = {0, 1, 1920, 1080}, on[2] = {1, 0};
    handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_OUTPUT_PATH), path);
    handle_->SetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_DISPLAY), on);
    pvl_video_format f{};
    f.video.nFrameWidth = kW;
    f.video.nFrameHeight = kH;
    f.crop_bottom = kH;
    f.crop_right = kW;
    handle_->SetConfig(handle_, pvl_index(PVL_INDEX_VIDEO_FORMAT), &f);
    show_frame();
    kvo::test::prepare_path("/capture/x");
  }
  void TearDown() override {
    // DestructorJoinsTheCaptureThread takes the sink down itself and leaves the pointer null.
    if (handle_) {
      omx_base_component_ComponentDeInit(handle_);
      free(handle_);
    }
    kvo::platform::display::uninstall();
  }

  // Offers one frame by calling the sink's callback directly. The buffer does not carry pixels but
  // points at a descriptor with the three plane addresses, and the sink writes its verdict into
  // the descriptor's instance field, where 0 means shown.
  void show_frame() {
    pvl_video_frame frame{};
    frame.y_physical = y_;
    frame.cb_physical = cb_;
    frame.cr_physical = cr_;
    frame.sequence = 1;
    frame.width = kW;
    frame.height = kH;
    frame.crop_bottom = kH;
    frame.crop_right = kW;
    OMX_BUFFERHEADERTYPE b{};
    b.nSize = sizeof b;
    b.pBuffer = reinterpret_cast<OMX_U8*>(&frame);
    b.nAllocLen = sizeof frame;
    b.nFilledLen = kW * kH * 3 / 2;
    omx_fbdev_sink_component_BufferMgmtCallback(handle_, &b);
    ASSERT_EQ(frame.instance, 0) << "the frame was not shown";
  }

  // Receives the sink's events; app is the fixture given to SetCallbacks. The capture result
  // travels in the second data word, and the lock is needed because the event can come from the
  // capture thread while the test waits.
  static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32, OMX_U32 d2,
                                OMX_PTR) {
    auto* self = static_cast<Capture*>(app);
    if (static_cast<uint32_t>(e) != PVL_EVENT_STATUS) return OMX_ErrorNone;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->results_.push_back(static_cast<int>(d2));
    self->cv_.notify_all();
    return OMX_ErrorNone;
  }

  // Requests a capture; the result of its event, or -1 when none came.
  int capture_to(const char* path, int wait_ms = 10000) {
    size_t before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the request goes out, so an event that arrives before the wait begins is
      // still seen as new.
      before = results_.size();
    }
    // The request is a GetParameter call whose parameter is the path. OMX_ErrorNone only says that
    // the call was taken: it comes back also for captures that fail or are refused.
    EXPECT_EQ(
        handle_->GetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_CAPTURE), const_cast<char*>(path)),
        OMX_ErrorNone);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                      [&] { return results_.size() > before; }))
      return -1;
    return results_.back();
  }

  // The JPEG decoded by ffmpeg as 8-bit grey, and its size.
  std::vector<uint8_t> decode_luma(const std::string& file, int* w, int* h) {
    std::string out;
    tv::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                file + "'",
            &out);
    if (std::sscanf(out.c_str(), "%d,%d", w, h) != 2) return {};
    std::string raw = file + ".gray";
    if (!tv::run("ffmpeg -nostdin -v error -y -i '" + file + "' -f rawvideo -pix_fmt gray '" + raw +
                 "'"))
      return {};
    return tv::read_binary(raw);
  }

  // Compares the decoded luma with the part of picture_ that starts at left and top, in decibels.
  // A score of 30 allows a mean squared error of about 65 on the 0 to 255 scale.
  double psnr(const std::vector<uint8_t>& luma, uint32_t left, uint32_t top, int w, int h) {
    double se = 0;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // The JPEG holds the picture stretched from video range to full range.
        const double source = picture_[size_t(top + r) * kW + left + c];
        // Video luma 16 becomes 0 and 235 becomes 255; 126, for example, gives 110 * 255 / 219,
        // rounded to 128. The ramp also holds values outside 16 to 235, and these are clamped.
        double d = double(luma[size_t(r) * w + c]) -
                   std::clamp(std::round((source - 16) * 255 / 219), 0.0, 255.0);
        se += d * d;
      }
    double mse = se / (double(w) * h);
    // An exact match would divide by zero, so it scores a fixed 99.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }

  kvo::platform::vpu::Region vpu_;
  uint32_t y_ = 0, cb_ = 0, cr_ = 0;
  std::vector<uint8_t> picture_;
  OMX_COMPONENTTYPE* handle_ = nullptr;
  omx_fbdev_sink_component_PrivateType* priv_ = nullptr;
  OMX_CALLBACKTYPE callbacks_{};
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_. It grows by one entry for each capture event and is not cleared within a
  // case.
  std::vector<int> results_;
};

TEST_F(Capture, WholeFrameWithItsDate) {
  std::time_t asked = std::time(nullptr);
  ASSERT_EQ(capture_to("/capture/shot.jpg"), CAPTURE_OK);
  std::time_t done = std::time(nullptr);
  std::string file = kvo::platform::path("/capture/shot.jpg");
  int w = 0, h = 0;
  std::vector<uint8_t> luma = decode_luma(file, &w, &h);
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  ASSERT_EQ(luma.size(), size_t{kW} * kH);
  EXPECT_GE(psnr(luma, 0, 0, w, h), 30.0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::string exif;
  if (!tv::run("command -v exiv2")) GTEST_SKIP() << "exiv2 is not installed";
  ASSERT_TRUE(tv::run("exiv2 -g Exif.Photo.DateTimeOriginal -Pv '" + file + "'", &exif)) << exif;
  std::tm t{};
  ASSERT_NE(strptime(exif.c_str(), "%Y:%m:%d %H:%M:%S", &t), nullptr) << exif;
  // Lets mktime work out daylight saving time itself; the zero from the initialiser would claim
  // that none is in force.
  t.tm_isdst = -1;
  // The date is the capture's own: between the request and its answer (a
  // loaded machine may take many seconds over a capture).
  const std::time_t taken = std::mktime(&t);
  EXPECT_GE(taken, asked - 1);
  EXPECT_LE(taken, done + 1);
}

TEST_F(Capture, SmallRegionTakesTheCentredHalf) {
  auto camera = kvo::platform::pmap::find("camera");
  ASSERT_TRUE(camera.has_value());
  // The capture region is cut to 3,110,400 bytes, one 1920x1080 frame at 12 bits per pixel, and
  // the capture falls back to a 960x540 cut-out. Centred, it starts at x = (1920 - 960) / 2 = 480
  // and y = (1080 - 540) / 2 = 270, the offsets given to psnr.
  ASSERT_TRUE(kvo::platform::pmap::add_region("camera", camera->base, kW * kH * 3 / 2));
  ASSERT_EQ(capture_to("/capture/half.jpg"), CAPTURE_OK);
  int w = 0, h = 0;
  std::vector<uint8_t> luma = decode_luma(kvo::platform::path("/capture/half.jpg"), &w, &h);
  ASSERT_EQ(w, 960);
  ASSERT_EQ(h, 540);
  EXPECT_GE(psnr(luma, 480, 270, w, h), 30.0);
}

TEST_F(Capture, Results) {
  struct Case {
    const char* what;
    std::vector<capture::Fault> faults;
    const char* path;
    int expected;
  };
  const Case cases[] = {
      {"missing directory", {}, "/nowhere/x.jpg", CAPTURE_NO_FILE},
      {"encoder cannot be opened",
       {capture::Fault::kJpegOpen},
       "/capture/a.jpg",
       CAPTURE_NO_ENCODER},
      {"encode fails", {capture::Fault::kEncodeFail}, "/capture/b.jpg", CAPTURE_ENCODE},
      {"EXIF fails", {capture::Fault::kExifFail}, "/capture/c.jpg", CAPTURE_EXIF_OR_MAP},
      {"mapping fails", {capture::Fault::kMapFail}, "/capture/d.jpg", CAPTURE_EXIF_OR_MAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fault left over from the case before could otherwise decide this one's result.
    capture::clear_faults();
    for (capture::Fault f : c.faults) capture::inject_fault(f);
    EXPECT_EQ(capture_to(c.path), c.expected);
    if (c.expected != CAPTURE_OK) {
      EXPECT_FALSE(std::ifstream(kvo::platform::path(c.path)).good());
    }
  }
}

TEST_F(Capture, ScalerTimeOutKeepsThePreviousFile) {
  ASSERT_EQ(capture_to("/capture/keep.jpg"), CAPTURE_OK);
  std::vector<uint8_t> before = tv::read_binary(kvo::platform::path("/capture/keep.jpg"));
  capture::inject_fault(capture::Fault::kScalerTimeout);
  EXPECT_EQ(capture_to("/capture/keep.jpg", 1500), -1);  // no event
  EXPECT_EQ(tv::read_binary(kvo::platform::path("/capture/keep.jpg")), before);
  capture::inject_fault(capture::Fault::kScalerFail);
  EXPECT_EQ(capture_to("/capture/keep.jpg", 500), -1);
}

TEST_F(Capture, ARequestDuringACaptureIsRefused) {
  priv_->capture_running = true;  // a capture thread at work
  size_t scaler_requests = 0;
  // Counting the scaler requests shows that the refusal comes before any scaling work, not merely
  // that no event was sent.
  for (auto& r : capture::request_log()) scaler_requests += r.first == 0;
  EXPECT_EQ(capture_to("/capture/busy.jpg", 300), -1);
  size_t after = 0;
  for (auto& r : capture::request_log()) after += r.first == 0;
  EXPECT_EQ(after, scaler_requests);
  // Must be cleared before the next request, which has to be refused for its 313-character path
  // and not because a capture runs.
  priv_->capture_running = false;
  std::string long_path = "/capture/" + std::string(300, 'a') + ".jpg";
  EXPECT_EQ(capture_to(long_path.c_str(), 300), -1);
}

TEST_F(Capture, DestructorJoinsTheCaptureThread) {
  EXPECT_EQ(handle_->GetParameter(handle_, pvl_index(PVL_INDEX_VIDEO_CAPTURE),
                                  const_cast<char*>("/capture/j.jpg")),
            OMX_ErrorNone);
  // Called straight after the request, while the capture may still run. Its event must be in by
  // the time this returns, since the handle is freed next.
  omx_base_component_ComponentDeInit(handle_);
  free(handle_);
  handle_ = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(results_.size(), 1u);  // reported before the sink went away
}

}  // namespace
