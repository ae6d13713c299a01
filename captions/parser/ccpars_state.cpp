// Per-caption-type parser state, the renderer table and the masked log.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "captions/parser/ccpars.h"

namespace {

// Remembers which group type the management and the statement data of a caption type last carried,
// and turns a change into a request flag. track_group_type compares a new value with the
// remembered one and raises need_pos_init or need_clear; the flag stays up until a setter or
// CCPARS_GroupType_Reset lowers it. Language and broadcast settings sit in a second array that
// this reset leaves alone. Accessors that take a type check it first, so a bad one reads a default
// and writes nothing. Drawing requests go through a renderer table that has to be installed
// beforehand.
constexpr uint8_t kNoGroupType = 255;
constexpr uint8_t kNoLanguage = 255;

struct GroupTypeState {
  uint8_t mngr_type = kNoGroupType;
  int need_pos_init = 0;
  uint8_t stmt_type = kNoGroupType;
  int need_clear = 0;
};

struct TypeInfo {
  int32_t isdbt_type = 0;
  CCPARS_LangEntry languages[CCPARS_MAX_LANGUAGES] = {};
  uint8_t num_languages = 0;
  std::atomic<uint8_t> selected{1};  // written by the language selection
};

GroupTypeState g_group[SUBTITLE_TYPE_COUNT];
TypeInfo g_info[SUBTITLE_TYPE_COUNT];

std::atomic<int> g_log_mask{CCPARS_LOG_ERROR};
std::atomic<FILE*> g_log_stream{nullptr};

const CCPARS_Renderer* g_renderer = nullptr;

bool valid(int type) { return type >= 0 && type < SUBTITLE_TYPE_COUNT; }

}  // namespace

extern "C" {

// A mask of 0 is stored as 1, so bit 0 stays enabled and CCPARS_Get_LogLevel then returns 1.
void CCPARS_Set_LogLevel(int mask) { g_log_mask = mask == 0 ? 1 : mask; }
int CCPARS_Get_LogLevel(void) { return g_log_mask; }
void CCPARS_Set_LogStream(FILE* stream) { g_log_stream = stream; }

// The text is formatted into a 256-byte stack buffer, terminator included, so at most 255
// characters go out. Without a stream set, stdout takes them.
void CCPARS_Log(int mask, const char* format, ...) {
  if ((mask & g_log_mask) == 0) return;
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);  // longer text is cut
  va_end(ap);
  FILE* out = g_log_stream.load();
  fputs(line, out ? out : stdout);
}

void CCPARS_GroupType_Reset(void) {
  for (auto& g : g_group) g = GroupTypeState{};
}

int subtitle_lib_comp_grp_type(int type) {
  if (!valid(type)) return 0;
  const GroupTypeState& g = g_group[type];
  CCPARS_Log(CCPARS_LOG_GROUP, "[%s] type:%d, mngr_grp_type:0x%02X, sts_grp_type:0x%02X\n",
             "subtitle_lib_comp_grp_type", type, g.mngr_type, g.stmt_type);
  // Both sides must be known: before any data arrives both hold 255, and a plain comparison would
  // report a match.
  return g.mngr_type != kNoGroupType && g.stmt_type != kNoGroupType && g.mngr_type == g.stmt_type;
}

int CCPARS_Get_NeedPosInit(int type) { return valid(type) ? g_group[type].need_pos_init : 0; }
void CCPARS_Set_NeedPosInit(int type, int value) {
  if (valid(type)) g_group[type].need_pos_init = value;
}
int CCPARS_Get_NeedClear(int type) { return valid(type) ? g_group[type].need_clear : 0; }
void CCPARS_Set_NeedClear(int type, int value) {
  if (valid(type)) g_group[type].need_clear = value;
}
int CCPARS_Get_MngrGroupType(int type) {
  return valid(type) ? g_group[type].mngr_type : kNoGroupType;
}
int CCPARS_Get_StmtGroupType(int type) {
  return valid(type) ? g_group[type].stmt_type : kNoGroupType;
}

// Setting the broadcast type also puts the language selection back to 1, so a language choice has
// to be made after this call.
void CCPARS_Set_IsdbtType(int type, int value) {
  if (!valid(type)) return;
  g_info[type].isdbt_type = value;
  g_info[type].selected = 1;
}
int CCPARS_Get_IsdbtType(int type) { return valid(type) ? g_info[type].isdbt_type : 0; }
void CCPARS_Set_LangIndex(int type, int value) {
  if (valid(type)) g_info[type].selected = static_cast<uint8_t>(value);
}
int CCPARS_Get_LangIndex(int type) {
  return valid(type) ? g_info[type].selected.load() : kNoLanguage;
}
int CCPARS_Get_LangCount(int type) { return valid(type) ? g_info[type].num_languages : 0; }
void CCPARS_Set_LangCount(int type, int count) {
  // A count outside the table is ignored and the previous count stays.
  if (valid(type) && count >= 0 && count <= CCPARS_MAX_LANGUAGES)
    g_info[type].num_languages = static_cast<uint8_t>(count);
}
CCPARS_LangEntry* CCPARS_Get_LangTable(int type) {
  return valid(type) ? g_info[type].languages : nullptr;
}

void CCPARS_Set_Renderer(const CCPARS_Renderer* renderer) { g_renderer = renderer; }
const CCPARS_Renderer* CCPARS_Get_Renderer(void) { return g_renderer; }

int CCPARS_Render(subtitle_ctx* ctx, int mngr, int request, int arg, int amount,
                  CCPARS_Bitmap* bitmap) {
  // Without a renderer, or with its draw entry null, the call does nothing and returns 1.
  if (!g_renderer || !g_renderer->control_char_disp) return 1;
  return g_renderer->control_char_disp(ctx, mngr, request, arg, amount, bitmap);
}

}  // extern "C"

// Group type tracking, used by the PES parser.
namespace kvo::captions {

static const char* group_name(int t) { return t == 0x20 ? "GroupB" : "GroupA"; }

void track_group_type(int type, bool management, uint8_t new_type) {
  if (!valid(type)) return;
  GroupTypeState& g = g_group[type];
  uint8_t& remembered = management ? g.mngr_type : g.stmt_type;
  const char* tag = management ? "MGR" : "STS";
  CCPARS_Log(CCPARS_LOG_GROUP, "[%s] (%d) GRP_TYPE_CHECK : 0x%02X(%s) -> 0x%02X(%s)\n", tag, type,
             remembered, group_name(remembered), new_type, group_name(new_type));
  // The first value seen is not a change: 255 -> 0x20 raises nothing, while 0x00 -> 0x20 raises
  // need_pos_init for management data or need_clear for statement data.
  if (remembered != new_type && remembered != kNoGroupType) {
    if (management)
      g.need_pos_init = 1;
    else
      g.need_clear = 1;
    CCPARS_Log(CCPARS_LOG_GROUP, "[%s] (%d) GRP_TYPE_CHANGED : 0x%02X(%s) -> 0x%02X(%s)\n", tag,
               type, remembered, group_name(remembered), new_type, group_name(new_type));
  }
  // Stored last, since the comparison and both log lines need the old value; `remembered` is a
  // reference into g_group.
  remembered = new_type;
}

}  // namespace kvo::captions
