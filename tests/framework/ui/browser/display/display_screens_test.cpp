// Display setting, display size and position, resolution and confirmation
// screens in the screen harness (under the rig's X server, private network).
#include "tests/framework/ui/browser/display/display_fixture.h"

namespace kvo::test {
namespace {

int32_t entry_focus() {
  auto e = kvo::ui::display_entries();
  return kvo_gui_menu_get_focus_index(e.data(), static_cast<uint32_t>(e.size()));
}

void focus_entry(int32_t i) {
  auto e = kvo::ui::display_entries();
  gdk_threads_enter();
  kvo::ui::menu_set_focus(e.data(), static_cast<uint32_t>(e.size()), i, 2, 3, false);
  gdk_threads_leave();
}

bool visible(GtkWidget* w) {
  gdk_threads_enter();
  const bool v = w && gtk_widget_get_visible(w);
  gdk_threads_leave();
  return v;
}

TEST_F(DisplayScreens, DisplaySettingFocusTablesByOutputMode) {
  // Per mode: {from, key, to}; the resolution row (4) is reached only in
  // modes 1 and 4, skipped in 0 (greyed) and 2 (hidden).
  struct Move {
    int32_t from, key, to;
  };
  const std::vector<Move> common = {
      {0, kLeft, 2}, {0, kRight, 1}, {1, kLeft, 0}, {1, kRight, 2}, {2, kLeft, 1}, {2, kRight, 0},
      {3, kLeft, 3}, {3, kRight, 3}, {5, kLeft, 6}, {5, kRight, 6}, {6, kLeft, 5}, {6, kRight, 5},
      {0, kUp, 5},   {1, kUp, 5},    {2, kUp, 5},   {0, kDown, 3},  {1, kDown, 3}, {2, kDown, 3},
      {3, kUp, 0},   {5, kDown, 0},  {6, kDown, 0}};
  const std::vector<Move> with = {
      {3, kDown, 4}, {4, kUp, 3}, {4, kDown, 5}, {5, kUp, 4}, {6, kUp, 4}};
  const std::vector<Move> without = {{3, kDown, 5}, {5, kUp, 3}, {6, kUp, 3}};
  DISPLAY_START(284, 280, 1);
  for (int32_t mode : {1, 2, 0}) {
    kvo::platform::display::Settings s = kvo::platform::display::load_settings();
    s.output_mode = mode;
    kvo::platform::display::save_settings(s);
    kvo_display_extend_device_get_dispoutput_mode_init();
    enter(284, 280);
    ASSERT_EQ(kvo::ui::display_output_mode(), mode);
    std::vector<Move> moves = common;
    for (const Move& m : mode == 1 ? with : without) moves.push_back(m);
    for (const Move& m : moves) {
      focus_entry(m.from);
      h_.key(m.key);
      EXPECT_EQ(entry_focus(), m.to)
          << "mode " << mode << " from " << m.from << " key " << std::hex << m.key;
      ASSERT_EQ(h_.screen(), 284);
    }
    auto e = kvo::ui::display_entries();
    if (mode == 1) {
      EXPECT_TRUE(visible(e[4].label));
    } else if (mode == 0) {
      EXPECT_TRUE(visible(e[4].label)) << "greyed, not hidden";
      EXPECT_EQ(label(e[4].label), text(79));
    } else {
      EXPECT_FALSE(visible(e[4].label)) << "mode 2: no resolution row";
      EXPECT_TRUE(visible(e[3].label));
    }
    h_.key(kEscape);
    ASSERT_EQ(h_.screen(), 280);
  }
}

TEST_F(DisplayScreens, DisplaySettingEntryTextAndFocusByPreviousScreen) {
  DISPLAY_START(284, 280, 1, 8);
  h_.turn();
  auto e = kvo::ui::display_entries();
  EXPECT_EQ(label(e[4].label), text(88)) << "stored index 8";
  EXPECT_EQ(entry_focus(), 0) << "the stored aspect (Full)";
  const struct { int32_t prev, focus; } rows[] = {{286, 4}, {287, 4}, {285, 3}, {280, 0}};
  for (const auto& r : rows) {
    h_.key(kEscape);
    enter(284, r.prev);
    EXPECT_EQ(entry_focus(), r.focus) << "from " << r.prev;
  }
  // Return on entries 3 and 4 opens 285 and 286; GO_PLAYER leaves to 265.
  focus_entry(3);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 285);
  enter(284, 285);
  focus_entry(4);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 286);
  kvo_gui_screen_set_current(280, 286);  // leave 286 unbuilt
  enter(284, 280);
  h_.post(0xD011);
  h_.turn();
  EXPECT_EQ(h_.screen(), 265);
}

