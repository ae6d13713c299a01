// The player's banner and what follows it, on screen: the harness draws into
// the rig's X server, kvo-xshot takes the screen and kvo-imgcheck checks each
// box against the picture it must show (the generated pictures are a solid
// colour with a 1-pixel border; the logo is compared pixel by pixel with the
// picture it was stored from).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_player.h"
#include "framework/ui/browser/player_internal.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_popup.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "si/db/logo_palette.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"
#include "tests/support/ui/screen_harness.h"
#include "tools/kvo-uiassets/asset_colour.h"

namespace {

namespace pl = kvo::ui::player;
const std::string kBin = KVO_BINARY_DIR;

std::string hex(kvo::uiassets::Rgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}
std::string fill(const char* picture) {
  return hex(kvo::uiassets::fill_colour(std::string("/kvo_gtk/share/img/") + picture));
}

// The inside of a picture's box (its border left out) in its fill colour.
std::string inside(int x, int y, int w, int h, const char* picture) {
  std::ostringstream s;
  s << "rect " << x + 1 << " " << y + 1 << " " << w - 2 << " " << h - 2 << " " << fill(picture)
    << " 2\n";
  return s.str();
}

// The logo's source picture: 72x36 true colour, a gradient with texture.
std::vector<uint8_t> logo_rgb() {
  std::vector<uint8_t> rgb(72 * 36 * 3);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 72; ++x) {
      uint8_t* p = &rgb[static_cast<size_t>(y * 72 + x) * 3];
      p[0] = static_cast<uint8_t>(x * 3);
      p[1] = static_cast<uint8_t>(y * 7);
      p[2] = ((x / 6 + y / 6) % 2) ? 220 : 30;
    }
  return rgb;
}

// 011 (remote 3 in this fixture) on channel 27 with its logo (type 3, the
// 72x36 logo the readers serve), in the AUTO database.
void write_fixture() {
  dbtest::install_hooks();
  ISDBT_TSPARSE_SetTextCountry(0);
  ASSERT_EQ(OpenDB_Table(), 0);
  SetDB_ChannelDBIndex(1);
  SetDB_Basic_Handle();
  ISDBT_SI_STATE s = dbtest::si(27, 0x0400, 1, "Banner One");
  s.remote_control_key_id = 3;
  dbtest::add_service(s);
  ISDBT_DESC_LOGO desc{2, 1, 7, 1, 0x0400};
  ISDBT_TSPARSE_SetDescInfo(kDescLogoTransmission, &desc);
  s.logo_id = 7;
  UpdateDB_Service_LogoID(0x0400, 27, 0, &s);
  dbtest::flush(27);
  const std::vector<uint8_t> png = dbtest::make_png(72, 36, logo_rgb());
  ISDBT_LOGO_INFO l{0x0400, 0, 0, 0x7FE0, 3, 7, 1, static_cast<uint16_t>(png.size()), png.data()};
  ASSERT_EQ(UpdateDB_Logo_Info(&l, 1), 1);
  CloseDB_Table();
  ISDBT_DB_SetHooks(nullptr);
}

// The logo as the readers decode it (RGBA), as a PNG file of its own for
// kvo-imgcheck's region check.
void write_logo_reference(const std::string& path) {
  int32_t w = 0, h = 0;
  const uint8_t* px = kvo_isdbt_logodb_get_img(&w, &h, 27);
  ASSERT_NE(px, nullptr) << "the fixture's logo does not decode";
  ASSERT_EQ(w, 72);
  ASSERT_EQ(h, 36);
  std::vector<uint8_t> rgba(px, px + 72 * 36 * 4);
  for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << "an opaque logo";
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 72, 36, 72 * 4,
                                           nullptr, nullptr);
  ASSERT_NE(pb, nullptr);
  ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pb);
}

class BannerShot : public ::testing::Test {
 protected:
  // The channel database the banner reads, and which of the two it is.
  virtual void write_air() { write_fixture(); }
  virtual int32_t db_index() const { return 1; }
  virtual int32_t channel() const { return 27; }

