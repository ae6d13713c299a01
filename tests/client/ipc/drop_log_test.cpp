// The receivers' drop log on a clock of its own: one line a second at most,
// and every drop counted in one of them.
#include "client/ipc/drop_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kvo::ipc::DropLog;
using std::chrono::milliseconds;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  EXPECT_EQ(at, text.size()) << "every line ends with its newline";
  return out;
}

// The drops a line stands for: 1 for a drop's own line, N for "N more".
unsigned long long counted(const std::string& line) {
  unsigned long long n = 0;
  if (std::sscanf(line.c_str(), "[test] %llu more datagram", &n) == 1) return n;
  return 1;
}

struct FloodLog {
  std::vector<std::string> lines;
  unsigned long long counted = 0;
};

// Drops every `step` for `span`, the log looked at after each
// (as the receiver does when nothing more waits), then `after` of quiet.
FloodLog flood(milliseconds step, milliseconds span, milliseconds after) {
  DropLog log("test");
  const auto t0 = DropLog::Clock::time_point{} + std::chrono::hours(1);
  testing::internal::CaptureStdout();
  auto now = t0;
  for (int i = 0; now < t0 + span; ++i, now = t0 + step * i) {
    log.drop(now, "[test] datagram %d dropped: why", i);
    log.tick(now);
  }
  for (auto t = now; t <= now + after; t += milliseconds(50)) log.tick(t);
  FloodLog r;
  r.lines = lines_of(testing::internal::GetCapturedStdout());
  for (const auto& l : r.lines) r.counted += counted(l);
  EXPECT_EQ(log.total(), r.counted);
  return r;
}

TEST(DropLogTest, FloodsCostALineASecondAndEveryDropIsCounted) {
  const struct {
    const char* what;
    milliseconds step, span;
    size_t max_lines;
  } rows[] = {
      {"1000/s for 5 s", milliseconds(1), milliseconds(5000), 6},
      {"1000/s for 1.5 s", milliseconds(1), milliseconds(1500), 3},
      {"one every 300 ms for 3 s", milliseconds(300), milliseconds(3000), 4},
      {"one every 1.2 s: each as it comes", milliseconds(1200), milliseconds(6000), 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const FloodLog run = flood(r.step, r.span, milliseconds(3000));
    const auto drops = static_cast<unsigned long long>(r.span / r.step);
    EXPECT_EQ(run.counted, drops);
    EXPECT_LE(run.lines.size(), r.max_lines);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "[test] datagram 0 dropped: why") << "the first as it came";
    for (size_t i = 1; i < run.lines.size(); ++i) {
      if (counted(run.lines[i]) > 1) {
        EXPECT_NE(run.lines[i].find(" within "), std::string::npos) << run.lines[i];
      }
    }
  }
}

TEST(DropLogTest, ACountNamesTheLastDropAndAQuietSecondEndsTheRun) {
  DropLog log("test");
  const auto t0 = DropLog::Clock::time_point{} + std::chrono::hours(1);
  testing::internal::CaptureStdout();
  log.drop(t0, "[test] first");
  log.drop(t0 + milliseconds(100), "[test] second");
  log.drop(t0 + milliseconds(200), "[test] third");
  log.tick(t0 + milliseconds(900));   // not yet a second
  log.tick(t0 + milliseconds(1000));  // the count
  log.tick(t0 + milliseconds(2100));  // a quiet second: the run ends
  log.drop(t0 + milliseconds(2200), "[test] fourth");
  const auto lines = lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[test] first",
                       "[test] 2 more datagrams dropped within 1000 ms, the last: [test] third",
                       "[test] fourth"}));
}

}  // namespace
