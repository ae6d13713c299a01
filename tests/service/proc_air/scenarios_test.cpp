// Runs each scenario of scenarios.py with pelmora in a namespace of its own,
// on the sample air linked into the case's platform root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/air/air.h"
#include "tests/service/proc_air/air_case.h"

namespace fs = std::filesystem;

namespace {

class ProcAir : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcAir, Scenario) {
  kvo::test::run_air_case("tests/service/proc_air/scenarios.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pelmora, ProcAir,
                         ::testing::Values("scans", "switch", "advise", "handover", "emergency",
                                           "emergency_lost", "cable", "stops", "mailbox", "damaged",
                                           "unplayable", "banner"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