TEST_F(DisplayScreens, DisplaySettingAspectCancelAndOk) {
  DISPLAY_START(284, 280, 1);
  h_.turn();
  const std::string before = file();
  // 4:3 with Return: sent at once, the radio follows; CANCEL sends Full again.
  focus_entry(2);
  h_.key(kReturn);
  EXPECT_EQ(kvo::ui::display_selected_aspect(), 2);
  auto e = kvo::ui::display_entries();
  focus_entry(6);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 280);
  auto sent = only(h_.commands(), 161);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].words.at(0), 1) << describe(sent[0]);
  EXPECT_EQ(sent[1].words.at(0), 2) << describe(sent[1]);
  EXPECT_EQ(file(), before) << "CANCEL leaves the file untouched";
  EXPECT_EQ(writes(), 0);
  // Escape behaves as CANCEL.
  enter(284, 280);
  focus_entry(1);
  h_.key(kReturn);
  h_.key(kEscape);
  sent = only(h_.commands(), 161);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].words.at(0), 2);
  EXPECT_EQ(file(), before);
  // OK after a change: the aspect stored (2 at offset 20), the file written twice.
  enter(284, 280);
  focus_entry(2);
  h_.key(kReturn);
  focus_entry(5);
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 280);
  EXPECT_EQ(word_at(file(), 20), 2);
  EXPECT_EQ(writes(), 2);
  // OK without a change: written once; the radio of the stored aspect is chosen.
  enter(284, 280);
  EXPECT_EQ(kvo::ui::display_selected_aspect(), 2);
  EXPECT_EQ(entry_focus(), 2);
  {
    // The stored aspect's radio shows the chosen picture, the others the plain one.
    GdkPixbuf* on = gdk_pixbuf_new_from_file(
        kvo::platform::path("/kvo_gtk/share/img/isdbt_radio_f.png").c_str(), nullptr);
    ASSERT_NE(on, nullptr);
    const size_t n = static_cast<size_t>(gdk_pixbuf_get_rowstride(on)) * gdk_pixbuf_get_height(on);
    auto same = [&](GtkWidget* image) {
      GdkPixbuf* p = gtk_image_get_pixbuf(GTK_IMAGE(image));
      return p && gdk_pixbuf_get_height(p) == gdk_pixbuf_get_height(on) &&
             gdk_pixbuf_get_rowstride(p) == gdk_pixbuf_get_rowstride(on) &&
             std::memcmp(gdk_pixbuf_get_pixels(p), gdk_pixbuf_get_pixels(on), n) == 0;
    };
    gdk_threads_enter();
    EXPECT_TRUE(same(e[2].image));
    EXPECT_FALSE(same(e[0].image));
    EXPECT_FALSE(same(e[1].image));
    gdk_threads_leave();
    g_object_unref(on);
  }
  h_.commands(0);
  focus_entry(5);
  h_.key(kReturn);
  EXPECT_EQ(writes(), 1);
  EXPECT_TRUE(only(h_.commands(), 161).empty()) << "nothing changed, nothing sent";
}

TEST_F(DisplayScreens, SizeScreenSteps) {
  DISPLAY_START(285, 284, 1);
  h_.turn();
  const std::string before = file();
  EXPECT_TRUE(resizes().empty()) << "opening changes nothing";
  // Size mode: Up enlarges.
  h_.key(kF2);
  h_.key(kUp);
  auto r = resizes();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<uint32_t>{3, 12, 0, 96, 54}));
  // Down shrinks, to 85 % and no further.
  for (int i = 0; i < 11; ++i) h_.key(kDown);
  EXPECT_EQ(kvo::ui::display_size_window().percent, 85);
  EXPECT_EQ(resizes().size(), 10u) << "the eleventh Down does nothing";
  const kvo::ui::DisplayWindow shown = kvo::ui::display_size_window();
  h_.key(kReturn);
  EXPECT_EQ(h_.screen(), 284);
  const std::string after = file();
  EXPECT_EQ(word_at(after, 604), 85);
  EXPECT_EQ(word_at(after, 608), shown.x);
  EXPECT_EQ(word_at(after, 612), shown.y);
  EXPECT_EQ(writes(), 1);
  // The next visit starts in Size mode: F2 gives Move, where Right and Down move by 4.
  enter(285, 284);
  EXPECT_EQ(kvo::ui::display_size_mode(), 1);
  h_.key(kF2);
  h_.key(kRight);
  h_.key(kDown);
  EXPECT_EQ(kvo::ui::display_size_window().x, shown.x + 4);
  EXPECT_EQ(kvo::ui::display_size_window().y, shown.y + 4);
  resizes();
  // F4 shows the defaults, Escape puts the stored values back; nothing written.
  h_.key(kF4);
  r = resizes();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (std::vector<uint32_t>{3, 24, 0, 117, 65}));
  h_.key(kEscape);
  EXPECT_EQ(h_.screen(), 284);
  r = resizes();
  ASSERT_EQ(r.size(), 1u);
  const kvo::ui::DisplayWindow stored = [&] {
    kvo::ui::DisplayWindow d;
    d.width = 1920;
    d.height = 1080;
    d.percent = 85;
    d.calc_margin();
    return d;
  }();
  EXPECT_EQ(r[0], (std::vector<uint32_t>{3, static_cast<uint32_t>(shown.x),
                                         static_cast<uint32_t>(shown.y),
                                         static_cast<uint32_t>(stored.h_reduction),
                                         static_cast<uint32_t>(stored.v_reduction)}));
  EXPECT_EQ(writes(), 0);
  EXPECT_EQ(file(), after);
  (void)before;
}

}  // namespace
}  // namespace kvo::test
