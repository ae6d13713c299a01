// kvo-si-dump as a user runs it: JSON lines for a stream, a clear failure for
// input it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/platform_root.h"

namespace {

// Runs the dump tool as a child process and judges it by exit status, standard output and standard
// error, with no call into its code. run_tool() collects all three in a ToolRun; the tests then
// count output lines, one per section, and search the messages. Tests that need the shared stream
// are skipped when it is absent, but the random-bytes check runs before that skip.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// The tool's path is inserted as the first argument, since execv expects argv[0], and the list
// ends with a null pointer. args has to outlive argv, which only points into its strings.
ToolRun run_tool(std::vector<std::string> args) {
  std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-si-dump";
  args.insert(args.begin(), tool);
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the test process, and 127 is the shell's status for a command not found.
    _exit(127);
  }
  // The parent has to close its write ends before draining: while one stays open, read() never
  // reports end of file and the loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ToolRun r;
  auto drain = [](int fd, std::string& s) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
  };
  drain(out_pipe[0], r.out);
  drain(err_pipe[0], r.err);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal gives -1, so a crash cannot pass for status 0.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(SiDumpTool, PrintsOneObjectPerSectionWithTextInHexAndUtf8) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  ToolRun r = run_tool({dir + "/si/japan-062/test-062.tables.ts"});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 12u);
  EXPECT_NE(r.out.find("\"table_id\":\"0x42\""), std::string::npos);
  EXPECT_NE(r.out.find("\"hex\":\"0E4E484B0F416D39670E31FE0F3D294544\""), std::string::npos);
  // The literal is split because a hex escape takes in every hex digit that follows, so \x88 and
  // the digit 1 would otherwise merge.
  EXPECT_NE(r.out.find("NHK\xE7\xB7\x8F\xE5\x90\x88"
                       "1"),
            std::string::npos)
      << "service name as UTF-8";

  ToolRun s = run_tool({"--sections", dir + "/si/japan-062/test-062.tstables.bin"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out.size(), r.out.size());
}

// Raw sections get their CRC checked as sections from a stream do: random bytes
// are no tables, and one damaged section among good ones is counted, not shown.
TEST(SiDumpTool, RawSectionsAreCheckedByTheirCrc) {
  std::mt19937 rng(7);
  std::string junk(4000, '\0');
  for (char& c : junk) c = static_cast<char>(rng());
  // Makes the junk start with a table id the tool knows from real input; the fixed seed keeps the
  // other bytes the same on each run.
  junk[0] = 0x42;
  kvo::test::write_file("/random.bin", junk);
  ToolRun r = run_tool({"--sections", kvo::test::prepare_path("/random.bin")});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err.find(" 0 CRC errors"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  std::ifstream in(dir + "/si/japan-062/test-062.tstables.bin", std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(good.size(), 16u);
  std::string damaged = good;
  // One flipped bit breaks the CRC of the first section only, so 11 of the 12 sections are still
  // printed and the exit status stays 0.
  damaged[10] = static_cast<char>(damaged[10] ^ 0x01);  // inside the first section
  kvo::test::write_file("/damaged.bin", damaged);
  ToolRun d = run_tool({"--sections", kvo::test::prepare_path("/damaged.bin")});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.err.find(" 1 CRC errors"), std::string::npos) << d.err;
  size_t lines = 0;
  for (char c : d.out) lines += c == '\n';
  EXPECT_EQ(lines, 11u);
}

TEST(SiDumpTool, UnreadableInputFailsWithAMessage) {
  ToolRun missing = run_tool({kvo::test::root() + "/no-such-file.ts"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
  std::string junk = kvo::test::prepare_path("/junk.ts");
  kvo::test::write_file("/junk.ts", "this is not a transport stream");
  ToolRun bad = run_tool({junk});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("not a transport stream"), std::string::npos);
  ToolRun usage = run_tool({});
  EXPECT_NE(usage.status, 0);
}

}  // namespace
