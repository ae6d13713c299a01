/*
 * Runs a text console on its own thread: each pass polls /dev/console and the stop event, takes
 * what was read as one command line and then handles at most one queued response. A line is
 * matched to a command word, its options are checked against the rules, and then the GUI function
 * for that command is called with the values. The thread shares the console record and the stop
 * event with Init and Deinit without a lock, so both are set up before the thread starts and
 * closed after it is joined. The later functions reuse the same option reader for other lines:
 * strings, window positions, on/off words, file names and clock values. The last one turns error
 * codes into text.
 */
#include "service/core/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/kvo_cmd_process.h"
#include "client/kvo_gui_api.h"
#include "common/kvo_ckc.h"
#include "common/kvo_thread.h"
#include "platform/device_seam.h"
#include "service/core/command_values.h"
#include "service/core/process_core.h"

namespace {

// The size counts the terminator, so a line carries at most 1023 characters.
constexpr int kLineBytes = 1024;
constexpr int kLocal = KVO_CMD_DEST_LOCAL;

// The console's state. A negative fd means no console, and the default values let Open reset the
// record by assigning a new one. last_code holds the Code of the last accepted command, or 0 after
// a refused or unknown line.
struct Console {
  int fd = -1;
  pollfd poll_record{};
  int timeout_ms = 1000;
  int last_code = 0;
};
Console g_console;

pthread_t g_thread{};
// Atomic because Init and Deinit write it while the UI thread reads it; the thread's loop goes on
// while it is 1.
std::atomic<int> g_run{0};
// Written when the UI thread is being stopped: the console wait ends at once
// instead of holding the program's end for up to its whole second.
int g_stop_fd = -1;
// Tells Deinit whether g_thread names a thread that can be joined. It is set after a successful
// create and cleared after the join, so a failed Init or a second Deinit does not join. It is a
// plain bool, so Init and Deinit must not run at the same time.
bool g_thread_started = false;
KvoUiThreadCreator g_create_thread = kvo_pvl_thread_create_sched;

// Numbering starts at 1 so that 0 stays free for "no command" in last_code.
enum Code {
  kSetDisplay = 1,
  kSet2,
  kSet,
  kScanStop,
  kScan1,
  kScan,
  kPreset,
  kShow,
  kInfo,
  kHandover,
  kEpg,
  kSubtitle,
  kAudioTrack,
  kAudioMode,
  kVolume,
  kMute,
  kPlayStop,
  kDualEnable,
  kDualSet,
  kGetSignal,
  kChDbSet,
  kScreenMode,
  kClearFb,
  kHookMalloc,
  kParentLock,
  kAgeRate,
  kLog,
  kHelp,
  kExit,
};

// length must equal the number of characters in word, since that many are compared with the start
// of the line.
struct Word {
  const char* word;
  int length;
  int code;
};

// The order matters: a line is compared with each word as a prefix and the first match wins, so a
// longer word must stand before the shorter one it begins with. With "scan" placed before "scan1",
// the line "scan1 -c 13" would run as scan; the same holds for "setdisplay" and "set2" against
// "set".
const Word kWords[] = {
    {"setdisplay", 10, kSetDisplay},
    {"set2", 4, kSet2},
    {"set", 3, kSet},
    {"scanstop", 8, kScanStop},
    {"scan1", 5, kScan1},
    {"scan", 4, kScan},
    {"preset", 6, kPreset},
    {"show", 4, kShow},
    {"info", 4, kInfo},
    {"handover", 8, kHandover},
    {"epg", 3, kEpg},
    {"subtitle", 8, kSubtitle},
    {"audiotrack", 10, kAudioTrack},
    {"audiomode", 9, kAudioMode},
    {"volume", 6, kVolume},
    {"mute", 4, kMute},
    {"playstop", 8, kPlayStop},
    {"dualenable", 10, kDualEnable},
    {"dualset", 7, kDualSet},
    {"getsignal", 9, kGetSignal},
    {"chdbset", 7, kChDbSet},
    {"screenmode", 10, kScreenMode},
    {"clearfb", 7, kClearFb},
    {"hookmalloc", 10, kHookMalloc},
    {"parentlock", 10, kParentLock},
    {"agerate", 7, kAgeRate},
    {"log", 3, kLog},
    {"help", 4, kHelp},
    {"exit", 4, kExit},
};

// Line ends count as separators too, so the newline that closes a console line does not become
// part of its last value.
bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A command's options, checked before anything is posted: each one required
// or optional (checked when given), and where its value goes. A value that
// goes into a word of the posted command as it is takes its range from the
// table of command values, the one the dispatcher checks too. A choice that
// the GUI API turns into another value before posting has its own range here.
constexpr int kChoice = -1;

// One option of a command. min and max are read for a choice; for a payload word they keep their
// defaults and the table's range is used instead.
struct OptionRule {
  const char* option;
  bool required;
  int word;                                  // the payload word of the posted command, or kChoice
  int32_t min = INT32_MIN, max = INT32_MAX;  // a choice's range
};

// An option whose value is word `word` of the posted payload.
constexpr OptionRule value(const char* option, bool required, int word) {
  return {option, required, word};
}
// An option the GUI API turns into a payload value.
constexpr OptionRule choice(const char* option, int32_t min, int32_t max) {
  return {option, false, kChoice, min, max};
}

// Ties a command word to its checks. posts serves to look up ranges; the posting itself is done by
// the GUI function called in ProcCommand, so the two must name the same command. Unused entries of
// options have a null option, which ends the list.
struct CommandRule {
  int code;
  int32_t posts;  // the command code posted
  const char* usage;
  OptionRule options[5];
};

// A command without a row here, such as show or log, is run without an option check. The word
// numbers must follow the payload order of the command table, or a value is checked against
// another value's range. The upper limit of scan's -a leaves room for the 10 added later:
// 2147483637 + 10 is exactly the largest 32-bit value, and one more would overflow.
const CommandRule kRules[] = {
    {kSetDisplay,
     KVO_CMD_SETVIDEOOUTPUTPATH,
     "setdisplay -o [0:LCD, 1:TV, 2:HDMI]",
     {value("-o", true, 0)}},
    {kSet,
     KVO_CMD_SET,
     "set -c [ch no] -t [3digit] -a [AudioTrack] -m [DualMono]",
     {value("-c", true, 0), value("-t", true, 1), value("-a", false, 2), value("-m", false, 3)}},
    {kSet2,
     KVO_CMD_SET2,
     "set2 -c [ch no] -s [serviceid] -a [AudioTrack] -m [DualMono]",
     {value("-c", true, 0), value("-s", true, 1), value("-a", false, 2), value("-m", false, 3)}},
    // The area index becomes the area code + 10, the band choice a band mask.
    {kScan,
     KVO_CMD_SCAN,
     "scan -t [0(init)1(reinit)2(area)] -c [country] -a [area] -f [0(U)1(V+U)2(ALL)]",
     {value("-t", false, 0), value("-c", false, 1), choice("-a", 0, INT32_MAX - 10),
      choice("-f", 0, 2)}},
    {kScan1,
     KVO_CMD_SCANSINGLE,
     "scan1 -c [ch no] -t [1(tune only)0(scan)] -d [1(delete Ch DB)0(not)]",
     {value("-c", true, 0), value("-t", false, 1), value("-d", false, 2)}},
    {kPreset, KVO_CMD_PRESET, "preset -a [areacode]", {value("-a", true, 0)}},
    {kHandover, KVO_CMD_HANDOVER, "handover -c [1(on)0(off)]", {value("-c", true, 0)}},
    {kEpg,
     KVO_CMD_EPGUPDATE,
     "epg -d [-1:whole 0~:dayoffset] -c [ch no] -s [svd_id] -f [1:PF,2:sche,3/0:all]",
     {value("-d", false, 0), value("-c", false, 1), value("-s", false, 2), value("-f", false, 3)}},
    {kSubtitle,
     KVO_CMD_SETSUBTITLE,
     "subtitle -c [1(on)0(off)] -t [0(0ff)1,2(idx)] -i [0(0ff)1,2(idx)]",
     {value("-c", true, 0), value("-t", false, 1), value("-i", false, 2)}},
    {kAudioTrack, KVO_CMD_SETAUDIOTRACK, "audiotrack -i [index]", {value("-i", true, 0)}},
    {kAudioMode,
     KVO_CMD_SETAUDIOMODE,
     "audiomode -i [0(main) 1(sub) 2(main+sub)]",
     {value("-i", true, 0)}},
    {kVolume, KVO_CMD_SETAUDIOVOLUME, "volume -i [0 ~ 100]", {value("-i", true, 0)}},
    {kMute, KVO_CMD_SETAUDIOMUTE, "mute -i [0(off)1(on)]", {value("-i", true, 0)}},
    {kDualEnable, KVO_CMD_ENABLEDUALCHANNEL, "dualenable -c [1(on)0(off)]", {value("-c", true, 0)}},
    {kDualSet, KVO_CMD_SETDUALCHANNEL, "dualset -i [index(0,1)]", {value("-i", true, 0)}},
    {kChDbSet, KVO_CMD_SETCHANNELDBINDEX, "chdbset -i [0:HOME,1:AUTO]", {value("-i", true, 0)}},
    {kScreenMode,
     KVO_CMD_SETSCREENMODE,
     "screenmode -m [0(16:9) 1(4:3) 2(FULL)]",
     {value("-m", true, 0)}},
    {kParentLock, KVO_CMD_SETPARENTALLOCK, "parentlock -c [0(off),1(ON)]", {value("-c", true, 0)}},
    {kAgeRate,
     KVO_CMD_SETAGERATE,
     "agerate -a [0(No),1(10),2(12),3(14),4(16),5(18)]",
     {value("-a", true, 0)}},
    {kHookMalloc,
     KVO_CMD_HOOKMALLOCINFO,
     "hookmalloc -m [mode] -a [p1] -b [p2] -c [p3] -d [p4]",
     {value("-m", false, 0), value("-a", false, 1), value("-b", false, 2), value("-c", false, 3),
      value("-d", false, 4)}},
};

// The range an option's value must lie in.
kvo::cmd::ValueRange range_of(const CommandRule& rule, const OptionRule& o) {
  if (o.word == kChoice) return {o.option, o.min, o.max};
  return kvo::cmd::value_range(rule.posts, o.word);
}

// The bounded copy of a line: at most 1023 bytes, always terminated.
void copy_line(const char* line, char (&buf)[kLineBytes]) {
  // strncpy writes no terminator when the source fills its whole count, so the cleared last byte
  // is what ends a long line. A null line gives an empty string, which GetOnOff relies on since it
  // does not test for null itself.
  std::memset(buf, 0, sizeof buf);
  if (line != nullptr) std::strncpy(buf, line, sizeof buf - 1);
}

// The first token of buf containing option; its start and the option's offset.
const char* find_token(char* buf, const char* option, const char** token_end) {
  // buf is changed during the search but is back as it was on return. The result and token_end
  // point into buf, so they are good only as long as the caller's buffer lives.
  char* p = buf;
  while (*p != '\0') {
    while (*p != '\0' && separator(*p)) ++p;
    if (*p == '\0') break;
    char* end = p;
    while (*end != '\0' && !separator(*end)) ++end;
    // The token is cut off with a terminator for the search, so strstr cannot find a match that
    // lies in a later token. The saved character goes back before the return because the callers
    // read on past the token's end to find a value in the next one.
    const char saved = *end;
    *end = '\0';
    // The option may stand anywhere in the token, not just at its start: for "-t" in "set -c 13 -t
    // 101" the tokens "set", "-c" and "13" are passed over and "-t" is the hit.
    const char* hit = std::strstr(p, option);
    *end = saved;
    if (hit != nullptr) {
      *token_end = end;
      return hit;
    }
    p = end;
  }
  return nullptr;
}

// An option as every reader of the console takes it: the first token that
// contains the option text, and its value: the rest of that token when the
// value is written against the option ("-i500"), else the next token
// ("-i 500"); empty when the line ends there.
struct OptionValue {
  bool found = false;
  std::string text;
};

OptionValue read_option(const char* line, const char* option) {
  OptionValue out;
  // An empty option is turned away here because strstr would find it in the first token of the
  // line.
  if (line == nullptr || option == nullptr || option[0] == '\0') return out;
  char buf[kLineBytes];
  copy_line(line, buf);
  const char* end = nullptr;
  const char* hit = find_token(buf, option, &end);
  if (hit == nullptr) return out;
  out.found = true;
  // For "-i500" this points at the "5", before the token's end, and the text is "500". For "-i
  // 500" it equals the end, so the separators are skipped and the next token is measured. That
  // next token is taken whatever it is: in "-c -t 101" the value of -c is "-t", which the number
  // check then refuses.
  const char* v = hit + std::strlen(option);
  if (v == end) {
    while (*v != '\0' && separator(*v)) ++v;
    end = v;
    while (*end != '\0' && !separator(*end)) ++end;
  }
  // The text is copied out because buf ends with this function.
  out.text.assign(v, end);
  return out;
}

bool hex_prefix(const std::string& t) {
  // At least one character must follow the prefix. A bare "0x" is thus handled as decimal text,
  // where the "x" makes whole_number refuse it.
  return t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
}

// The whole text as a number: decimal with an optional sign, or 0x and
// hexadecimal digits; false for anything else (empty, letters, trailing
// text). A number beyond 64 bits is held at the nearest limit.
bool whole_number(const std::string& t, long long* value) {
  const bool hex = hex_prefix(t);
  // Index of the first digit. A sign is skipped for decimal text only, so "-5" is a number and
  // "-0x10" is not, since its "x" is met as a decimal digit.
  const size_t first = hex ? 2 : (!t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0);
  // Catches the empty text and a lone sign: for "-" both first and the size are 1.
  if (first >= t.size()) return false;
  for (size_t i = first; i < t.size(); ++i) {
    // The character tests are undefined for negative values, which a plain char above 127 can be.
    const auto c = static_cast<unsigned char>(t[i]);
    if ((hex ? std::isxdigit(c) : std::isdigit(c)) == 0) return false;
  }
  *value = hex ? std::strtoll(t.c_str() + 2, nullptr, 16) : std::strtoll(t.c_str(), nullptr, 10);
  return true;
}

// The value a reader stores: the leading number of the text (hexadecimal
// after 0x, else decimal), 0 when there is none.
int leading_number(const std::string& t) {
  // For a value that options_valid has accepted this gives the same number as whole_number. Text
  // that has not been checked may carry a tail, which is dropped: "12abc" gives 12.
  if (hex_prefix(t)) {
    // Unsigned, so that too many digits wrap and leave the low 32 bits instead of overflowing a
    // signed int. "0x1F" goes 1, then 1 * 16 + 15 = 31; "0xFFFFFFFF" comes out as -1.
    unsigned v = 0;
    for (size_t i = 2; i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])); ++i)
      v = v * 16 +
          static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(t[i]))
                                    ? t[i] - '0'
                                    : std::tolower(static_cast<unsigned char>(t[i])) - 'a' + 10);
    return static_cast<int>(v);
  }
  return static_cast<int>(std::strtol(t.c_str(), nullptr, 10));
}