  void SetUp() override {
    write_air();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!h_.start(258, 265)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_ISDBT_Setting_SetLanguage(0);
    KVO_ISDBT_Setting_SetChDBIndex(db_index());  // AUTO: the car icon
    KVO_ISDBT_Setting_SetSegMode(0);
    KVO_ISDBT_Setting_SetVolume(55);
    KVO_ISDBT_Setting_SetMute(0);
    KVO_UI_ISDBT_Set_ChannelDBIndex(db_index());
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Update_ChannelCount(db_index());
    ASSERT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), 1);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(0, 0, 0);
    KVO_UI_ISDBT_Set_ThreeDigitNo(11);
    KVO_UI_ISDBT_Set_State(2);
    int32_t signal[3] = {1, 4, 1};
    kvo_ipc_ui_dispatch(125, signal, 3, sizeof signal);
    int32_t info[4] = {1, 3, 0, 2};  // captions, HD, aspect, stereo
    kvo_ipc_ui_dispatch(139, info, 3, sizeof info);
    h_.commands(100);
    reference_ = kvo::test::root() + "/logo.png";
    if (channel() == 27) write_logo_reference(reference_);
  }

  // The no-signal and no-channel notices and the bad-report count last as long
  // as the program, and the banner's pictures outlive the module's record: a
  // case closes its notice and destroys the window, or the next case would
  // start with a notice up and draw into this case's widgets.
  void TearDown() override {
    if (pl::g_nosignal_state == 2 || pl::g_nochannel_state == 2) kvo_gui_popup_close();
    pl::g_nosignal_state = pl::g_nochannel_state = 0;
    pl::g_bad_signal_count = 0;
    if (pl::allocated()) kvo_gui_vidirizoz_player_destroy_window();
    h_.stop();
  }

  // The banner built and filled as a full refresh that reads the channel
  // values back (as Return does when no banner is up).
  void show_banner() {
    kvo_gui_screen_set_current(258, 265);
    h_.turn();
    h_.commands(100);
    pl::banner_refresh(false, true);
    h_.run_for(300);
  }

  // Takes the screen and checks it; the failures as kvo-imgcheck printed them.
  // The main loop draws on its own thread: the screen is taken again until it
  // passes or a few seconds went by.
  std::string check(const std::string& expect, const std::string& name) {
    const std::string shot = kvo::test::root() + "/" + name + ".png";
    const std::string file = kvo::test::root() + "/" + name + ".expect";
    std::ofstream(file) << expect;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::string failures;
    do {
      h_.run_for(150);
      gdk_threads_enter();
      gdk_window_process_all_updates();
      gdk_flush();
      gdk_threads_leave();
      int status = -1;
      kvo::test::run_command(kBin + "/tools/kvo-xshot " + shot, &status);
      if (status != 0) return "kvo-xshot failed";
      failures = kvo::test::run_command(kBin + "/tools/kvo-imgcheck " + shot + " " + file + " 2>&1",
                                        &status);
      if (status == 0) return "";
    } while (std::chrono::steady_clock::now() < end);
    return failures + " (screenshot " + shot + ")";
  }

  kvo::test::ScreenHarness h_;
  std::string reference_;
};

// Each box of the banner shows its picture: title bar, logo, remote number,
// texts, car icon, segment icon, signal level 4, caption, HD and stereo
// icons, volume icon and value.
TEST_F(BannerShot, EachBoxShowsItsPicture) {
  show_banner();
  ASSERT_NE(pl::rec().banner, nullptr);
  const std::string bar = fill("isdbt_player_titlebar.png");
  std::string e;
  e += "rect 1 47 798 7 " + bar + " 2\n";  // title bar between the rows
  e += "rect 1 96 798 3 " + bar + " 2\n";
  e += "region 5 5 72 36 " + reference_ + " 0\n";         // logo: the stored picture's pixels
  e += inside(82, 5, 40, 40, "isdbt_number_03.png");      // remote 3
  e += "ink 122 5 80 40 " + bar + " 30\n";                // "011"
  e += "ink 202 5 318 40 " + bar + " 30\n";               // the name
  e += inside(520, 5, 40, 40, "isdbt_car.png");           // AUTO
  e += inside(560, 5, 40, 40, "isdbt_auto_fullseg.png");  // segment mode AUTO, full-seg list
  e += inside(540, 55, 40, 40, "isdbt_caption_on.png");
  e += inside(580, 55, 40, 40, "isdbt_video_hd.png");
  e += inside(620, 55, 40, 40, "isdbt_audio_s.png");
  e += "rect 661 56 38 38 " + fill("isdbt_player_volume_on.png") +
       " 2\n";  // under the value's left part: see below
  e += inside(750, 55, 44, 36, "isdbt_signal_4.png");
  e += "noink 5 55 495 40 " + bar + " 2\n";  // no programme yet
  EXPECT_EQ(check(e, "banner"), "");
}

