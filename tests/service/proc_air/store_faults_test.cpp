// Runs each group of store_faults.py with pelmora in network and mount
// namespaces of its own, on the sample air linked into the case's platform
// root: the channel file removed or replaced during a scan, the data folders
// made read-only while the service runs and before it starts, each put right
// again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/service/proc_air/air_case.h"

namespace {

class StoreFaults : public ::testing::TestWithParam<const char*> {};

TEST_P(StoreFaults, Group) {
  kvo::test::run_air_case("tests/service/proc_air/store_faults.py", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pelmora, StoreFaults,
                         ::testing::Values("removed", "replaced", "readonly", "readonly_start"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
