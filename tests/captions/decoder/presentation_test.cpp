// Page queues, flash positions, the presentation pass and the caption clock.

#include "tests/captions/decoder/decoder_fixture.h"

using namespace dectest;

namespace {

TEST_F(Presentation, QueueOperations) {
  subtitle_page p{};
  EXPECT_EQ(subtitle_queue_get(0, &p), -2);
  EXPECT_EQ(subtitle_queue_get(2, &p), -1);
  put(0, 1, -1, 10);
  put(0, 2, -1, 20);
  subtitle_page first{3, -1, 5, nullptr, nullptr};
  subtitle_queue_put_first(0, &first);
  ASSERT_EQ(subtitle_queue_peek(0, &p), 0);
  EXPECT_EQ(p.plane, 3);
  EXPECT_EQ(subtitle_queue_count(0), 3);
  ASSERT_EQ(subtitle_queue_get(0, &p), 0);
  EXPECT_EQ(p.plane, 3);
  subtitle_queue_remove_all(0);
  EXPECT_EQ(subtitle_queue_count(0), 0);
  // Flash positions.
  EXPECT_EQ(subtitle_queue_pos_remove_all(1), -1);  // empty
  subtitle_queue_pos_put(1, 1, 2, 3, 4);
  subtitle_queue_pos_put(1, 5, 6, 7, 8);
  subtitle_flash_pos f{};
  EXPECT_EQ(subtitle_queue_pos_get(1, 1, &f), 0);
  EXPECT_EQ(f.x, 5);
  EXPECT_EQ(subtitle_queue_pos_get(1, 2, &f), -2);
  EXPECT_EQ(subtitle_queue_pos_take(1, &f), 0);
  EXPECT_EQ(f.x, 1);
  EXPECT_EQ(subtitle_queue_pos_count(1), 1);
  subtitle_queue_exit();
  EXPECT_EQ(subtitle_queue_get(0, &p), -1);
  subtitle_queue_init();
}

TEST_F(Presentation, DelayLimits) {
  g_stc_ms = 100000;
  struct Case {
    int64_t ahead, delay;
  } cases[] = {{59999, 59999}, {60000, 60000}, {60001, 0}, {0, 0}, {-5, -5}};
  for (const auto& c : cases)
    EXPECT_EQ(subtitle_system_get_delay(100000 + c.ahead), c.delay) << c.ahead;
}

TEST_F(Presentation, ClearTimeOut) {
  g_stc_ms = 50000;
  EXPECT_EQ(subtitle_system_check_timeout(50000 - 19999), 0);
  EXPECT_EQ(subtitle_system_check_timeout(50000 - 20000), 1);
  EXPECT_EQ(subtitle_system_check_timeout(0), 0);
}

TEST_F(Presentation, CaptionOverSuperimpose) {
  g_stc_ms = 1000;
  const int cap = plane(), sup = plane();
  put(0, cap, -1, 1000);
  put(1, sup, -1, 0);  // superimpose without a time takes the clock's
  EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_EQ(shows(), (std::vector<uint32_t>{subtitle_memory_get_paddr(cap)}));
  // Clearing the caption shows the superimpose page that waited.
  subtitle_display_set_cls(0, 1);
  EXPECT_EQ(subtitle_display_run_once(), 0);  // both queues empty: the clear check only
  ASSERT_EQ(shows().size(), 2u);
  EXPECT_EQ(shows()[1], subtitle_memory_get_paddr(sup));
  EXPECT_EQ(subtitle_display_get_cls(0), 0);
}

TEST_F(Presentation, ClearBothZeroesThePlanes) {
  g_stc_ms = 1000;
  const int cap = plane();
  subtitle_memory_get_vaddr(cap)[5] = 0xFFFF;
  put(0, cap, -1, 1000);
  subtitle_display_run_once();
  subtitle_display_set_cls(-1, 1);
  subtitle_display_run_once();
  EXPECT_EQ(subtitle_memory_get_vaddr(cap)[5], 0);
  EXPECT_EQ(subtitle_display_get_cls(1), 0);
  EXPECT_EQ(shows().size(), 2u);
  subtitle_display_set_cls(5, 1);  // refused
  EXPECT_EQ(subtitle_display_get_cls(5), 0);
}

TEST_F(Presentation, BlinkingEvery500Ms) {
  g_stc_ms = 1000;
  const int a = plane(), f = plane();
  put(0, a, f, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  // Re-queued with the planes swapped, 500 ms on.
  subtitle_page p{};
  ASSERT_EQ(subtitle_queue_peek(0, &p), 0);
  EXPECT_EQ(p.plane, f);
  EXPECT_EQ(p.flash_plane, a);
  EXPECT_EQ(p.pts, 1500);
  g_stc_ms = 1500;
  EXPECT_EQ(subtitle_display_run_once(), 1);
  ASSERT_EQ(subtitle_queue_peek(0, &p), 0);
  EXPECT_EQ(p.plane, a);
  EXPECT_EQ(p.pts, 2000);
  EXPECT_EQ(subtitle_memory_get_used_count("test", 0), 2);  // a blink keeps both planes
  // A page due within 500 ms of the blink replaces it.
  subtitle_queue_remove_all(0);
  subtitle_page shown{a, f, 2000, nullptr, nullptr};
  const int next = plane();
  put(0, next, -1, 2400);
  subtitle_display_check_flash_condition(0, &shown, 2000);
  EXPECT_EQ(subtitle_queue_count(0), 1);
  // One due later lets the blink go first, at the shown page's time + 500.
  subtitle_queue_remove_all(0);
  put(0, next, -1, 2600);
  subtitle_display_check_flash_condition(0, &shown, 2000);
  ASSERT_EQ(subtitle_queue_peek(0, &p), 0);
  EXPECT_EQ(p.plane, f);
  EXPECT_EQ(p.pts, 2500);
}

// Removing a type's page: the page on screen is blanked at once, its queued
// pages (and their planes) go; the other type's page is shown again.
TEST_F(Presentation, RemovalBlanksTheShownPageAndDropsTheQueued) {
  g_stc_ms = 1000;
  const int sup = inked_plane(), cap = inked_plane(), later = inked_plane();
  put(1, sup, -1, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  put(0, cap, -1, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_GT(ink_on_screen(), 0);
  put(0, later, -1, 5000);
  subtitle_display_remove_page(0);
  EXPECT_EQ(subtitle_display_run_once(), 0);
  EXPECT_EQ(queued(0), 0);
  EXPECT_EQ(subtitle_memory_get_vaddr(cap)[0], 0);
  ASSERT_EQ(shows().size(), 3u);
  EXPECT_EQ(shows().back(), subtitle_memory_get_paddr(sup));  // the superimpose page again
  // The queued page's plane went back; the two shown pages keep theirs.
  EXPECT_EQ(subtitle_memory_get_used_count("test", 0), 2);
  // Both types: nothing is left on screen.
  subtitle_display_remove_page(-1);
  EXPECT_EQ(subtitle_display_run_once(), 0);
  EXPECT_EQ(ink_on_screen(), 0);
  subtitle_display_remove_page(2);  // refused
}

// A blinking page re-queues its own planes: removing it gives nothing back
// twice and blanks both phases.
TEST_F(Presentation, RemovalOfABlinkingPage) {
  g_stc_ms = 1000;
  const int a = inked_plane(), f = inked_plane();
  put(0, a, f, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  ASSERT_EQ(queued(0), 1);  // the next phase
  subtitle_display_remove_page(0);
  EXPECT_EQ(subtitle_display_run_once(), 0);
  EXPECT_EQ(queued(0), 0);
  EXPECT_EQ(subtitle_memory_get_used_count("test", 0), 2);
  EXPECT_EQ(subtitle_memory_get_vaddr(a)[0], 0);
  EXPECT_EQ(subtitle_memory_get_vaddr(f)[0], 0);
  EXPECT_EQ(ink_on_screen(), 0);
}

// No language for a type, or the display off: its pages are not shown, also
// those decoded before the change and still on their way; what was on screen
// goes with the change.
TEST_F(Presentation, PagesOfATypeSwitchedOffAreNotShown) {
  struct Case {
    const char* what;
    void (*off)();
    void (*on)();
  } cases[] = {
      {"no caption language", [] { subtitle_demux_select_subtitle_lang(0); },
       [] { subtitle_demux_select_subtitle_lang(1); }},
      {"display off",
       [] {
         subtitle_display_enable(0);
         subtitle_display_remove_page(-1);
       },
       [] { subtitle_display_enable(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_stc_ms = 1000;
    put(0, inked_plane(), -1, 1000);
    EXPECT_EQ(subtitle_display_run_once(), 1);
    EXPECT_GT(ink_on_screen(), 0);
    const size_t before = shows().size();
    c.off();
    EXPECT_EQ(subtitle_display_run_once(), 0);
    EXPECT_EQ(ink_on_screen(), 0);
    const int used = subtitle_memory_get_used_count("test", 0);
    put(0, inked_plane(), -1, 1000);  // decoded before the change
    EXPECT_EQ(subtitle_display_run_once(), 1);
    EXPECT_EQ(ink_on_screen(), 0);
    EXPECT_EQ(subtitle_memory_get_used_count("test", 0), used);
    EXPECT_LE(shows().size(), before + 1);
    c.on();
    put(0, inked_plane(), -1, 1000);
    EXPECT_EQ(subtitle_display_run_once(), 1);
    EXPECT_GT(ink_on_screen(), 0);
  }
}

// Choosing the language already selected removes nothing.
TEST_F(Presentation, SameLanguageAgainKeepsThePage) {
  g_stc_ms = 1000;
  put(0, inked_plane(), -1, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  subtitle_demux_select_subtitle_lang(CCPARS_Get_LangIndex(0));
  EXPECT_EQ(subtitle_display_run_once(), 0);
  EXPECT_GT(ink_on_screen(), 0);
}

// The end of the caption output (a channel change, a stop) takes its page
// off the screen: the display still points at the last plane shown.
TEST_F(Presentation, StopBlanksThePageShown) {
  g_stc_ms = 1000;
  put(0, inked_plane(), -1, 1000);
  EXPECT_EQ(subtitle_display_run_once(), 1);
  EXPECT_GT(ink_on_screen(), 0);
  subtitle_display_stop_thread();
  EXPECT_EQ(ink_on_screen(), 0);
}

}  // namespace
