// The kvo-tsdemux tool: its outputs and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>

#include "tests/pipeline/demux/ts_builder.h"
#include "tests/support/platform_root.h"

namespace kvo::test {
namespace {

using ts::Bytes;

// Runs the kvo-tsdemux binary as a child process and judges it by exit status, error text and the
// files it writes. Each test builds a stream in memory, stores it under root() with write(), calls
// run_tool() and compares the output through read(). The input must be fully written before the
// tool starts, and the output is read only after run_tool() has waited for the child to end.
struct Result {
  int status;
  std::string err;
};

// Forks and executes the tool with stderr on a pipe and stdout discarded. The parent closes its
// write end, otherwise read() would not see end of file after the child exits. A failed exec shows
// as status 127, an end by signal as -1.
Result run_tool(const std::vector<std::string>& args) {
  int err[2];
  EXPECT_EQ(::pipe(err), 0);
  std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-tsdemux";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(err[0]);
    ::close(err[1]);
    // These pointers refer to strings owned by tool and args, which stay alive in the child until
    // execv replaces it.
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  // The child is reaped after the pipe is drained; waiting first could hang if it filled the pipe.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// tool run can open it.
void write(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that cannot be opened yields an empty buffer, so a missing output fails the comparison
// with expected content.
Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(KvoTsdemux, RefusesUnreadableAndNonTsInput) {
  std::string out = root() + "/out.bin";
  Result missing = run_tool({root() + "/absent.ts", "--es", "0x100", out});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  std::string text = root() + "/text.ts";
  write(text, Bytes(4000, 'x'));
  Result not_ts = run_tool({text, "--sections", "0", out});
  EXPECT_NE(not_ts.status, 0);
  EXPECT_NE(not_ts.err.find("is not an MPEG transport stream"), std::string::npos) << not_ts.err;
  // 9000 is above 8191, the largest 13-bit PID.
  Result bad_pid = run_tool({text, "--pes", "9000", out});
  EXPECT_NE(bad_pid.status, 0);
  EXPECT_NE(run_tool({text}).status, 0);
}

TEST(KvoTsdemux, WritesSectionsPesPayloadsAndElementaryStreams) {
  ts::Mux mux;
  Bytes pat = ts::section(0x00, 1, {0x00, 0x01, 0xE1, 0x00});
  Bytes pmt = ts::section(0x02, 1, {0xE1, 0x01, 0xF0, 0x00, 0x0F, 0xE1, 0x11, 0xF0, 0x00});
  Bytes corrupt = ts::section(0x00, 2, {0x00, 0x02, 0xE1, 0x00});
  // Changes a body byte after the CRC was computed, so only the CRC gives the damage away.
  corrupt[9] ^= 0xFF;
  mux.sections(0x0000, pat);
  mux.sections(0x0100, pmt);
  mux.sections(0x0000, corrupt);
  Bytes es1 = ts::pattern(500, 1), es2 = ts::pattern(300, 2);
  mux.pes_packets(0x111, ts::pes(0xC0, es1, 1000));
  // A good section after the corrupted one shows that output continues past it.
  mux.sections(0x0000, pat);
  mux.pes_packets(0x111, ts::pes(0xC0, es2, 2000));
  std::string in = root() + "/in.ts";
  write(in, mux.out);
  std::string sections = root() + "/pat.bin", es = root() + "/audio.es",
              pes = root() + "/audio.pes";
  Result r = run_tool({in, "--sections", "0", sections, "--es", "0x111", es});
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes want = pat;
  want.insert(want.end(), pat.begin(), pat.end());
  EXPECT_EQ(read(sections), want);  // the corrupted one is left out
  Bytes both = es1;
  both.insert(both.end(), es2.begin(), es2.end());
  EXPECT_EQ(read(es), both);
  // 273 is 0x111 in decimal, so this also covers the other PID notation. The expected bytes are
  // the two payloads without their PES headers.
  r = run_tool({in, "--pes", "273", pes});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read(pes), both);
}

// A damaged sync byte among the first packets, or junk before them, is no
// reason to refuse the file: the tool resynchronises as the demultiplexer does.
TEST(KvoTsdemux, DamagedSyncBytesAtTheStartAreSkipped) {
  ts::Mux mux;
  Bytes pat = ts::section(0x00, 1, {0x00, 0x01, 0xE1, 0x00});
  for (int i = 0; i < 12; ++i) mux.sections(0x0000, pat);
  struct Case {
    const char* what;
    Bytes data;
    // A lower bound, as packets may be lost while synchronisation is found. Each packet holds one
    // 16-byte section, so 8 means at least 128 output bytes.
    size_t sections_at_least;
  };
  Bytes flipped = mux.out;
  flipped[0] ^= 0x01;        // the first packet's sync byte
  flipped[3 * 188] ^= 0x80;  // and the fourth's
  // The junk consists of sync byte values, so a single 0x47 is not enough to find the packet grid.
  Bytes junk(100, 0x47);
  junk.insert(junk.end(), mux.out.begin(), mux.out.end());
  Case cases[] = {{"bit flips", flipped, 8}, {"junk before", junk, 10}};
  for (const Case& c : cases) {
    std::string in = root() + "/damaged.ts", out = root() + "/pat.bin";
    write(in, c.data);
    Result r = run_tool({in, "--sections", "0", out});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_GE(read(out).size(), c.sections_at_least * pat.size()) << c.what;
  }
}

}  // namespace
}  // namespace kvo::test
