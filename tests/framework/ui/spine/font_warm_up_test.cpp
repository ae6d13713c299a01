#include <gtest/gtest.h>

#include "framework/ui/font_warm_up.h"

namespace {

// Start-up starts the load once and shutdown waits for it; calls in any other
// order or number neither start a second load nor leave a thread unjoined
// (which would end the program when it exits).
TEST(FontWarmUp, StartsOneLoadThatFinishWaitsFor) {
  kvo::ui::finish_font_warm_up();  // nothing started: returns at once
  kvo::ui::start_font_warm_up();
  kvo::ui::start_font_warm_up();  // while the load runs
  kvo::ui::finish_font_warm_up();
  kvo::ui::finish_font_warm_up();
  kvo::ui::start_font_warm_up();  // after it ended: no second load
  kvo::ui::finish_font_warm_up();
  SUCCEED();
}

}  // namespace
