// The console: command words and what they post, the option parser, the help
// screen, and lines through the "/dev/console" stand-in.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/kvo_cmd_process.h"
#include "common/kvo_msglist.h"
#include "platform/device_seam.h"
#include "platform/devices/console/console_device.h"
#include "platform/standins.h"
#include "service/core/command_values.h"
#include "service/core/console.h"
#include "service/core/process_core.h"

namespace {

// A posted command copied out of its message: the code and the payload as 32-bit words. Tests
// compare these copies after the message itself has been freed.
struct Posted {
  int32_t code;
  std::vector<int32_t> words;
};

// Pops until the command list is empty and returns what was there in the order popped. Tests use
// it both to look at what a line posted and to leave nothing behind for the next step, so a call
// whose result is ignored is there for its emptying.
std::vector<Posted> drain() {
  std::vector<Posted> out;
  while (CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand()) {
    Posted p{m->code, {}};
    // The size is in bytes, so 20 bytes give 5 words. A command without a payload ends the loop
    // before anything is read and keeps an empty word list.
    for (int i = 0; m->payload != nullptr && i < m->size / 4; ++i) p.words.push_back(m->payload[i]);
    out.push_back(p);
    // The popped message belongs to the caller; its words are already copied, so it can go now.
    KVO_Msg_Free(m);
  }
  return out;
}

// The command list and the console's state are reached through free functions and so outlive one
// test; the fixture starts each test from an emptied list.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init();
    // Commands left by an earlier test in the same process would otherwise be counted as posted by
    // this test's first line.
    drain();
  }
  // Runs one console line on the calling thread and returns what it printed on stdout. Posted
  // commands stay on the list for drain(). GoogleTest allows one stdout capture at a time, so this
  // must not be called while a test holds its own.
  std::string run(const char* line) {
    testing::internal::CaptureStdout();
    KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(line);
    return testing::internal::GetCapturedStdout();
  }
};

// Each line must post exactly one command, whose code and leading words are compared. Options left
// out show their defaults here: "setx -c 27 -t 11" gives 0 for the third and fourth words, and
// "log" without -s gives 0 where "log -s" gives 1.
TEST_F(Console, WordsPostTheirCommandsWithTheOptionsFound) {
  const struct {
    const char* line;
    int32_t code;
    // The words the payload must begin with. It may be longer, and an empty list checks the code
    // alone.
    std::vector<int32_t> first_words;
  } cases[] = {
      {"set -c 27 -t 11 -a 1 -m 2", 49, {27, 11, 1, 2, 0}},
      {"setx -c 27 -t 11", 49, {27, 11, 0, 0, 0}},  // a prefix match runs "set"
      {"set2 -c 27 -s 0x5C38", 50, {27, 0x5C38, 0, 0, 0}},
      {"scan -t 0 -c 0 -a 0 -f 2", 16, {0, 0, 10, 15}},  // the GUI API's area and band codes
      {"scan1 -c 21 -t 0 -d 1", 145, {21, 0, 1}},
      {"scanstop", 144, {}},
      {"epg -c 0x1F", 149, {0, 31, 0, 0}},
      {"log -s", 179, {1, 0, 0}},
      {"log", 179, {0, 0, 0}},
      {"exit", 65, {}},
  };
  for (const auto& c : cases) {
    run(c.line);
    const auto posted = drain();
    // A fatal check, since the lines below index the first posted command.
    ASSERT_EQ(posted.size(), 1u) << c.line;
    EXPECT_EQ(posted[0].code, c.code) << c.line;
    // Keeps the word loop inside the payload; words beyond the listed ones are not compared.
    ASSERT_GE(posted[0].words.size(), c.first_words.size()) << c.line;
    for (size_t i = 0; i < c.first_words.size(); ++i)
      EXPECT_EQ(posted[0].words[i], c.first_words[i]) << c.line;
  }
}