// The volume value: centred in its 50-pixel label at 55, left-aligned at 100.
// Its label starts at x 700, inside the volume icon's last ten columns.
TEST_F(BannerShot, VolumeValueAlignment) {
  show_banner();
  const std::string bar = fill("isdbt_player_titlebar.png");
  // 55: the glyphs keep off both ends of the label.
  EXPECT_EQ(check("noink 701 56 8 38 " + fill("isdbt_player_volume_on.png") +
                      " 2\n"
                      "noink 742 56 8 38 " +
                      bar +
                      " 2\n"
                      "ink 710 56 30 38 " +
                      bar + " 20\n",
                  "volume55"),
            "");
  // 100: the glyphs start at the label's left edge, so they end well before
  // its right edge (centred, the last "0" would reach x 743). The volume icon,
  // created after the label, covers the label's first ten columns and with
  // them the "1" (the generated pictures are opaque).
  kvo_gui_vidirizoz_player_destroy_window();
  kvo_gui_set_key_block(0);
  kvo_gui_vidirizoz_player_init();
  KVO_ISDBT_Setting_SetVolume(100);
  show_banner();
  EXPECT_EQ(check("noink 738 56 12 38 " + bar +
                      " 2\n"
                      "ink 710 56 27 38 " +
                      bar + " 20\n",
                  "volume100"),
            "");
}

// After the banner's time-out: the mini bar alone with display 0; nothing but
// black with display 1.
TEST_F(BannerShot, AfterTheTimeOut) {
  show_banner();
  KVO_ISDBT_Setting_SetField3C(0);
  pl::banner_timeout_action();
  ASSERT_NE(pl::rec().minibar, nullptr);
  const std::string mini = fill("isdbt_player_title_minibar.png");
  std::string e;
  e += "rect 0 0 600 480 #000000 0\n";
  e += "rect 0 100 800 380 #000000 0\n";
  e += "rect 601 47 198 7 " + mini + " 2\n";
  e += inside(600, 5, 40, 40, "isdbt_number_03.png");
  e += inside(640, 5, 40, 40, "isdbt_car.png");
  e += inside(680, 5, 40, 40, "isdbt_auto_fullseg.png");
  e += "region 603 55 72 36 " + reference_ + " 0\n";
  e += inside(753, 55, 44, 36, "isdbt_signal_4.png");
  e += "ink 675 55 78 40 " + mini + " 30\n";  // "011"
  EXPECT_EQ(check(e, "minibar"), "");
  // Display 1: the next banner times out to an empty container.
  kvo_gui_vidirizoz_player_destroy_window();
  kvo_gui_set_key_block(0);
  kvo_gui_vidirizoz_player_init();
  KVO_ISDBT_Setting_SetField3C(1);
  show_banner();
  ASSERT_NE(pl::rec().banner, nullptr);
  pl::banner_timeout_action();
  ASSERT_EQ(pl::rec().minibar, nullptr);
  EXPECT_EQ(check("rect 0 0 800 480 #000000 0\n", "plain"), "");
}

// A signal level outside 0 to 5 keeps the last picture.
TEST_F(BannerShot, SignalLevelSevenKeepsTheLastPicture) {
  show_banner();
  int32_t signal[3] = {1, 7, 1};
  kvo_ipc_ui_dispatch(125, signal, 3, sizeof signal);
  pl::draw_signal_icon();
  EXPECT_EQ(check(inside(750, 55, 44, 36, "isdbt_signal_4.png"), "signal7"), "");
  int32_t two[3] = {1, 2, 1};
  kvo_ipc_ui_dispatch(125, two, 3, sizeof two);
  pl::draw_signal_icon();
  EXPECT_EQ(check(inside(750, 55, 44, 36, "isdbt_signal_2.png"), "signal2"), "");
}

// Twenty bad signal reports show nothing; the 21st shows the no-signal pop-up,
// its picture at (134, 109) with its text below the middle.
TEST_F(BannerShot, NoSignalPopUpAtTheTwentyFirstBadReport) {
  kvo_gui_service_link_init();  // notifications post their GUI events, as in the program
  kvo_gui_screen_set_current(258, 265);
  h_.turn();
  h_.post(KVO_GUI_EVENT_PVL_SERVICEALIVE);
  h_.turn();
  ASSERT_EQ(kvo_gui_vidirizoz_player_get_substate(), 3);
  pl::banner_timeout_action();  // the mini bar only: nothing under the pop-up's box
  const std::string popup = fill("isdbt_popup_no_signal.png");
  int32_t bad[3] = {0, 0, 0};
  for (int i = 1; i <= 20; ++i) {
    kvo_ipc_ui_dispatch(125, bad, 3, sizeof bad);
    h_.turn();
  }
  EXPECT_EQ(pl::g_nosignal_state, 0);
  EXPECT_EQ(check("rect 0 110 600 370 #000000 0\n", "signal20"), "")
      << "nothing after 20 bad reports";
  kvo_ipc_ui_dispatch(125, bad, 3, sizeof bad);
  h_.turn();
  EXPECT_EQ(pl::g_nosignal_state, 2);
  std::string e;
  e += "rect 135 110 530 188 " + popup + " 2\n";  // the picture above its text
  e += "rect 135 342 530 28 " + popup + " 2\n";   // and below it
  e += "ink 140 300 520 40 " + popup + " 40\n";   // "NO  or WEAK SIGNAL"
  e += "rect 0 110 133 189 #000000 0\n";          // black beside it, above the text's row
  e += "rect 667 110 133 189 #000000 0\n";
  EXPECT_EQ(check(e, "nosignal"), "");
}

