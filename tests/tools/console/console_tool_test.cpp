// kvo-console as a script runs it: before the service reads its console, and
// with nothing reading at all.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/devices/console/console_device.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"
#include "tests/support/spawn.h"

namespace kvo::test {
namespace {

using namespace std::chrono_literals;

// Runs kvo-console with the case's root and the given arguments; its exit
// status, its standard error in `err`.
int console(const std::string& args, std::string* err) {
  const std::string err_path = root() + "/.stderr";
  int status = -1;
  run_command(std::string(KVO_BINARY_DIR) + "/tools/kvo-console --root " + root() + " " + args +
                  " 2>" + err_path,
              &status);
  *err = file_text(err_path);
  return status;
}

// The service's end of the console: opens the FIFO after `delay` and reads
// until `want` has come (or 20 s have passed).
std::string read_console(std::chrono::milliseconds delay, const std::string& want) {
  std::this_thread::sleep_for(delay);
  const int fd = ::open(platform::console::fifo_path().c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "(cannot open)";
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

TEST(KvoConsole, ALineNobodyReadsFailsAfterTheTimeOut) {
  std::string err;
  EXPECT_EQ(console("--timeout 0.5 show", &err), 1);
  EXPECT_NE(err.find("kvo-console: nothing read \"show\" within 0.5 s"), std::string::npos) << err;
}

// The lines written before the service opens its console are all taken when
// it does: the tool waits for that (up to its time-out) and then succeeds.
TEST(KvoConsole, LinesWaitForAServiceThatOpensItsConsoleLate) {
  ASSERT_TRUE(platform::console::make_fifo());
  std::string got;
  std::thread service([&] { got = read_console(700ms, "exit\n"); });
  std::string err;
  const int status = console("--timeout 30 show exit", &err);
  service.join();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(got, "show\nexit\n");
}

}  // namespace
}  // namespace kvo::test