// Covers the ways a line is refused: an unknown word, an empty line, a required option left out,
// an option without a usable number and a number outside its range. A missing option or number
// also brings the usage text; a value out of range brings the range instead.
TEST_F(Console, RefusedLinesPostNothing) {
  // Each refused line gets one reply naming what is wrong, and nothing is
  // posted (the value the service holds stays as it was).
  const struct {
    const char* line;
    // The whole stdout of the line, compared exactly, so an extra message or a missing newline
    // fails as well.
    const char* reply;
  } cases[] = {
      {"bogus", ">>[CUI] unknown command 'bogus': type 'help' for the commands\n"},
      {"foo bar", ">>[CUI] unknown command 'foo': type 'help' for the commands\n"},
      {"", ">>[CUI] type 'help'\n"},
      {"volume",
       ">>[CUI] volume: missing option -i, nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"volume -i -5", ">>[CUI] volume: -i -5 is out of range (0 to 100), nothing changed\n"},
      {"volume -i 500", ">>[CUI] volume: -i 500 is out of range (0 to 100), nothing changed\n"},
      {"volume -i abc",
       ">>[CUI] volume: -i needs a number, not 'abc', nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"volume -i",
       ">>[CUI] volume: -i needs a number, not '', nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"screenmode -m 7", ">>[CUI] screenmode: -m 7 is out of range (0 to 2), nothing changed\n"},
      {"mute -i 2", ">>[CUI] mute: -i 2 is out of range (0 to 1), nothing changed\n"},
      {"agerate -a 6", ">>[CUI] agerate: -a 6 is out of range (0 to 5), nothing changed\n"},
      {"dualenable",
       ">>[CUI] dualenable: missing option -c, nothing changed (usage: dualenable -c [1(on)0(off)])\n"},
      {"scan -f 3", ">>[CUI] scan: -f 3 is out of range (0 to 2), nothing changed\n"},
      {"set -t 1",
       ">>[CUI] set: missing option -c, nothing changed (usage: set -c [ch no] -t [3digit] -a [AudioTrack] "
       "-m [DualMono])\n"},
      {"set -c -3 -t 1", ">>[CUI] set: -c -3 is out of range (0 and up), nothing changed\n"},
      {"set2 -c 26 -s 0x10000",
       ">>[CUI] set2: -s 65536 is out of range (0 to 65535), nothing changed\n"},
      {"scan1",
       ">>[CUI] scan1: missing option -c, nothing changed (usage: scan1 -c [ch no] -t [1(tune only)0(scan)] "
       "-d [1(delete Ch DB)0(not)])\n"},
      {"scan1 -c -4", ">>[CUI] scan1: -c -4 is out of range (0 and up), nothing changed\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.line), c.reply) << c.line;
    // A refusal must leave 0 as the last code, not the code of the command whose word was
    // recognised.
    EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CUI_LastCode(), 0) << c.line;
    EXPECT_TRUE(drain().empty()) << c.line;
  }
  // The limits themselves are taken.
  for (const char* line : {"volume -i 0", "volume -i 100", "screenmode -m 2", "epg -d -1"}) {
    // An accepted line is silent, and in "epg -d -1" the token after the option is a negative
    // number, not another option.
    EXPECT_EQ(run(line), "") << line;
    EXPECT_EQ(drain().size(), 1u) << line;
  }
}

// Checks the bare reader, which is more lenient than the commands built on it: "12abc" reads as 12
// and "abc" as 0, both reported as found, while a command line such as "volume -i5x" is refused in
// another test. When an option is repeated the first one counts, so "-c 7 -c 9" gives 7.
TEST_F(Console, OptionReader) {
  // The value is written against the option or as the next token; decimal
  // with a sign, or hexadecimal after 0x. Found with no number: 0.
  const struct {
    const char* line;
    const char* option;
    // found tells whether the option is on the line at all, not whether a number followed it: "set
    // -c" gives 1 with value 0, "set -t 3" gives 0 with value 0.
    int found, value;
  } cases[] = {
      {"volume -i 500", "-i", 1, 500},
      {"volume -i500", "-i", 1, 500},
      {"volume -i50", "-i", 1, 50},
      {"mute -i1\r\n", "-i", 1, 1},
      {"set -c 0x1F", "-c", 1, 31},
      {"set -c0x1F", "-c", 1, 31},
      {"set -c 0XaB", "-c", 1, 171},
      {"set\t-c\t-12", "-c", 1, -12},
      {"epg -d-1 -c 5", "-d", 1, -1},
      {"epg -d -1 -c 5", "-c", 1, 5},
      {"set -c 12abc", "-c", 1, 12},
      {"set -c abc", "-c", 1, 0},
      {"epg -d -c 5", "-d", 1, 0},
      {"set -c", "-c", 1, 0},
      {"set -c ", "-c", 1, 0},
      {"set -t 3", "-c", 0, 0},
      {"", "-c", 0, 0},
      {"set -c 7 -c 9", "-c", 1, 7},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, which shows that the reader writes 0 even when the option
    // is absent. A caller therefore can't keep a default in the variable across the call.
    int v = 99;
    EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CUI_GetOption(c.line, c.option, &v), c.found) << c.line;
    EXPECT_EQ(v, c.value) << c.line;
    // The support library's reader is the same reader.
    int attached = 99;
    EXPECT_EQ(KVO_CUI_GetOptionAttached(c.line, c.option, &attached), c.found) << c.line;
    EXPECT_EQ(attached, c.value) << c.line;
  }
  // With a null output the reader only reports whether the option is present, which suits flags
  // that take no value.
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CUI_GetOption("log -q", "-q", nullptr), 1);
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CUI_GetOption("log -s", "-q", nullptr), 0);
  // A line longer than the reader's buffer is read up to its end, never past it.
  std::string long_line(3000, 'x');
  // The option sits behind 3000 other characters, past the part that is read, so it counts as
  // absent and the 1 in v becomes 0.
  long_line += " -c 5";
  int v = 1;
  EXPECT_EQ(KVO_PVL_VIDIRIZOZ_CUI_GetOption(long_line.c_str(), "-c", &v), 0);
  EXPECT_EQ(v, 0);
}