// A value for a reply line: at most 40 characters, unprintable ones as '?'.
std::string printable(std::string text) {
  // Cut first, so the dots come on top of the 40 characters. Replacing what cannot be printed
  // keeps control characters typed on the line out of the reply.
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  for (char& c : text)
    if (std::isprint(static_cast<unsigned char>(c)) == 0) c = '?';
  return text;
}

// The console's check of a command's options: a missing option, a value that
// is not a number or lies outside its range refuses the line with one reply
// and nothing is posted.
bool options_valid(const char* line, const char* word, int code) {
  for (const CommandRule& rule : kRules) {
    if (rule.code != code) continue;
    // Options are checked in the order of the row and the first bad one ends the check, so a line
    // with two mistakes gets one reply, about the earlier option in the row.
    for (const OptionRule& o : rule.options) {
      if (o.option == nullptr) break;
      const OptionValue found = read_option(line, o.option);
      if (!found.found) {
        // An optional value left out is read as 0 later by opt.
        if (!o.required) continue;
        printf(">>[CUI] %s: missing option %s, nothing changed (usage: %s)\n", word, o.option,
               rule.usage);
        return false;
      }
      // Kept in 64 bits until the range is checked. Narrowed first, 4294967296 would become 0 and
      // could pass as a valid value.
      long long v = 0;
      if (!whole_number(found.text, &v)) {
        printf(">>[CUI] %s: %s needs a number, not '%s', nothing changed (usage: %s)\n", word,
               o.option, printable(found.text).c_str(), rule.usage);
        return false;
      }
      // For "scan -f 3" the choice's own range of 0 to 2 applies, so the line is refused before
      // the GUI function is called.
      const kvo::cmd::ValueRange range = range_of(rule, o);
      if (range.holds(v)) continue;
      // An unbounded range is the full 32-bit one, so failing it means the number is too large or
      // too small for an int. The typed text is shown here, not v, because v may have been held at
      // the 64-bit limit.
      if (!range.bounded())
        printf(">>[CUI] %s: %s %s does not fit 32 bits, nothing changed\n", word, o.option,
               printable(found.text).c_str());
      else
        printf(">>[CUI] %s: %s %lld is out of range (%s), nothing changed\n", word, o.option, v,
               kvo::cmd::range_text(range).c_str());
      return false;
    }
    return true;
  }
  // A command with no row has nothing to check and passes.
  return true;
}

