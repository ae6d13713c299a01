// Stand-in of "/dev/cpufreq_rem": holding the device open is a request for a
// high CPU clock. The stand-in logs each open and close with its monotonic time
// in milliseconds to "<root>/standin/cpufreq_rem/requests.log"
// ("<ms> open" / "<ms> close"), so tests can see when the request was held.
#pragma once

#include <string>
#include <vector>

namespace kvo::platform::cpufreq_rem {

void install();
// The logged lines so far.
std::vector<std::string> log_lines();
// Number of opens not yet closed.
int open_count();

}  // namespace kvo::platform::cpufreq_rem