// Compares the two spellings with each other instead of with fixed words, so the table needs only
// options and valid values. Fixed expectations follow for a few lines, and then the refusals.
TEST_F(Console, ValuesAgainstTheirOptionsAreTakenOrRefusedAsSeparateOnes) {
  // Every option of every command: "-x5" posts what "-x 5" posts.
  const struct {
    const char* word;
    // Option and value pairs, all put on one line in this order. The values have to be acceptable,
    // as a refusal would post nothing to compare.
    std::vector<std::pair<const char*, const char*>> options;
  } commands[] = {
      {"setdisplay", {{"-o", "1"}}},
      {"set2", {{"-c", "27"}, {"-s", "0x5C38"}, {"-a", "1"}, {"-m", "2"}}},
      {"set", {{"-c", "27"}, {"-t", "11"}, {"-a", "1"}, {"-m", "2"}}},
      {"scan1", {{"-c", "21"}, {"-t", "1"}, {"-d", "1"}}},
      {"scan", {{"-t", "1"}, {"-c", "1"}, {"-a", "3"}, {"-f", "2"}}},
      {"preset", {{"-a", "5"}}},
      {"handover", {{"-c", "1"}}},
      {"epg", {{"-d", "-1"}, {"-c", "27"}, {"-s", "0x5C38"}, {"-f", "2"}}},
      {"subtitle", {{"-c", "1"}, {"-t", "2"}, {"-i", "1"}}},
      {"audiotrack", {{"-i", "1"}}},
      {"audiomode", {{"-i", "2"}}},
      {"volume", {{"-i", "50"}}},
      {"mute", {{"-i", "1"}}},
      {"dualenable", {{"-c", "1"}}},
      {"dualset", {{"-i", "1"}}},
      {"chdbset", {{"-i", "1"}}},
      {"screenmode", {{"-m", "2"}}},
      {"hookmalloc", {{"-m", "1"}, {"-a", "2"}, {"-b", "-3"}, {"-c", "4"}, {"-d", "5"}}},
      {"parentlock", {{"-c", "1"}}},
      {"agerate", {{"-a", "5"}}},
  };
  for (const auto& c : commands) {
    // Both lines grow from the same word: for volume they end as "volume -i 50" and "volume -i50".
    std::string separate = c.word, attached = c.word;
    for (const auto& [option, value] : c.options) {
      separate += std::string(" ") + option + " " + value;
      attached += std::string(" ") + option + value;
    }
    const std::string reply = run(separate.c_str());
    // Other output is allowed; only the console's own reply prefix, which marks a refusal, is
    // ruled out.
    EXPECT_EQ(reply.find(">>[CUI]"), std::string::npos) << separate << ": " << reply;
    // Emptied before the second line runs, so that the two results can't mix.
    const auto want = drain();
    EXPECT_EQ(run(attached.c_str()), reply) << attached;
    const auto got = drain();
    ASSERT_EQ(want.size(), 1u) << separate;
    ASSERT_EQ(got.size(), 1u) << attached;
    EXPECT_EQ(got[0].code, want[0].code) << attached;
    EXPECT_EQ(got[0].words, want[0].words) << attached;
  }
  // Runs a line that must be silent and returns the first word it posted. Anything but one command
  // with a payload gives -999, which none of the expected values equals, so the comparison fails
  // without indexing an empty list.
  const auto posted_word = [&](const char* line) {
    EXPECT_EQ(run(line), "") << line;
    const auto p = drain();
    return p.size() == 1 && !p[0].words.empty() ? p[0].words[0] : -999;
  };
  EXPECT_EQ(posted_word("volume -i50"), 50);
  EXPECT_EQ(posted_word("mute -i1"), 1);
  EXPECT_EQ(posted_word("epg -d-1"), -1);
  // A refused value gets the same reply either way, and nothing is posted.
  const struct {
    const char* line;
    // The reply always writes the option and its value apart, whichever way they were typed:
    // "volume -i500" is answered with "-i 500".
    const char* reply;
  } refused[] = {
      {"volume -i500", ">>[CUI] volume: -i 500 is out of range (0 to 100), nothing changed\n"},
      {"volume -i-5", ">>[CUI] volume: -i -5 is out of range (0 to 100), nothing changed\n"},
      {"volume -iabc",
       ">>[CUI] volume: -i needs a number, not 'abc', nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"volume -i5x",
       ">>[CUI] volume: -i needs a number, not '5x', nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"volume -i 0x",
       ">>[CUI] volume: -i needs a number, not '0x', nothing changed (usage: volume -i [0 ~ 100])\n"},
      {"mute -i=1",
       ">>[CUI] mute: -i needs a number, not '=1', nothing changed (usage: mute -i [0(off)1(on)])\n"},
      {"set -c -t 5",
       ">>[CUI] set: -c needs a number, not '-t', nothing changed (usage: set -c [ch no] -t [3digit] -a "
       "[AudioTrack] -m [DualMono])\n"},
      {"hookmalloc -m abc",
       ">>[CUI] hookmalloc: -m needs a number, not 'abc', nothing changed (usage: hookmalloc -m [mode] -a "
       "[p1] -b [p2] -c [p3] -d [p4])\n"},
      {"hookmalloc -a 99999999999",
       ">>[CUI] hookmalloc: -a 99999999999 does not fit 32 bits, nothing changed\n"},
  };
  // Here a number must use up its whole token: "5x", "0x" and "=1" are refused, and so is a number
  // too large for 32 bits, rather than being cut short.
  for (const auto& c : refused) {
    EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_TRUE(drain().empty()) << c.line;
  }
}

