// What each command's payload values may be: one table, read by the console
// before it posts a command and by the dispatcher before a handler runs, so a
// value refused at one door is refused at the other.
//
// A command's row names its values in payload order with the range each may
// hold (both ends included). A value without a stated range holds any 32-bit
// value and is not checked. A refused command changes nothing: one line, its
// result word 0, and the notification that tells the asker it failed where
// the command has one (a scan answers 116 with -1).
#pragma once

#include <cstdint>
#include <string>

namespace kvo::cmd {

struct ValueRange {
  const char* name;  // as the refusal line names it
  int32_t min;
  int32_t max;

  constexpr bool holds(int64_t v) const { return v >= min && v <= max; }
  constexpr bool bounded() const { return min != INT32_MIN || max != INT32_MAX; }
};

// The notification a refusal sends: code and its one value.
struct FailureAnswer {
  int32_t notification;  // 0: the command has none
  int32_t value;
};

inline constexpr int kMaxValues = 5;

struct CommandValues {
  int32_t code;
  int32_t result_word;  // written 0 on a refusal; -1: the payload has none
  FailureAnswer answer;
  int32_t count;  // values in payload order, from word 0
  ValueRange values[kMaxValues];
};

// The row of a code, or null for a code of no command.
const CommandValues* command_values(int32_t code);

// The range of value `word` of a code's payload; the whole 32-bit range when
// the table states none (or the code has no such value).
ValueRange value_range(int32_t code, int word);

// The first value of the payload outside its range, or -1 when all fit (or the
// code has no row). The payload holds at least the command's values.
int value_out_of_range(int32_t code, const int32_t* payload);

// A range as the refusal lines give it: "0 to 1", "0 and up", "up to 9".
std::string range_text(const ValueRange& range);

// The dispatcher's check before a handler runs: true when every value fits.
// Otherwise the command is refused: one line starting "[who] ", the result
// word 0 and the failure answer sent; false.
bool take_values(int32_t code, int32_t* payload, const char* who);

// Where the failure answers go: the notification senders unless replaced
// (tests record them); null restores the senders.
using FailureAnswerSink = void (*)(int32_t notification, int32_t value);
void set_failure_answer_sink(FailureAnswerSink sink);

}  // namespace kvo::cmd
