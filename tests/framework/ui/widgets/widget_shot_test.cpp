// kvo-uiwidgets builds tables as a screen does; the picture it writes shows the
// palette and the generated pictures at their places, and glyphs in labels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"
#include "tools/kvo-uiassets/asset_colour.h"

namespace {

using kvo::uiassets::fill_colour;

const std::string kTools = KVO_BINARY_DIR "/tools/";

// Runs a program and waits for it. The result is its exit code, 127 if it could not be executed,
// or -1 if it did not exit normally, for example after a signal. args is taken by value because
// execv wants writable char pointers, and the strings must outlive the call.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns the loaded picture and releases it when the test ends. The pixel readers need pb to be set
// and do no bounds check, so coordinates must stay within the 800 by 480 that shoot() verifies.
struct Shot {
  GdkPixbuf* pb = nullptr;
  ~Shot() {
    if (pb) g_object_unref(pb);
  }
  // Rows may be padded and a pixel may have three or four bytes, so both steps come from the
  // pixbuf instead of being assumed.
  const uint8_t* at(int x, int y) const {
    return gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
           x * gdk_pixbuf_get_n_channels(pb);
  }
  bool colour(int x, int y, int r, int g, int b, int tol = 2) const {
    const uint8_t* p = at(x, y);
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
  }
  // Pixels inside a box that are not the box's background colour.
  int ink(int x0, int y0, int w, int h, int r, int g, int b) const {
    // The tolerance of 24 keeps faint anti-aliased edges out of the count: on a background of 200
    // a channel value of 180 still counts as background, while 170 counts as ink.
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) n += colour(x, y, r, g, b, 24) ? 0 : 1;
    return n;
  }
};

class WidgetShot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no tool is started without a
    // display.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under kvo-ui-run)";
    // The pictures must exist in the test root before a spec names them. The tests later compare
    // pixels with fill_colour() of the same path.
    ASSERT_EQ(run({kTools + "kvo-uiassets", "--flat", kvo::test::root(),
                   KVO_SOURCE_DIR "/framework/ui/ui-pictures.manifest"}),
              0);
  }
  // Writes the spec, lets the tool render it to a PNG and loads that PNG into the caller's Shot.
  // Both files are reused, so a later call overwrites the earlier picture on disk.
  void shoot(const std::string& spec, Shot* shot) {
    const std::string spec_file = kvo::test::root() + "/spec.txt",
                      out = kvo::test::root() + "/shot.png";
    // The temporary stream closes at the end of this statement, so the spec is complete on disk
    // before the tool reads it.
    std::ofstream(spec_file) << spec;
    ASSERT_EQ(run({kTools + "kvo-uiwidgets", "--root", kvo::test::root(), spec_file, out}), 0);
    shot->pb = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
    ASSERT_NE(shot->pb, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(shot->pb), 800);
    ASSERT_EQ(gdk_pixbuf_get_height(shot->pb), 480);
  }
};

const char* const kButtonN = "/kvo_gtk/share/img/isdbt_menu_button_n.png";
const char* const kButtonF = "/kvo_gtk/share/img/isdbt_menu_button_f.png";

TEST_F(WidgetShot, PaletteAndPicturesAtTheirPlaces) {
  Shot s;
  // The first menu line puts its label at (300, 100) and its 200 by 60 picture at (50, 100), so
  // (150, 130) below is the picture's centre. The number before the picture paths is the focus
  // flag: 1 on the first item, 0 on the second.
  shoot(std::string("lang 0\n") + "menu 16 300 100 0 0 200 40 50 100 0 0 200 60 20 1 " + kButtonN +
            " " + kButtonF + "\n" + "menu 18 300 200 0 0 200 40 50 200 0 0 200 60 20 0 " +
            kButtonN + " " + kButtonF + "\n" +
            "text 26 300 350 0 0 150 50 30 0\n"
            "style 3 0\n",
        &s);
  const auto n = fill_colour(kButtonN), f = fill_colour(kButtonF);
  EXPECT_TRUE(s.colour(150, 130, f.r, f.g, f.b)) << "focused item shows its focus picture";
  EXPECT_TRUE(s.colour(150, 230, n.r, n.g, n.b)) << "other item shows its normal picture";
  // Sampled two pixels inside the box corner, where the box colour is expected instead of a glyph.
  EXPECT_TRUE(s.colour(302, 102, 51, 204, 194)) << "focused label box: palette 2";
  EXPECT_TRUE(s.colour(302, 202, 200, 200, 194)) << "label box: palette 3";
  EXPECT_TRUE(s.colour(302, 352, 200, 200, 194)) << "text box: palette 3";
  EXPECT_TRUE(s.colour(700, 50, 0, 0, 0)) << "window background: palette 1";
  EXPECT_GT(s.ink(300, 350, 150, 50, 200, 200, 194), 30) << "\"OK\" drawn in its box";
}