// Ties the console's limits to the dispatcher's table. The expected limits are looked up and not
// written here, so a range changed on one side alone fails.
TEST_F(Console, RangesAreTheCommandTableOfValues) {
  // Every option whose value goes into the posted command as it is: its range
  // is the one the dispatcher checks. At each bounded end the end itself is
  // posted and the value past it is refused, with the range of that table.
  const struct {
    const char* word;
    const char* option;
    // These follow the tested option on the line. Without them a line would be refused for a
    // missing option before its value was the point: "set -t 0" needs "-c 26" as well.
    const char* others;  // the command's other required options
    int32_t code;
    // The place of the option's value in the posted payload, and also the key, together with the
    // code, for its range in the table.
    int word_index;
  } options[] = {
      {"setdisplay", "-o", "", 160, 0},    {"set", "-c", "-t 11", 49, 0},
      {"set", "-t", "-c 26", 49, 1},       {"set", "-a", "-c 26 -t 11", 49, 2},
      {"set", "-m", "-c 26 -t 11", 49, 3}, {"set2", "-c", "-s 1", 50, 0},
      {"set2", "-s", "-c 26", 50, 1},      {"set2", "-a", "-c 26 -s 1", 50, 2},
      {"set2", "-m", "-c 26 -s 1", 50, 3}, {"scan", "-t", "", 16, 0},
      {"scan", "-c", "", 16, 1},           {"scan1", "-c", "", 145, 0},
      {"scan1", "-t", "-c 20", 145, 1},    {"scan1", "-d", "-c 20", 145, 2},
      {"preset", "-a", "", 146, 0},        {"handover", "-c", "", 150, 0},
      {"epg", "-d", "", 149, 0},           {"epg", "-c", "", 149, 1},
      {"epg", "-s", "", 149, 2},           {"epg", "-f", "", 149, 3},
      {"subtitle", "-c", "", 152, 0},      {"subtitle", "-t", "-c 1", 152, 1},
      {"subtitle", "-i", "-c 1", 152, 2},  {"audiotrack", "-i", "", 162, 0},
      {"audiomode", "-i", "", 163, 0},     {"volume", "-i", "", 164, 0},
      {"mute", "-i", "", 166, 0},          {"dualenable", "-c", "", 156, 0},
      {"dualset", "-i", "", 157, 0},       {"chdbset", "-i", "", 159, 0},
      {"screenmode", "-m", "", 161, 0},    {"parentlock", "-c", "", 172, 0},
      {"agerate", "-a", "", 173, 0},
  };
  for (const auto& o : options) {
    const kvo::cmd::ValueRange range = kvo::cmd::value_range(o.code, o.word_index);
    ASSERT_TRUE(range.bounded()) << o.word << " " << o.option;
    // Takes 64 bits so that one step past an end can't overflow. For volume and 101 it builds
    // "volume -i 101 " with nothing after the last space.
    const auto line = [&](int64_t v) {
      return std::string(o.word) + " " + o.option + " " + std::to_string(v) + " " + o.others;
    };
    for (const int64_t end : {int64_t{range.min}, int64_t{range.max}}) {
      // An end at the limit of 32 bits has no 32-bit value beyond it that could be refused for its
      // range, so that end is skipped and the other one is still tested.
      if (end == INT32_MIN || end == INT32_MAX) continue;
      const std::string taken = line(end);
      EXPECT_EQ(run(taken.c_str()).find(">>[CUI]"), std::string::npos) << taken;
      const auto posted = drain();
      ASSERT_EQ(posted.size(), 1u) << taken;
      EXPECT_EQ(posted[0].code, o.code) << taken;
      // The payload must reach the indexed word before it is read.
      ASSERT_GT(posted[0].words.size(), static_cast<size_t>(o.word_index)) << taken;
      EXPECT_EQ(posted[0].words[static_cast<size_t>(o.word_index)], end) << taken;
      // What the console posts the dispatcher takes.
      EXPECT_EQ(kvo::cmd::value_out_of_range(o.code, posted[0].words.data()), -1) << taken;
      // Steps outward from whichever end is being tested: for 0 to 100, the low end gives -1 and
      // the high end gives 101.
      const int64_t past = end == range.min ? end - 1 : end + 1;
      const std::string refused = line(past);
      EXPECT_EQ(run(refused.c_str()), ">>[CUI] " + std::string(o.word) + ": " + o.option + " " +
                                          std::to_string(past) + " is out of range (" +
                                          kvo::cmd::range_text(range) + "), nothing changed\n")
          << refused;
      EXPECT_TRUE(drain().empty()) << refused;
    }
  }
  // The issue's own line: a scan for country 7 posts nothing.
  EXPECT_EQ(run("scan -c 7"), ">>[CUI] scan: -c 7 is out of range (0 to 1), nothing changed\n");
  EXPECT_TRUE(drain().empty());
}

