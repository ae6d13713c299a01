// Runs each case of scan_faults.py with pelmora in a namespace of its own, on
// the sample air linked into the case's platform root: a whole scan during
// which the list is deleted or the tuner switched off, and one whose tuner is
// off, cannot open, or finds no broadcast; a show and a set during the scan
// (the stored list is shown, the set waits for the scan's end), and a set
// waiting when the service ends (dropped). The stored list is the old one
// whole, the one the scan found, or none after a delete that waited.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/service/proc_air/air_case.h"

namespace {

class ScanFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(ScanFaults, Case) {
  kvo::test::run_air_case("tests/service/proc_air/scan_faults.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ScanFaults,
                         ::testing::Values("delete_home", "delete_home_every_second", "delete_all",
                                           "tuner_off_during", "tuner_off_before", "no_tuner",
                                           "no_air", "readers_during", "set_then_exit"),
                         [](const auto& info) { return std::string(info.param); });

// A scan refused for its country code: the stored list stays whole.
INSTANTIATE_TEST_SUITE_P(Refused, ScanFaults, ::testing::Values("country_refused"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