// Gives 0 both for an option that is absent and for one given as 0; callers that must tell them
// apart use the return value of GetOption.
int opt(const char* line, const char* option) {
  int v = 0;
  KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, option, &v);
  return v;
}
bool has(const char* line, const char* option) {
  return KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, option, nullptr) != 0;
}

// Without the console the thread has only the response list to look at, which
// the service never fills: it looks once a second (or at once when stopped)
// instead of waking every 10 ms for nothing.
constexpr int kNoConsoleWaitMs = 1000;

void wait_for_stop(int ms) {
  if (g_stop_fd < 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  // The event is polled but not read, so once written it stays ready and every later wait ends at
  // once too.
  pollfd p{g_stop_fd, POLLIN, 0};
  poll(&p, 1, ms);  // a signal ends it early: the loop looks again
}

void* KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread(void*) {
  printf("[%s] TID(%d) \n", "KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread",
         static_cast<int>(syscall(SYS_gettid)));
  // From here on the console is read: a line written to it now is taken
  // (scripts wait for this line before they write one).
  if (kvo_service_options().uart_console > 0 && g_console.fd >= 0)
    printf("[%s] console ready\n", "KVO_PVL_VIDIRIZOZ_CUI_Poll");
  // The flag is looked at once per pass, so a stop takes effect when the current wait and the
  // handling of a response are over.
  while (g_run.load() == 1) {
    if (kvo_service_options().uart_console > 0)
      KVO_PVL_VIDIRIZOZ_CUI_Poll();
    else
      wait_for_stop(kNoConsoleWaitMs);
    // At most one response is taken per pass, so the console is looked at again between two of
    // them.
    if (KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetResponseCount() == 0) {
      usleep(10 * 1000);
      continue;
    }
    CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopResponse();
    if (m == nullptr) continue;
    // The two branches only print. A message of another class goes on to its callback as well.
    if (m->msg_class == KVO_CMD_CLASS_RESPONSE)
      printf("[%s:%d] %d \n", "KVO_PVL_VIDIRIZOZ_UI_PROCESS_ProcMessage",
             m->code == KVO_CMD_SCAN ? 58 : 62, m->code);
    else if (m->msg_class == KVO_CMD_CLASS_INDICATION && m->code == KVO_CMD_IND_OPERAND_ERROR)
      printf("[%s:%d] <KVO_CMD_IND> KVO_OPERAND_ERROR\n",
             "KVO_PVL_VIDIRIZOZ_UI_PROCESS_ProcMessage", 71);
    // The callback gets a null payload when the flag is set or the size is below 1, so it must
    // test the pointer before reading.
    if (m->callback != nullptr)
      m->callback(m->flag != 0 || m->size < 1 ? nullptr : m->payload, m->size, m->flag);
    // Freed after the callback has returned, as the callback is handed the message's payload.
    KVO_Msg_Free(m);
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// UI process thread
// ---------------------------------------------------------------------------
int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init() {
  // The console comes first because the thread looks at its descriptor as soon as it starts. A
  // failed open does not fail Init: the thread then runs for responses and the stop event alone.
  if (kvo_service_options().uart_console > 0) KVO_PVL_VIDIRIZOZ_CUI_Open();
  if (g_stop_fd < 0) g_stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_stop_fd < 0)
    printf("[%s] no stop event (%s): the thread's stop waits for the console's time-out\n",
           "KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init", std::strerror(errno));
  // Set before the thread is created; otherwise a thread that starts quickly could read 0 and
  // leave its loop at once.
  g_run = 1;
  const int rc =
      g_create_thread(&g_thread, KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread, nullptr, SCHED_OTHER, 0);
  if (rc != 0) {
    g_run = 0;
    printf("[%s:%d] KVO_PVL_VIDIRIZOZ_UI_PROCESS_Thread create failed !!\n",
           "KVO_PVL_VIDIRIZOZ_UI_PROCESS_Init", 135);
    // The caller gets a negative value whichever sign the creator uses: 11 becomes -11 and -11
    // stays. The console and the stop event are still open at this point; Deinit closes them and
    // skips the join.
    return rc > 0 ? -rc : rc;
  }
  g_thread_started = true;
  return 0;
}

// Takes effect at the next Init; a thread already running is not touched. Null brings back the
// default creator.
void KVO_PVL_VIDIRIZOZ_UI_PROCESS_SetThreadCreator(KvoUiThreadCreator create) {
  g_create_thread = create != nullptr ? create : kvo_pvl_thread_create_sched;
}

// Must be called from a thread other than the UI thread, which it waits for.
int KVO_PVL_VIDIRIZOZ_UI_PROCESS_Deinit() {
  // Cleared before the event is written, so the thread finds 0 when it wakes.
  g_run = 0;
  if (g_thread_started) {
    if (g_stop_fd >= 0) {
      // An eventfd takes its count as an 8-byte integer, hence the fixed-width type.
      const uint64_t one = 1;
      ssize_t n = write(g_stop_fd, &one, sizeof one);
      (void)n;  // a full counter ends the wait all the same
    }
    pthread_join(g_thread, nullptr);
    g_thread_started = false;
  }
  // Closed after the join, since until then the thread may still be polling this descriptor. The
  // -1 makes the next Init create a new event.
  if (g_stop_fd >= 0) close(g_stop_fd);
  g_stop_fd = -1;
  if (kvo_service_options().uart_console > 0) KVO_PVL_VIDIRIZOZ_CUI_Close();
  return 0;
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------
void KVO_PVL_VIDIRIZOZ_CUI_Open() {
  // Starts from a fresh record, so last_code is 0 again. A console that is open must be closed
  // before this call, because its descriptor is overwritten here.
  g_console = Console{};
  // Non-blocking, so a read that finds no data returns at once instead of holding the thread where
  // a stop could not reach it.
  g_console.fd = kvo_dev_open("/dev/console", O_RDWR | O_NONBLOCK);
  if (g_console.fd < 0) printf("[%s] /dev/console open fail\n", "KVO_PVL_VIDIRIZOZ_CUI_Open");
  g_console.poll_record.fd = g_console.fd;
  g_console.poll_record.events = POLLIN | POLLPRI;
  g_console.timeout_ms = 1000;
}

void KVO_PVL_VIDIRIZOZ_CUI_Close() {
  if (g_console.fd >= 0) kvo_dev_close(g_console.fd);
  // Marks the console as gone, so a second Close does nothing and Poll leaves it out.
  g_console.fd = -1;
}

// Returns 1 when a command was accepted, 0 on a time-out, a stop, a failed read or a line that was
// not accepted.
int KVO_PVL_VIDIRIZOZ_CUI_Poll() {
  // The console and the thread's stop event, up to the time-out: the wait
  // ends for a line or a stop, never on a timer of its own.
  pollfd p[2] = {g_console.poll_record, {g_stop_fd, POLLIN, 0}};
  p[0].fd = g_console.fd;  // negative (no console): left out by poll
  p[0].revents = 0;
  // With neither descriptor to wait on, the time-out is slept so that the thread's loop keeps its
  // pace.
  if (p[0].fd < 0 && p[1].fd < 0) {
    usleep(static_cast<useconds_t>(g_console.timeout_ms) * 1000);
    return 0;
  }
  const int ready = kvo_dev_poll(p, 2, g_console.timeout_ms);
  // A wait ended by the stop event leaves the console's revents empty and returns here, and the
  // thread's loop then sees the cleared flag.
  if (ready <= 0 || p[0].fd < 0 || (p[0].revents & (POLLIN | POLLPRI)) == 0) return 0;
  char buf[kLineBytes] = {};
  // One byte stays free for the terminator.
  const ssize_t n = kvo_dev_read(g_console.fd, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(buf);
}

int KVO_PVL_VIDIRIZOZ_CUI_LastCode() { return g_console.last_code; }

// The value is set to 0 before the search, so an absent option leaves 0 and not the caller's old
// content. The return value says whether the option was there, even when no number followed it. No
// range or format is checked: that is the work of options_valid.
int KVO_PVL_VIDIRIZOZ_CUI_GetOption(const char* line, const char* option, int* value) {
  if (value != nullptr) *value = 0;
  const OptionValue found = read_option(line, option);
  if (!found.found) return 0;
  if (value != nullptr) *value = leading_number(found.text);
  return 1;
}

// Returns 1 when the word is known and its options pass, 0 for a null, unknown or refused line.
// The command word must be the first thing on the line, as leading spaces are not skipped.
int KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(const char* line) {
  if (line == nullptr) return 0;
  const Word* found = nullptr;
  for (const Word& w : kWords)
    if (std::strncmp(line, w.word, static_cast<size_t>(w.length)) == 0) {
      found = &w;
      break;
    }
  if (found == nullptr) {
    g_console.last_code = 0;
    // An empty word comes from an empty line or one that starts with a separator; it gets the
    // short hint instead of an unknown-command reply.
    const std::string word = printable(std::string(line, std::strcspn(line, " \t\r\n")));
    if (word.empty())
      printf(">>[CUI] type 'help'\n");
    else
      printf(">>[CUI] unknown command '%s': type 'help' for the commands\n", word.c_str());
    return 0;
  }
  // Nothing is posted before this check has passed, so a bad last option cannot leave a command
  // half done.
  if (!options_valid(line, found->word, found->code)) {
    g_console.last_code = 0;
    return 0;
  }
  g_console.last_code = found->code;
  const char* l = line;
  // The options are read again from the same line. Those with a row were checked above, so they
  // fit their ranges here, and an optional one that was left out is posted as 0.
  switch (found->code) {
    case kSetDisplay: KVO_PVL_VIDIRIZOZ_GUI_SetVideoOutputPath_Dest(kLocal, opt(l, "-o")); break;
    case kSet2:
      KVO_PVL_VIDIRIZOZ_GUI_Set2_Dest(kLocal, opt(l, "-c"), opt(l, "-s"), opt(l, "-a"),
                                      opt(l, "-m"), 0);
      break;
    case kSet:
      KVO_PVL_VIDIRIZOZ_GUI_Set_Dest(kLocal, opt(l, "-c"), opt(l, "-t"), opt(l, "-a"), opt(l, "-m"),
                                     0);
      break;
    case kScanStop: KVO_PVL_VIDIRIZOZ_GUI_ScanStop_Dest(kLocal); break;
    case kScan1: {
      int channel = 0;
      // The row for scan1 already requires -c; the second test also turns away a negative channel,
      // whatever range the table states.
      if (KVO_PVL_VIDIRIZOZ_CUI_GetOption(l, "-c", &channel) == 0 || channel < 0) {
        printf("Wrong parameter!\n");
        break;
      }
      const int tune = opt(l, "-t"), clear = opt(l, "-d");
      printf("[%s] Scan ch(%d) tuneonly(%d) clearDB(%d) \n", "KVO_PVL_VIDIRIZOZ_CUI_Cmd_ScanSingle",
             channel, tune, clear);
      KVO_PVL_VIDIRIZOZ_GUI_ScanSingle_Dest(kLocal, channel, tune, clear);
      break;
    }
    case kScan:
      // Area and band are handed over as typed; the GUI function makes the payload values from
      // them, which is why their rules are choices.
      KVO_PVL_VIDIRIZOZ_GUI_Scan_Dest(kLocal, opt(l, "-t"), opt(l, "-c"), opt(l, "-a"),
                                      opt(l, "-f"));
      break;
    case kPreset: KVO_PVL_VIDIRIZOZ_GUI_Preset_Dest(kLocal, opt(l, "-a")); break;
    case kShow: KVO_PVL_VIDIRIZOZ_GUI_Show_Dest(kLocal); break;
    case kInfo: KVO_PVL_VIDIRIZOZ_GUI_Info_Dest(kLocal); break;
    case kHandover: KVO_PVL_VIDIRIZOZ_GUI_HandOver_Dest(kLocal, opt(l, "-c")); break;
    case kEpg:
      KVO_PVL_VIDIRIZOZ_GUI_EPGUpdate_Dest(kLocal, opt(l, "-d"), opt(l, "-c"), opt(l, "-s"),
                                           opt(l, "-f"));
      break;
    case kSubtitle:
      KVO_PVL_VIDIRIZOZ_GUI_SetSUBTITLE_Dest(kLocal, opt(l, "-c"), opt(l, "-t"), opt(l, "-i"));
      break;
    case kAudioTrack: KVO_PVL_VIDIRIZOZ_GUI_SetAudioTrack_Dest(kLocal, opt(l, "-i")); break;
    case kAudioMode: KVO_PVL_VIDIRIZOZ_GUI_SetAudioMode_Dest(kLocal, opt(l, "-i")); break;
    case kVolume: {
      int v = 0;
      // The found result guards the call, so a volume of 0 is set because it was given, not
      // because the option was absent.
      if (KVO_PVL_VIDIRIZOZ_CUI_GetOption(l, "-i", &v) != 0)
        KVO_PVL_VIDIRIZOZ_GUI_SetAudioVolume_Dest(kLocal, v);
      break;
    }
    case kMute: KVO_PVL_VIDIRIZOZ_GUI_SetAudioMute_Dest(kLocal, opt(l, "-i")); break;
    case kPlayStop: KVO_PVL_VIDIRIZOZ_GUI_PlayStop_Dest(kLocal); break;
    case kDualEnable: KVO_PVL_VIDIRIZOZ_GUI_EnableDualChannel_Dest(kLocal, opt(l, "-c")); break;
    case kDualSet: KVO_PVL_VIDIRIZOZ_GUI_SetDualChannel_Dest(kLocal, opt(l, "-i")); break;
    case kGetSignal: KVO_PVL_VIDIRIZOZ_GUI_GetSignalStrength_Dest(kLocal); break;
    case kChDbSet: KVO_PVL_VIDIRIZOZ_GUI_SetChannelDBIndex_Dest(kLocal, opt(l, "-i")); break;
    case kScreenMode: KVO_PVL_VIDIRIZOZ_GUI_SetScreenMode_Dest(kLocal, opt(l, "-m")); break;
    case kClearFb: KVO_PVL_VIDIRIZOZ_GUI_ClearFB_Dest(kLocal); break;
    case kHookMalloc:
      KVO_PVL_VIDIRIZOZ_GUI_HookMallocInfo_Dest(kLocal, opt(l, "-m"), opt(l, "-a"), opt(l, "-b"),
                                                opt(l, "-c"), opt(l, "-d"));
      break;
    case kParentLock: KVO_PVL_VIDIRIZOZ_GUI_SetParentalLock_Dest(kLocal, opt(l, "-c")); break;
    case kAgeRate:
      KVO_PVL_VIDIRIZOZ_GUI_SetAgeRateForParentalLock_Dest(kLocal, opt(l, "-a"));
      break;
    case kLog:
      // These options are switches without values: their presence alone counts. A plain "log"
      // passes three zeros.
      KVO_PVL_VIDIRIZOZ_GUI_LogSignalStatus_Dest(kLocal, has(l, "-s") ? 1 : 0, has(l, "-q") ? 1 : 0,
                                                 has(l, "-d") ? 1 : 0);
      break;
    case kHelp: KVO_PVL_VIDIRIZOZ_CUI_Help(); break;
    case kExit: KVO_PVL_VIDIRIZOZ_GUI_Exit_Dest(kLocal); break;
    default: break;
  }
  return 1;
}

// Prints straight from the calling thread and posts no command. The rows are separate from the
// usage texts in kRules, so a change to an option has to be made in both.
void KVO_PVL_VIDIRIZOZ_CUI_Help() {
  const std::string hashes(106, '#');
  // One "#", 104 spaces and one "#" make 106 characters, the width of the line of hashes. The rows
  // are padded by hand to the same width.
  const std::string frame = "#" + std::string(104, ' ') + "#";
  static const char* const kFirst[] = {
      "# Channel set            : set -c [ch no] -t [3digit] -a [AudioTrack] -m [DualMono]                      #",
      "# Channel set2           : set2 -c [ch no] -s [serviceid]  -a [AudioTrack] -m [DualMono]                 #",
      "# Channel scan           : scan -t [0(init)1(reinit)2(area)] -c [country] -a [area] -f [0(U)1(V+U)2(ALL)]#",
      "# Channel scan stop      : scanstop                                                                      #",
      "# Channel scan single    : scan1 -c [ch no] -t [1(tune only)0(scan)] -d [1(delete Ch DB)0(not)]          #",
      "# Channel preset         : preset -a [areacode]                                                          #",
      "# Channel handover       : handover -c [1(on)0(off)]                                                     #",
      "# Channel show lists     : show                                                                          #",
      "# Channel show info      : info                                                                          #",
      "# Channel EPG update     : epg -d [-1:whole 0~:dayoffset] -c [ch no] -s [svd_id] -f [1:PF,2:sche,3/0:all]#",
      "# Channel SUBTITLE set   : subtitle -c [1(on)0(off)] -t [0(0ff)1,2(idx)] -i [0(0ff)1,2(idx)]             #",
      "# Channel Play stop      : playstop                                                                      #",
      "# Channel enable dual-ch : dualenable -c [1(on)0(off)]                                                   #",
      "# Channel set dual-ch    : dualset -i [index(0,1)]                                                       #",
      "# Channel parental Lock  : parentlock -c [0(off),1(ON)                                                   #",
      "# Channel Age Rate       : agerate -a [0(No),1(10),2(12),3(14),4(16),5(18)]                              #",
  };
  static const char* const kSecond[] = {
      "# Set Audio Track        : audiotrack -i [index]                                                         #",
      "# Set Audio Mode         : audiomode  -i [0(main) 1(sub) 2(main+sub)]                                    #",
      "# Set Audio Volume       : volume     -i [0 ~ 100]                                                       #",
      "# Set Audio Mute         : mute       -i [0(off)1(on)                                                    #",
      "# Get signal strength    : getsignal                                                                     #",
      "# Set Channel DB Index   : chdbset -i [0:HOME,1:AUTO]                                                    #",
  };
  static const char* const kThird[] = {
      "# Set Screen Mode        : screenmode -m [0(16:9) 1(4:3) 2(FULL)]                                        #",
      "# Change Video OutPath   : setdisplay -o [0:LCD, 1:TV, 2:HDMI]                                           #",
      "# Clear FB UI Layer      : clearfb                                                                       #",
      "# Print Malloc Hook Info : hookmalloc -m [mode] -a [p1] -b [p2] -c [p3] -d [p4]                          #",
      "# Log signal strength    : log none(status)/-s(start)/-q(stop)/-d(debug on/off)                          #",
  };
  static const char* const kFourth[] = {
      "# Display menu           : help                                                                          #",
      "# Exit program           : exit                                                                          #",
  };
  printf("\n\n");
  printf(
      "#########################[ Quenlor PVL ISDBT-FULLSEG Player ]###########################################\n");
  printf("%s\n", frame.c_str());
  for (const char* s : kFirst) printf("%s\n", s);
  printf("%s\n", frame.c_str());
  for (const char* s : kSecond) printf("%s\n", s);
  printf("%s\n", frame.c_str());
  for (const char* s : kThird) printf("%s\n", s);
  printf("%s\n", frame.c_str());
  for (const char* s : kFourth) printf("%s\n", s);
  printf("%s\n", frame.c_str());
  printf("%s\n", hashes.c_str());
  printf("\n");
}

// ---------------------------------------------------------------------------
// Support library
// ---------------------------------------------------------------------------
int KVO_CUI_GetOptionAttached(const char* line, const char* option, int* value) {
  // The shared reader takes both written forms, so "-c5" and "-c 5" give the same value here.
  return KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, option, value);
}

// Takes everything after the option up to the line end, spaces included: "-f my clip.ts" gives "my
// clip.ts". The option is searched in the line as a whole, not token by token. out is an empty
// string when the option is missing, and 1 is returned for an option with nothing behind it.
int KVO_CUI_GetString(const char* line, const char* option, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  if (line == nullptr || option == nullptr) return 0;
  char buf[kLineBytes];
  copy_line(line, buf);
  const char* hit = std::strstr(buf, option);
  if (hit == nullptr) return 0;
  const char* s = hit + std::strlen(option);
  while (*s == ' ' || *s == '\t') ++s;
  size_t n = std::strcspn(s, "\r\n");
  // A longer text is cut to leave room for the terminator. Capacity 0 was turned away above, so
  // the subtraction cannot wrap.
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, s, n);
  out[n] = '\0';
  return 1;
}

int KVO_CUI_GetWindow(const char* line, int* x, int* y, int* w, int* h) {
  // All four calls run even if one finds nothing, so on -1 the outputs have still been written:
  // the values found, and 0 for the missing ones. With just -x and -y on the line the sum is 2 and
  // the result is -1.
  const int found = KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, "-x", x) +
                    KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, "-y", y) +
                    KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, "-w", w) +
                    KVO_PVL_VIDIRIZOZ_CUI_GetOption(line, "-h", h);
  return found == 4 ? 1 : -1;
}

