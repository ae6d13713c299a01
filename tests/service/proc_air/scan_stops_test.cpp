// Runs each group of scan_stops.py with pelmora in a namespace of its own, on
// the sample air linked into the case's platform root: stops and exits after
// every kind of scan and tune, rescans stopped at several points, a scan at
// once after start-up on busy cores, a channel store put right while the
// service runs, and tunes of one channel asked for during a rescan.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/service/proc_air/air_case.h"

namespace {

class ScanStops : public ::testing::TestWithParam<const char*> {};

TEST_P(ScanStops, Group) {
  kvo::test::run_air_case("tests/service/proc_air/scan_stops.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ScanStops,
                         ::testing::Values("ends", "rescan", "startup", "store", "plan", "air",
                                           "tuner"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