// A broadcast written by kvo-broadcast (a type 5 logo in its CDT, the one-seg
// service naming none) and received into the HOME database by kvo-si-db: the
// banner shows the logo, pixel for pixel the broadcast's PNG (its palette
// indexes through the common colour table, 4 bits a component on the way).
class WrittenAirBanner : public BannerShot {
 protected:
  void write_air() override {
    const std::string root = kvo::test::root();
    std::ofstream(root + "/air.toml")
        << "country = \"japan\"\nchannel = \"27\"\ntransport_stream_id = 0x7FE1\n"
           "network_id = 0x7FE1\nts_name = \"Logo\"\nremote_control_key_id = 1\n"
           "start_time = 2026-12-14T20:00:00+09:00\nduration = 2\nts_rate = 4_000_000\n"
           "[logo]\nid = 1\nversion = 1\ntype = 5\ntext = \"KVO\"\ncolors = [4, 7]\n"
           "[[services]]\nid = 0x5C08\nkind = \"fullseg\"\nname = \"Logo One\"\n"
           "video = { codec = \"mpeg2\", width = 720, height = 480, fps = 29.97, "
           "bitrate = \"1M\", source = \"testsrc\" }\n"
           "audio = { codec = \"aac\", channels = 2, bitrate = \"64k\", frequency = 440 }\n"
           "[[services]]\nid = 0x5D88\nkind = \"oneseg\"\nname = \"Logo 1seg\"\n"
           "audio = { codec = \"aac\", channels = 1, bitrate = \"48k\", frequency = 440 }\n";
    int status = -1;
    const std::string built = kvo::test::run_command(
        kBin + "/tools/kvo-broadcast " + root + "/air.toml " + root + "/air.ts 2>&1", &status);
    if (status != 0) GTEST_SKIP() << "the broadcast could not be built: " << built;
    const std::string received =
        kvo::test::run_command(kBin + "/tools/kvo-si-db --root " + root +
                                   " --mode play --db home --channel 26 " + root + "/air.ts 2>&1",
                               &status);
    ASSERT_EQ(status, 0) << received;
    // The broadcast's PNG as kvo-broadcast writes it into the CDT.
    const std::string png_file = root + "/broadcast-logo.png";
    const std::string wrote = kvo::test::run_command(
        "python3 -c 'import sys; sys.path.insert(0, \"" KVO_SOURCE_DIR
        "/tools/kvo-broadcast\"); "
        "from kvobroadcast import png; open(sys.argv[1], \"wb\").write(png.logo(\"KVO\", [4, 7], 64, 36))' " +
            png_file + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << wrote;
    std::ifstream in(png_file, std::ios::binary);
    const std::vector<uint8_t> cdt_png((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    ASSERT_FALSE(cdt_png.empty());
    // A CDT logo carries no palette: the common colour table's is put in,
    // and GDK's own decoder reads the result.
    const std::vector<uint8_t> with_palette =
        kvo::si::db::logo_with_palette(cdt_png.data(), cdt_png.size());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, with_palette.data(), with_palette.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(decoded), 64);
    ASSERT_EQ(gdk_pixbuf_get_height(decoded), 36);
    broadcast_png_ = root + "/broadcast-logo-rgb.png";
    ASSERT_TRUE(gdk_pixbuf_save(decoded, broadcast_png_.c_str(), "png", nullptr, nullptr));
    g_object_unref(loader);
  }
  int32_t db_index() const override { return 0; }
  int32_t channel() const override { return 26; }

  std::string broadcast_png_;
};

TEST_F(WrittenAirBanner, LogoOnTheBannerIsTheBroadcastsPng) {
  int32_t network = 0, download = 0, logo = 0;
  ASSERT_EQ(kvo_isdbt_db_get_logoinfo(&network, &download, &logo, 26), 0)
      << "no services row names the logo";
  EXPECT_EQ(logo, 1);
  show_banner();
  ASSERT_NE(pl::rec().banner, nullptr);
  // 64 x 36 in the 72 x 36 box at (5, 5), centred.
  EXPECT_EQ(check("region 9 5 64 36 " + broadcast_png_ + " 17\n", "written-air"), "");
}

}  // namespace
