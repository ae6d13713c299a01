// The emergency-warning title on the rig: vistrel beside kvo-fakesvc, whose
// control FIFO sends the service's emergency notifications (133 the tuner's
// flag, 142 the message) as a broadcast's emergency window would: the title
// is on the player's screen while, and only while, the flag is on.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "tests/framework/ui/browser/rig/rig_fixture.h"

namespace {

using namespace kvo::test::rig;
namespace xrig = kvo::test::xrig;

constexpr const char* kTitle = "isdbt_player_title_ewsbar_title.png";
// Inside the title's picture (600,110 200x50), below its text (195x40).
constexpr int kX = 700, kY = 155;

class EwsRig : public Rig {
 protected:
  void SetUp() override {
    fifo_ = kvo::test::root() + "/svc.control";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  // One control line to the fake service.
  void send(const std::string& line) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "the fake service reads its control FIFO";
    const std::string text = line + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  bool title_shown() {
    kvo::uiassets::Rgb c{};
    const auto title = kvo::uiassets::fill_colour(std::string("/kvo_gtk/share/img/") + kTitle);
    return xrig::pixel(kX, kY, &c) && xrig::same_colour(c, title);
  }
  std::string fifo_;
};

TEST_F(EwsRig, TheWarningTitleShowsOnlyWhileTheTunerFlagIsOn) {
  RIG_START(
      [] {
        write_service(27, 0x0400, 1, 1, "A1", 0x100);
        dbtest::flush(27);
      },
      {"--control", fifo_});
  // Ordinary play (the banner is up after the set): no title.
  EXPECT_FALSE(title_shown()) << "the title before any emergency";
  // The window opens: the tuner's flag, then the broadcast's message.
  send("notify 133 1");
  send("notify 142 1 1 1445 1445 1 1");
  EXPECT_TRUE(wait_colour(kX, kY, kTitle)) << "the title inside the window\n"
                                           << kvo::test::file_text(ui_log_);
  // ... and closes.
  send("notify 133 0");
  send("notify 142 0 0 0 0 0 0");
  EXPECT_TRUE(xrig::wait_until([&] { return !title_shown(); }, 5000ms, 100ms))
      << "the title after the window";
  EXPECT_NE(kvo::test::file_text(ui_log_).find("NotifyEWSTunerFlag ON"), std::string::npos);
  EXPECT_NE(kvo::test::file_text(ui_log_).find("NotifyEWSTunerFlag OFF"), std::string::npos);
}

}  // namespace