// Returns 1 when one of the words is found and 0 otherwise, in which case value keeps its content.
// "off" is looked for first, so it wins on a line that holds both.
int KVO_CUI_GetOnOff(const char* line, int* value) {
  char buf[kLineBytes];
  copy_line(line, buf);
  const char* end = nullptr;
  if (find_token(buf, "off", &end) != nullptr) {
    if (value) *value = 0;
    return 1;
  }
  if (find_token(buf, "on", &end) != nullptr) {
    if (value) *value = 1;
    return 1;
  }
  return 0;
}

// Returns 1 for on, 0 for off and -1 for anything else. The two words must open the line, after
// optional blanks, with exactly one space between them.
int KVO_CUI_GetMute(const char* line) {
  if (line == nullptr) return -1;
  char buf[kLineBytes];
  copy_line(line, buf);
  const char* s = buf;
  while (*s == ' ' || *s == '\t') ++s;
  const auto word = [&](const char* text) {
    const size_t n = std::strlen(text);
    // The character after the match must end the word, so "mute one" is not taken as "mute on".
    // Reading s[n] stays inside the string because the comparison before it has matched n
    // characters.
    return std::strncmp(s, text, n) == 0 && (s[n] == '\0' || separator(s[n]));
  };
  if (word("mute on")) return 1;
  if (word("mute off")) return 0;
  return -1;
}