// A command queued on the local list wakes whoever waits for it (the service's
// main loop), once per command; a refused line queues nothing and wakes nobody.
int g_queued = 0;
// The callback is a plain function without an argument, so its count has to live in a global.
void count_queued() { ++g_queued; }

// Counts callback calls against queued commands: two accepted lines give 2, and two refused lines
// and the help screen leave it there.
TEST_F(Console, QueuedCommandsWakeTheMainLoop) {
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetCommandQueued(count_queued);
  // Reset after the callback is set, so that only the lines below count.
  g_queued = 0;
  run("volume -i 5");
  run("show");
  EXPECT_EQ(g_queued, 2);
  run("volume -i 500");
  run("bogus");
  run("help");
  EXPECT_EQ(g_queued, 2);
  // Emptied before the next steps; the count of calls matches the commands really on the list.
  EXPECT_EQ(drain().size(), 2u);
  // Sent to the transport: not queued here.
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Show(KVO_CMD_DEST_TRANSPORT);
  EXPECT_EQ(g_queued, 2);
  // The callback stays set beyond this test unless it is removed, and later tests would go on
  // calling it. The "show" after this must work without one.
  KVO_PVL_VIDIRIZOZ_CMD_PROCESS_SetCommandQueued(nullptr);
  run("show");
  EXPECT_EQ(g_queued, 2);
  drain();
}

