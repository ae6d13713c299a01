// Repeats of one log line: the first of each second prints, the rest are
// counted and the count is printed ahead of the next line let through.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/kvo_log_repeat.h"

namespace {

using namespace std::chrono_literals;
using Clock = KvoLogRepeat::Clock;

// A memory stream the limiter writes into.
class Sink {
 public:
  Sink() { out_ = open_memstream(&buf_, &len_); }
  ~Sink() {
    fclose(out_);
    free(buf_);
  }
  FILE* file() { return out_; }
  std::string text() {
    fflush(out_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* out_ = nullptr;
};

TEST(LogRepeat, FirstOfEachSecondPassesAndTheRestAreCounted) {
  Sink sink;
  KvoLogRepeat lim("[X] lost", 1, std::chrono::seconds(1), sink.file());
  const Clock::time_point t0{};  // any start: the first call opens the second
  struct Step {
    Clock::duration at;
    bool passes;
    const char* printed;  // what the call printed ("" for nothing)
  };
  const Step steps[] = {
      {0ms, true, ""},
      {1ms, false, ""},
      {500ms, false, ""},
      {999ms, false, ""},
      {1000ms, true, "[X] lost: 3 more within 1000 ms\n"},
      {1200ms, false, ""},
      {2500ms, true, "[X] lost: 1 more within 1000 ms\n"},
      // A quiet second: the next line passes with no count before it.
      {4000ms, true, ""},
  };
  size_t seen = 0;
  for (const Step& s : steps) {
    EXPECT_EQ(lim.allow(t0 + s.at), s.passes) << "at " << s.at.count();
    const std::string all = sink.text();
    EXPECT_EQ(all.substr(seen), s.printed) << "at " << s.at.count();
    seen = all.size();
  }
}

TEST(LogRepeat, ABurstPassesThatManyEachSecond) {
  Sink sink;
  KvoLogRepeat lim("[X] note", 3, std::chrono::seconds(1), sink.file());
  const Clock::time_point t0{};
  std::string passed;
  for (int i = 0; i < 10; ++i) passed += lim.allow(t0 + i * 10ms) ? '1' : '0';
  for (int i = 0; i < 5; ++i) passed += lim.allow(t0 + 1s + i * 10ms) ? '1' : '0';
  EXPECT_EQ(passed, "111000000011100");
  EXPECT_EQ(sink.text(), "[X] note: 7 more within 1000 ms\n");
  EXPECT_EQ(lim.held(), 2u);
}

TEST(LogRepeat, PrintWritesTheLineAndFlushGivesThePendingCount) {
  Sink sink;
  KvoLogRepeat lim("[X] W-Buff err", 1, std::chrono::hours(1), sink.file());
  for (int i = 0; i < 5; ++i) lim.print("[X] W-Buff err(%d)\n", i);
  EXPECT_EQ(sink.text(), "[X] W-Buff err(0)\n");
  EXPECT_EQ(lim.held(), 4u);
  lim.flush();
  EXPECT_EQ(lim.held(), 0u);
  EXPECT_EQ(sink.text().find("[X] W-Buff err: 4 more within 3600000 ms\n"), 18u);
  // After a flush the next line prints at once, and a second flush with
  // nothing held prints nothing.
  lim.print("[X] W-Buff err(%d)\n", 9);
  lim.flush();
  const std::string text = sink.text();
  EXPECT_EQ(text.substr(text.size() - 18), "[X] W-Buff err(9)\n");
}

TEST(LogRepeat, ThreadsCountEveryOccurrence) {
  Sink sink;
  KvoLogRepeat lim("[X] storm", 1, std::chrono::hours(1), sink.file());
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) lim.print("[X] storm %d\n", i);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(lim.held(), uint32_t{kThreads * kEach - 1});
  lim.flush();
  const std::string text = sink.text();
  EXPECT_NE(text.find("[X] storm: 7999 more within 3600000 ms\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

}  // namespace