// Takes a single token, unlike GetString: "-f my clip.ts" gives "my". Both "-fclip.ts" and "-f
// clip.ts" give "clip.ts".
int KVO_CUI_GetFileToken(const char* line, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = '\0';
  if (line == nullptr) return 0;
  char buf[kLineBytes];
  copy_line(line, buf);
  const char* end = nullptr;
  const char* hit = find_token(buf, "-f", &end);
  if (hit == nullptr) return 0;
  // 2 is the length of "-f".
  const char* s = hit + 2;
  if (s == end) {  // "-f name": the next token
    s = end;
    while (*s != '\0' && separator(*s)) ++s;
    end = s;
    while (*end != '\0' && !separator(*end)) ++end;
  }
  size_t n = static_cast<size_t>(end - s);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, s, n);
  out[n] = '\0';
  // An option with no name after it counts as not found. So does a capacity of 1, which leaves
  // room for the terminator alone.
  return n > 0 ? 1 : 0;
}

namespace {

// Reads "-c", runs the setter with it and prints the setter's name and the value.
int clock_setter(const char* line, const char* name, int (*set)(int value)) {
  int value = 0;
  // The result is not looked at: without -c the setter runs with 0.
  KVO_CUI_GetOptionAttached(line, "-c", &value);
  const int rc = set(value);
  printf("%s %d \n", name, value);
  return rc;
}

}  // namespace