// The readers report in different ways: the option, string, file and on/off readers return 1 when
// they find something, the window reader returns -1 when parts are missing, and the mute reader
// returns the state itself.
TEST_F(Console, SupportReaders) {
  int v = 0;
  EXPECT_EQ(KVO_CUI_GetOptionAttached("zoom -i12", "-i", &v), 1);
  EXPECT_EQ(v, 12);
  // Room for seven characters and the terminator, which is why the path below stops at "/mnt/SD".
  char text[8];
  EXPECT_EQ(KVO_CUI_GetString("open -d /mnt/SD0/a/long/path\n", "-d", text, sizeof text), 1);
  EXPECT_STREQ(text, "/mnt/SD");  // cut to the output's capacity
  int x, y, w, h;
  EXPECT_EQ(KVO_CUI_GetWindow("win -x 1 -y 2 -w 3 -h 4", &x, &y, &w, &h), 1);
  EXPECT_EQ(w, 3);
  // Two of the four values are not enough for a window.
  EXPECT_EQ(KVO_CUI_GetWindow("win -x 1 -y 2", &x, &y, &w, &h), -1);
  EXPECT_EQ(KVO_CUI_GetOnOff("caption off", &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(KVO_CUI_GetOnOff("caption on", &v), 1);
  EXPECT_EQ(v, 1);
  const struct {
    const char* line;
    int mute;
  } mutes[] = {{"mute on", 1},    {"  \tmute off\r\n", 0}, {"mute on\n", 1},
               {"mute", -1},      {"mute onward", -1},     {"mute -i 1", -1},
               {"volume on", -1}, {"xmute on", -1},        {"", -1}};
  // 1 is on, 0 is off and -1 is not a mute line. Both words must match whole, so "mute onward" and
  // "xmute on" give -1, while blanks around them and a trailing line end are accepted.
  for (const auto& c : mutes) EXPECT_EQ(KVO_CUI_GetMute(c.line), c.mute) << c.line;
  const struct {
    const char* line;
    int found;
    const char* token;
  } files[] = {{"play -f /mnt/a.ts -c 2", 1, "/mnt/a.ts"},
               {"play -f/mnt/b.ts\n", 1, "/mnt/b.ts"},
               {"play -c 2 -f\tname\r\n", 1, "name"},
               {"play -f", 0, ""},
               {"play -c 2", 0, ""},
               {"play -f a_very_long_name", 1, "a_very_lo"}};  // cut to the output's capacity
  for (const auto& c : files) {
    // Filled beforehand so that a failed search has to clear it: "play -f" returns 0 and must
    // leave an empty string, not "junk". The ten bytes hold nine characters and the terminator.
    char token[10] = "junk";
    EXPECT_EQ(KVO_CUI_GetFileToken(c.line, token, sizeof token), c.found) << c.line;
    EXPECT_STREQ(token, c.token) << c.line;
  }
  testing::internal::CaptureStdout();
  // The argument comes back unchanged. The captured text below holds one message for the two
  // calls, so a code without a text prints nothing.
  EXPECT_EQ(KVO_PrintErrorMessage(0x1234), 0x1234);
  KVO_PrintErrorMessage(0x90005001);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nKVO Error Message : KVO_CMD_ERROR_INVALID_PARAMETER\n");
}

TEST_F(Console, HelpScreen) {
  const std::string out = run("help");
  std::vector<std::string> lines;
  // Cuts the output at each newline; text after the last newline would not become a line.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  // Two empty lines, the title, 35 table and frame lines, the closing line, an empty line.
  ASSERT_EQ(lines.size(), 39u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2].substr(0, 26), "#########################[");
  // The table, its frame and the closing line are 106 characters wide.
  for (size_t i = 3; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].size(), 106u) << i << ": " << lines[i];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the line stays free.
  EXPECT_EQ(lines[4].rfind("# Channel set            : set -c [ch no]", 0), 0u);
  EXPECT_EQ(lines.back(), "");
}

