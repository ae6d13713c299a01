/*
 * Holds one row per command with the allowed range of each checked payload word, and refuses a
 * command whose words fall outside. Compile-time checks tie the rows to kCommands and to the
 * payload sizes, and the run-time functions rely on them. take_values() is the gate: it asks
 * value_out_of_range() for the first bad word, prints a line, clears the result word and sends the
 * failure notification through g_sink, which set_failure_answer_sink() can replace.
 */
#include "service/core/command_values.h"

#include <atomic>
#include <cstdio>
#include <iterator>

#include "client/cmd_table.h"
#include "client/kvo_cmd_process.h"
#include "service/events/kvo_pvl_event.h"

namespace kvo::cmd {
namespace {

// Bounds nothing but holds the word's place, so that the ranges after it still line up with their
// payload words.
constexpr ValueRange any(const char* name) { return {name, INT32_MIN, INT32_MAX}; }
constexpr ValueRange range(const char* name, int32_t min, int32_t max) { return {name, min, max}; }
constexpr ValueRange from(const char* name, int32_t min) { return {name, min, INT32_MAX}; }

// The values are positional: the first range judges payload word 0, the next word 1, and so on.
// The count comes from the argument list, so it cannot disagree with the ranges given.
template <typename... V>
constexpr CommandValues row(int32_t code, int32_t result_word, FailureAnswer answer, V... values) {
  return {code, result_word, answer, static_cast<int32_t>(sizeof...(V)), {values...}};
}

// Not a payload index, so take_values() leaves the payload untouched when it refuses such a
// command.
constexpr int32_t kNoResult = -1;
// Notification 0 means that a refusal is printed but nothing is sent to the sink.
constexpr FailureAnswer kNoAnswer{0, 0};
constexpr FailureAnswer kScanFailed{116, -1};     // the scan (or preset) could not run
constexpr FailureAnswer kNothingScanned{117, 0};  // the one-channel scan found nothing
constexpr FailureAnswer kNothingSet{120, 0};
constexpr FailureAnswer kNothingDeleted{124, 0};
constexpr FailureAnswer kNoGuideUpdate{126, 0};

// The band word of a scan is a mask of the plan's band ranges (the user
// interface sends 2, 3 and 15), and the area code is not used by the scan:
// neither is bounded here. The console's "-f" and "-a" are choices that the
// GUI API turns into these words; the console bounds them itself.
// clang-format off
constexpr CommandValues kValues[] = {
    row(KVO_CMD_PLAYSTOP,                  kNoResult, kNoAnswer),
    row(KVO_CMD_SCAN,                      4, kScanFailed,
        range("scan type", 0, 2), range("country code", 0, 1), any("area code"), any("band mask")),
    row(KVO_CMD_SET,                       5, kNothingSet,
        from("channel", 0), range("three-digit number", 0, 999), from("audio track index", 0),
        range("dual-mono mode", 0, 2), any("re-set flag")),
    row(KVO_CMD_SET2,                      5, kNothingSet,
        from("channel", 0), range("service id", 0, 0xFFFF), from("audio track index", 0),
        range("dual-mono mode", 0, 2), any("re-set flag")),
    row(KVO_CMD_EXIT,                      kNoResult, kNoAnswer),
    row(KVO_CMD_SCANSTOP,                  kNoResult, kNoAnswer),
    row(KVO_CMD_SCANSINGLE,                3, kNothingScanned,
        from("channel", 0), range("tune-only flag", 0, 1), range("clear-database flag", 0, 1)),
    row(KVO_CMD_PRESET,                    1, kScanFailed, from("area code", 0)),
    row(KVO_CMD_SHOW,                      kNoResult, kNoAnswer),
    row(KVO_CMD_INFO,                      kNoResult, kNoAnswer),
    row(KVO_CMD_EPGUPDATE,                 4, kNoGuideUpdate,
        from("day offset", -1), from("channel", 0), range("service id", 0, 0xFFFF),
        range("request flags", 0, 3)),
    row(KVO_CMD_HANDOVER,                  1, kNoAnswer, range("on/off", 0, 1)),
    row(KVO_CMD_HANDOVERSTOP,              kNoResult, kNoAnswer),
    row(KVO_CMD_SETSUBTITLE,               3, kNoAnswer,
        range("on/off", 0, 1), range("caption language index", 0, 2),
        range("superimpose language index", 0, 2)),
    row(KVO_CMD_SETSUBTITLE_DISPLAY,       1, kNoAnswer, range("on/off", 0, 1)),
    row(KVO_CMD_SETSUBTITLE_SUBTITLE,      1, kNoAnswer, range("caption language index", 0, 2)),
    row(KVO_CMD_SETSUBTITLE_SUPERIMPOSE,   1, kNoAnswer, range("superimpose language index", 0, 2)),
    row(KVO_CMD_ENABLEDUALCHANNEL,         1, kNoAnswer, range("enable", 0, 1)),
    row(KVO_CMD_SETDUALCHANNEL,            1, kNoAnswer, range("decoder index", 0, 1)),
    row(KVO_CMD_GETSIGNALSTRENGTH,         kNoResult, kNoAnswer),
    row(KVO_CMD_SETCHANNELDBINDEX,         1, kNoAnswer, range("channel database index", 0, 1)),
    row(KVO_CMD_SETVIDEOOUTPUTPATH,        1, kNoAnswer, range("output path", 0, 2)),
    row(KVO_CMD_SETSCREENMODE,             1, kNoAnswer, range("screen mode", 0, 2)),
    row(KVO_CMD_SETAUDIOTRACK,             1, kNoAnswer, from("track index", 0)),
    row(KVO_CMD_SETAUDIOMODE,              1, kNoAnswer, range("dual-mono mode", 0, 2)),
    row(KVO_CMD_SETAUDIOVOLUME,            1, kNoAnswer, range("volume", 0, 100)),
    row(KVO_CMD_SETAUDIOMUTE,              1, kNoAnswer, range("mute", 0, 1)),
    row(KVO_CMD_GETSERVICETIMEINFO,        kNoResult, kNoAnswer),
    row(KVO_CMD_GETCOUNTRYCODEINFO,        1, kNoAnswer),
    row(KVO_CMD_CLEARFB,                   kNoResult, kNoAnswer),
    row(KVO_CMD_SETPARENTALLOCK,           1, kNoAnswer, range("lock on/off", 0, 1)),
    row(KVO_CMD_SETAGERATE,                1, kNoAnswer, range("age-rate index", 0, 5)),
    row(KVO_CMD_SETAREAPREFECTUREREGIONID, 1, kNoAnswer, any("region id")),
    row(KVO_CMD_DELETEALLDB,               kNoResult, kNoAnswer),
    row(KVO_CMD_DELETECHANNELDB,           1, kNothingDeleted, range("channel database index", 0, 1)),
    row(KVO_CMD_NOTIFYGUISTATUS,           1, kNoAnswer, any("menu mode")),
    row(KVO_CMD_HOOKMALLOCINFO,            5, kNoAnswer,
        any("mode"), any("p1"), any("p2"), any("p3"), any("p4")),
    row(KVO_CMD_LOGSIGNALSTATUS,           kNoResult, kNoAnswer,
        any("start"), any("stop"), any("debug toggle")),
    row(KVO_CMD_SETVIDEODISPLAYCONFIG,     3, kNoAnswer,
        any("display value 1"), any("display value 2"), any("display value 3")),
    row(KVO_CMD_SETRESOLUTION,             5, kNoAnswer,
        range("output kind", 1, 2), any("width"), any("height"), any("HDMI resolution index"),
        any("detected-resolution value")),
    row(KVO_CMD_SETTUNERPOWER,             1, kNoAnswer, range("on/off", 0, 1)),
};
// clang-format on

constexpr int row_index(int32_t code) {
  for (size_t i = 0; i < std::size(kValues); ++i)
    if (kValues[i].code == code) return static_cast<int>(i);
  return -1;
}

constexpr bool every_command_has_one_row() {
  for (const Command& c : kCommands) {
    int n = 0;
    for (const CommandValues& v : kValues)
      if (v.code == c.code) ++n;
    if (n != 1) return false;
  }
  // The count above cannot see a row whose code is absent from kCommands, so the rows are also
  // checked the other way round.
  for (const CommandValues& v : kValues)
    if (index_of(v.code) < 0) return false;
  return true;
}

// Keep this list in step with the cases of send_answer(): a number accepted here without a case
// there would be dropped silently by its default branch. 0 stands for no notification.
constexpr bool answer_known(const FailureAnswer& a) {
  for (int32_t n : {0, 116, 117, 120, 124, 126})
    if (a.notification == n) return true;
  return false;
}

// The values and the result word lie inside the poster's payload, no range
// is empty, and a command that replies bounds nothing (a refusal never owes
// a reply).
constexpr bool rows_fit_their_payloads() {
  for (const CommandValues& v : kValues) {
    // A negative index cannot slip through: the assertion on the rows' codes fails first, and an
    // out-of-bounds read is not a constant expression either.
    const Command& c = kCommands[static_cast<size_t>(index_of(v.code))];
    if (v.count < 0 || v.count > kMaxValues || v.count > c.words) return false;
    // The result word must lie behind the checked values, or clearing it on a refusal would
    // overwrite an input. KVO_CMD_SCAN checks words 0 to 3 and has its result in word 4, so its
    // payload needs at least five words.
    if (v.result_word != kNoResult && (v.result_word < v.count || v.result_word >= c.words))
      return false;
    if (!answer_known(v.answer)) return false;
    for (int i = 0; i < v.count; ++i) {
      const ValueRange& r = v.values[i];
      // The name goes to a %s in take_values(), so it must not be null.
      if (r.name == nullptr || r.min > r.max) return false;
      if (c.replies && r.bounded()) return false;
    }
  }
  return true;
}

static_assert(every_command_has_one_row(),
              "a command lacks its row of values, has two, or a row names no command");
static_assert(rows_fit_their_payloads(), "a row of values does not fit its command's payload");

void send_answer(int32_t notification, int32_t value) {
  switch (notification) {
    case 116: KVOPvLEvent_SearchingDone(value); break;
    case 117: KVOPvLEvent_SearchingSingleDone(value); break;
    case 120: KVOPvLEvent_SetDone(value); break;
    case 124: KVOPvLEvent_Send_DeleteChannelDBDone(value); break;
    case 126: KVOPvLEvent_EpgUpdateDone(value); break;
    default: break;
  }
}

// Atomic, so that a sink swapped on one thread is seen whole by a refusal on another. It starts
// with send_answer and is never set to null, which is why it is called without a test.
std::atomic<FailureAnswerSink> g_sink{send_answer};

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole run; it is null for a
// code without a row.
const CommandValues* command_values(int32_t code) {
  const int i = row_index(code);
  return i >= 0 ? &kValues[i] : nullptr;
}

// An unknown code or a word outside the row gives an unbounded range instead of an error. Word 4
// of KVO_CMD_SCAN, its result word, is such a case.
ValueRange value_range(int32_t code, int word) {
  const CommandValues* v = command_values(code);
  if (v == nullptr || word < 0 || word >= v->count) return any("value");
  return v->values[word];
}

// Gives the index of the first word that fails, or -1 when none does. KVO_CMD_SETSUBTITLE with {1,
// 5, 7} gives 1, and word 2 is not looked at. An unknown code or a null payload also gives -1, so
// take_values() lets both pass. The payload must hold at least as many words as the row has
// ranges.
int value_out_of_range(int32_t code, const int32_t* payload) {
  const CommandValues* v = command_values(code);
  if (v == nullptr || payload == nullptr) return -1;
  for (int i = 0; i < v->count; ++i)
    if (!v->values[i].holds(payload[i])) return i;
  return -1;
}

// The open ends are tested first, so that the int32_t limits do not show up as numbers: 0 to
// INT32_MAX reads "0 and up", while the volume reads "0 to 100".
std::string range_text(const ValueRange& r) {
  if (r.max == INT32_MAX) return std::to_string(r.min) + " and up";
  if (r.min == INT32_MIN) return "up to " + std::to_string(r.max);
  return std::to_string(r.min) + " to " + std::to_string(r.max);
}

// On false the caller must not run the handler, since the sender has already been given its
// failure answer.
bool take_values(int32_t code, int32_t* payload, const char* who) {
  const int word = value_out_of_range(code, payload);
  if (word < 0) return true;
  // A word index of 0 or more means that the row was found, so the pointer is not null here.
  const CommandValues& v = *command_values(code);
  const Command* c = find(code);
  const ValueRange& r = v.values[word];
  std::printf("[%s] command %d (%.*s) refused: %s %d is out of range (%s), nothing changed\n", who,
              code, static_cast<int>(c->name.size()), c->name.data(), r.name, payload[word],
              range_text(r).c_str());
  // Wipes whatever the sender left in the result word, so that it cannot pass for a result. A
  // volume of 250 is printed as refused and payload[1] becomes 0, with no notification.
  if (v.result_word >= 0) payload[v.result_word] = 0;
  // Scan type 5 for KVO_CMD_SCAN clears payload[4] and then sends notification 116 with -1.
  if (v.answer.notification != 0) g_sink.load()(v.answer.notification, v.answer.value);
  return false;
}

// Null brings back send_answer. The new sink counts from the next refusal that loads it.
void set_failure_answer_sink(FailureAnswerSink sink) {
  g_sink.store(sink != nullptr ? sink : send_answer);
}

}  // namespace kvo::cmd