TEST_F(WidgetShot, FocusMoveRepaints) {
  Shot s;
  // Starts with the first item focused and moves the focus once after styling, so both the
  // pictures and the label colours must swap between the items.
  shoot(std::string("menu 16 300 100 0 0 200 40 50 100 0 0 200 60 20 1 ") + kButtonN + " " +
            kButtonF + "\n" + "menu 18 300 200 0 0 200 40 50 200 0 0 200 60 20 0 " + kButtonN +
            " " + kButtonF + "\n" + "style 7 0\nfocus next\n",
        &s);
  const auto n = fill_colour(kButtonN), f = fill_colour(kButtonF);
  EXPECT_TRUE(s.colour(150, 130, n.r, n.g, n.b));
  EXPECT_TRUE(s.colour(150, 230, f.r, f.g, f.b));
  EXPECT_TRUE(s.colour(302, 102, 100, 100, 100)) << "kind 7 unfocused: palette 8";
  EXPECT_TRUE(s.colour(302, 202, 51, 204, 194)) << "kind 7 focused: palette 2";
}

TEST_F(WidgetShot, JapaneseLabelHasGlyphs) {
  for (int lang : {0, 1}) {
    Shot s;
    // The same row and box are drawn in both languages, so a font without the Japanese glyphs
    // would show up as a difference between the two rounds.
    shoot("lang " + std::to_string(lang) + "\ntext 26 100 100 0 0 200 60 32 0\nstyle 3 0\n", &s);
    EXPECT_TRUE(s.colour(101, 101, 200, 200, 194));
    EXPECT_GT(s.ink(100, 100, 200, 60, 200, 200, 194), 60) << "language " << lang;
    // The box starts at (100, 100), so the top left corner must stay black; ink there would mean
    // that text or a box was drawn in the wrong place.
    EXPECT_EQ(s.ink(0, 0, 90, 90, 0, 0, 0), 0);
  }
}

TEST_F(WidgetShot, RawPictureAndBadSpec) {
  Shot s;
  // The 72 by 36 picture placed at (10, 10) covers the point (40, 25) sampled below.
  shoot("image 10 10 0 0 72 36 0 /kvo_gtk/share/img/isdbt_logo_blank.raw - raw\n", &s);
  const auto c = fill_colour("/kvo_gtk/share/img/isdbt_logo_blank.raw");
  EXPECT_TRUE(s.colour(40, 25, c.r, c.g, c.b));
  const std::string spec_file = kvo::test::root() + "/bad.txt";
  // A text line carries nine numbers in the other specs and three here. The expected exit code 1
  // differs from the 127 of a failed start and the -1 of a crash, so it shows that the tool itself
  // refused the spec.
  std::ofstream(spec_file) << "text 26 1 2\n";
  EXPECT_EQ(run({kTools + "kvo-uiwidgets", "--root", kvo::test::root(), spec_file,
                 kvo::test::root() + "/x.png"}),
            1);
}

// Uses no fixture: printing a row needs neither a display nor the generated pictures.
TEST(WidgetTool, PrintsTextRows) {
  const std::string out = kvo::test::root() + "/t.txt";
  // Forks here instead of calling run(), which offers no way to redirect the child's output.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Redirected in the child alone, so the test's own output is untouched; the open descriptor
    // carries over into the executed tool.
    std::freopen(out.c_str(), "w", stdout);
    ::execl((kTools + "kvo-uiwidgets").c_str(), "kvo-uiwidgets", "--text", "1", "26", nullptr);
    ::_exit(127);
  }
  // The output file may be read only after the child has ended.
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "決定");
}

}  // namespace