// Shows how a read from the console device divides its input: it stops at a line end even when
// more bytes are waiting, and a line longer than the buffer arrives in several reads.
TEST_F(Console, LinesThroughTheStandInInPiecesOfAtMost1023Bytes) {
  kvo::platform::install_standins();
  ASSERT_TRUE(kvo::platform::console::make_fifo());
  // Opened for reading and writing because a non-blocking open for writing alone fails on a FIFO
  // that has no reader yet, and the reader is opened after this.
  const int writer = ::open(kvo::platform::console::fifo_path().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const int fd = kvo_dev_open("/dev/console", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string text = std::string(3000, 'a') + "\nexit\n";
  // All 3006 bytes are written before the first read, so the sizes below come from the reader and
  // not from the timing of the writes.
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::vector<size_t> pieces;
  std::string last;
  // Ends at the last line, or after ten reads if that never arrives.
  for (int i = 0; i < 10 && last != "exit\n"; ++i) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most two seconds, so missing input fails the test instead of hanging it.
    ASSERT_EQ(kvo_dev_poll(&p, 1, 2000), 1);
    char buf[1024];
    // One byte less than the buffer, which makes 1023 the largest piece.
    const ssize_t n = kvo_dev_read(fd, buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    pieces.push_back(static_cast<size_t>(n));
    last.assign(buf, static_cast<size_t>(n));
  }
  // The first three pieces add up to 3001, the long line with its newline; "exit" and its newline
  // come alone as the last 5.
  EXPECT_EQ(pieces, (std::vector<size_t>{1023, 1023, 955, 5}));
  kvo_dev_close(fd);
  ::close(writer);
}

// The console thread says when it reads the console, before any line it takes:
// scripts write their first line after that line.
TEST_F(Console, ThreadSaysReadyBeforeItTakesALine) {
  kvo::platform::install_standins();
  ASSERT_TRUE(kvo::platform::console::make_fifo());
  // The writing end is open before the thread starts, so the console has a peer from its first
  // read.
  const int writer = ::open(kvo::platform::console::fifo_path().c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // Has to be set before the Init below, as this is what asks for the console; it is set back to 0
  // after the Deinit.
  kvo_service_options().uart_console = 1;
  // Capture starts before Init because the thread may print its ready line at once. run() can't be
  // used while it lasts.
  testing::internal::CaptureStdout();
  ASSERT_EQ(KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init(), 0);
  // Safe to write without waiting for the ready line: the FIFO holds the bytes until the thread
  // reads them.
  ASSERT_EQ(::write(writer, "show\n", 5), 5);
  std::vector<Posted> posted;
  // Polls every 10 ms for up to 5 seconds and stops as soon as a command shows up, since the line
  // is handled on another thread.
  for (int i = 0; i < 500 && posted.empty(); ++i) {
    usleep(10 * 1000);
    posted = drain();
  }
  // Shutdown and the resetting of the option come before the checks on the result, so a failed
  // check does not leave the console running for later tests.
  KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit();
  kvo_service_options().uart_console = 0;
  ::close(writer);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(posted.size(), 1u) << "the line was not read";
  EXPECT_EQ(posted[0].code, 147);
  // Searched for as a part of the output, because starting and stopping may print other lines
  // around it.
  EXPECT_NE(out.find("[KVO_PVL_VIDIRIZOZ_CUI_Poll] console ready\n"), std::string::npos) << out;
}

}  // namespace