// This setter and the five after it differ in the printed name and in the number from 1 to 6
// passed as the second argument. The lambdas capture nothing, which is what lets them be passed as
// plain function pointers.
int KVO_CUI_Set_FGRPCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FGRPCLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 1); });
}
int KVO_CUI_Set_FVBUSCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FVBUSCLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 2); });
}
int KVO_CUI_Set_FCODECCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FCODECCLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 3); });
}
int KVO_CUI_Set_FDDICLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FDDICLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 4); });
}
int KVO_CUI_Set_FSMUCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FSMUCLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 5); });
}
int KVO_CUI_Set_FGIOCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_FGIOCLOCK",
                      [](int v) { return KVO_CKC_SetBusClock(v, 6); });
}
// Just the low byte reaches the clock call, while the line printed shows the value as read: for
// "-c 300" the call gets 44 and the output says 300.
int KVO_CUI_Set_MEMORYCLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_MEMORYCLOCK",
                      [](int v) { return KVO_CKC_SetMemBusClock(v & 0xFF); });
}
// Masked to the low byte like the memory clock, so 256 arrives as 0 and -1 as 255.
int KVO_CUI_Set_CORECLOCK(const char* line) {
  return clock_setter(line, "KVO_CUI_Set_CORECLOCK",
                      [](int v) { return KVO_CKC_SetCPUClock(v & 0xFF); });
}

