// Composite standard changes: the device sequences, with their 1 s waits.
#include "tests/avout/output/output_fixture.h"

namespace {

class CompositeChange : public kvo::test::OutputTest {};

TEST_F(CompositeChange, SelectionCodesSwitchTheStandardWithTheirSequences) {
  struct Case {
    // The selection code is not the number of the standard it selects: code 0 gives standard 3,
    // code 1 gives 2, and codes 7 and 2 both give 0.
    int output_mode, code, standard;
    // In mode 2 two composite requests stand between fb0 request 33 with 0 and the same request
    // with 1; mode 4 uses fb0 request 1030 with 0, then 1. The comparison is exact, so order and
    // repeats count.
    std::vector<std::string> sequence;
  } cases[] = {
      {2, 0, 3, {"fb0 33 {0}", "composite 30", "composite 10", "fb0 33 {1}"}},
      {2, 1, 2, {"fb0 33 {0}", "composite 30", "composite 10", "fb0 33 {1}"}},
      {2, 7, 0, {"fb0 33 {0}", "composite 30", "composite 10", "fb0 33 {1}"}},
      {4, 2, 0, {"fb0 1030 {0}", "fb0 1030 {1}"}},
  };
  for (const Case& c : cases) {
    // Start from a standard other than the target, so that the change happens.
    set_display(c.output_mode, 1, c.standard == 0 ? 1 : 0);
    // Runs before the log is cleared, so whatever this call asks of the device is not counted as
    // part of the change.
    kvo_display_extend_device_get_composite_mode();
    kvo::platform::display::clear_request_log();
    EXPECT_EQ(kvo_display_extend_device_change_composite_mode(c.code), 0);
    std::vector<std::string> seen = requests();
    seen.erase(std::remove_if(
                   seen.begin(), seen.end(),
                   [](const std::string& r) { return r == "composite 70"; }),  // reads, not logged
               seen.end());
    EXPECT_EQ(seen, c.sequence) << "mode " << c.output_mode << " code " << c.code;
    EXPECT_EQ(kvo::platform::display::load_settings().composite_standard, c.standard);
    EXPECT_EQ(kvo_display_extend_device_current_composite(), c.standard);
    EXPECT_EQ(prop("persist.sys.composite_mode"), std::to_string(c.standard));
  }
}

}  // namespace