// The return value has two meanings: for a listed code it is printf's result, the number of
// characters written, and for any other it is the code itself with nothing printed. An unlisted
// code with its top bit set comes back negative: 0x90001015 returns -1879044075.
int KVO_PrintErrorMessage(unsigned code) {
  struct Row {
    unsigned code;
    const char* text;
  };
  static const Row kRows[] = {
      {0x10000000, "This State don't execute your command"},
      {0x10000001, "This is wrong file name"},
      {0x10000002, "This is wrong folder name"},
      {0x10000003, "Play Mode isn't repeat and  this is last file "},
      {0x10000004, "We don't support this file format "},
      {0x10000005, "We don't support this audio  format "},
      {0x10000006, "We don't support this video  format "},
      {0x10000007, "There are not content files "},
      {0x1000000A, "Start Time Setting Error "},
      {0x1000000B, "There are not Start Time "},
      {0x1000000C, "There is wrong cmd option"},
      {0x1000000D, "Fail Process operation"},
      {0x1000000E, "The Seek Time is out of Track total Time"},
      {0x10000010, "Image Player -ERROR_ZOOM_LIMIT!"},
      {0x10000011, "Image Player -ERROR_PAN_LIMIT!"},
      {0x9000001D, "Audio Codec Open Failed!!"},
      {0x9000001E, "Audio Decoding Failed!!"},
      {0x9000001F, "Port Size is less than Data Size "},
      {0x90001000, "KVO_CMD_ERROR_UNSUPPORTED_FORMAT"},
      {0x90001001, "KVO_CMD_ERROR_UNSUPPORTED_COMBINATION"},
      {0x90001002, "KVO_CMD_ERROR_UNSUPPORTED_VIDEO"},
      {0x90001003, "KVO_CMD_ERROR_UNSUPPORTED_VIDEO_SIZE"},
      {0x90001004, "KVO_CMD_ERROR_UNSUPPORTED_VIDEO_FRAME_RATE"},
      {0x90001005, "KVO_CMD_ERROR_UNSUPPORTED_AUDIO"},
      {0x90001006, "KVO_CMD_ERROR_NO_VIDEO_STREAM"},
      {0x90001007, "KVO_CMD_ERROR_NO_AUDIO_STREAM"},
      {0x90001008, "KVO_CMD_ERROR_DEMUXER_INIT_ERROR"},
      {0x90001009, "KVO_CMD_ERROR_DEMUXER_GETINFO_ERROR"},
      {0x9000100A, "KVO_CMD_ERROR_DEMUXER_DEINIT_ERROR"},
      {0x9000100C, "KVO_CMD_ERROR_VPU_INIT_ERROR"},
      {0x9000100D, "KVO_CMD_ERROR_VPU_MEMORY_ERROR"},
      {0x9000100E, "KVO_CMD_ERROR_VPU_SEQ_ERROR"},
      {0x90001011, "KVO_CMD_ERROR_M2M_SCALER_ERROR"},
      {0x90001012, "KVO_CMD_ERROR_G2D_ERROR"},
      {0x90001013, "KVO_CMD_ERROR_UNSUPPORTED_SCAN_ERROR"},
      {0x90001014, "KVO_CMD_ERROR_UNSUPPORTED_SCAN_ERROR"},
      {0x90001016, "KVO_CMD_ERROR_BROKEN_FILE_ERROR"},
      {0x90001017, "KVO_CMD_ERROR_NOTSUPPORT_SUBTITLE"},
      {0x90005000, "KVO_CMD_ERROR_INVALID_OPERATION"},
      {0x90005001, "KVO_CMD_ERROR_INVALID_PARAMETER"},
      {0x90005002, "KVO_CMD_ERROR_INVALID_STATE"},
      {0x90005003, "KVO_CMD_ERROR_DONOT_RECODING"},
  };
  for (const Row& r : kRows)
    if (r.code == code) return printf("\nKVO Error Message : %s\n", r.text);
  return static_cast<int>(code);
}
