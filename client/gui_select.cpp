// The GUI command API's three select operations and the channel-name refresh,
// which resolve channel identities in the channel database.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "client/kvo_cmd_process.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_db_hooks.h"
#include "client/ui_state_internal.h"

using namespace kvo::ui;

namespace {

// Holds the caller's pointer, not a copy, so the table has to stay alive for as long as a select
// may run.
std::atomic<const KvoUiDbReaders*> g_readers{nullptr};

// With no table set, an empty one stands in, so callers test the single entry they need and not
// the table pointer too.
const KvoUiDbReaders& readers() {
  static const KvoUiDbReaders kNone{};
  const KvoUiDbReaders* r = g_readers.load();
  return r ? *r : kNone;
}

void log_line(const char* name, int line) {
  std::printf("%s %d \n", name, line);
  std::fflush(stdout);
}

// Leaving the one-seg list for another channel: the full-seg position starts over.
void full_seg_index_rule(const char* name, int line, int32_t channel) {
  // Has to run before the new channel is stored: afterwards both numbers would be equal and the
  // position would not be reset.
  if (channel != load(g_state.channel_number) && load(g_state.current_list_type) == 1) {
    store(g_state.fullseg_list_index, 0);
    std::printf("%s %d %d \n", name, line, 0);
    std::fflush(stdout);
  }
}

// Service id and video PID of the stored service (kept when the lookup fails),
// then its service number; the present event starts over.
void resolve_service(int32_t three_digit, int32_t branch, int32_t remote, int32_t channel) {
  int32_t sid = load(g_state.service_id);
  int32_t vpid = load(g_state.video_pid);
  if (readers().service_id_by_chinfo)
    readers().service_id_by_chinfo(&sid, &vpid, three_digit, branch, remote, channel);
  store(g_state.service_id, sid);
  store(g_state.video_pid, vpid);
  KVO_UI_ISDBT_Set_ServiceNo_fromServiceID(sid);
  // The lock is taken after the database lookup, so a slow reader does not hold up other users of
  // the state.
  StateLock lock;
  std::memset(&g_state.present, 0, sizeof g_state.present);
}

// Takes channel and service id from the shared state, so a select must have stored the channel and
// run resolve_service first.
int32_t post_set(int32_t audio_index, int32_t dual_mono) {
  return KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Set2(KVO_CMD_DEST_TRANSPORT, load(g_state.channel_number),
                                            load(g_state.service_id), audio_index, dual_mono, 0);
}

}  // namespace

extern "C" {

void KVO_UI_ISDBT_SetDbReaders(const KvoUiDbReaders* r) { g_readers.store(r); }
const KvoUiDbReaders* KVO_UI_ISDBT_GetDbReaders(void) { return g_readers.load(); }

// Looks the name up by the stored channel and three-digit numbers, so both must be stored before
// the call. With no channels or no reader the name becomes empty.
void KVO_UI_ISDBT_Set_CurrentChannelName(void) {
  char name[KVO_UI_NAME_SIZE] = {};
  if (KVO_UI_ISDBT_Get_CurrentChannelCount() > 0 && readers().channel_name)
    readers().channel_name(name, load(g_state.channel_number), load(g_state.three_digit_no));
  // Ends the name even when the reader filled the whole buffer.
  name[KVO_UI_NAME_SIZE - 1] = '\0';
  StateLock lock;
  std::memcpy(g_state.channel_name, name, sizeof name);
}

// Resolves the list position first and changes the state after that, so a failed lookup leaves the
// current selection as it was.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(int32_t n, int32_t audio_index, int32_t dual_mono) {
  static const char kName[] = "KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex";
  log_line(kName, 1061);
  int32_t channel = -1, three_digit = -1, remote = -1, branch = -1;
  int rc = -1;
  if (readers().channel_no_by_index) rc = readers().channel_no_by_index(&channel, n);
  if (readers().three_digit_by_index)
    rc = readers().three_digit_by_index(&three_digit, &branch, &remote, n);
  // Success is judged by the values found, while rc holds the result of the last reader called: -5
  // from the first and 0 from the second give -1.
  if (channel == -1 || three_digit == -1) return rc < 0 ? rc : -1;
  store(g_state.state, 1);
  full_seg_index_rule(kName, 1074, channel);
  store(g_state.three_digit_no, three_digit);
  store(g_state.channel_number, channel);
  store(g_state.remote_id, remote);
  KVO_UI_ISDBT_Reset_ChannelInfo();
  KVO_UI_ISDBT_Set_CurrentChannelName();
  store(g_state.branch_id, branch);
  resolve_service(three_digit, branch, remote, channel);
  return post_set(audio_index, dual_mono);
}

// Takes the identity from the caller as given and looks up just the branch and the service, so the
// state changes even when those lookups find nothing.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo(int32_t list_index, int32_t remote_id, int32_t channel,
                                           int32_t three_digit, int32_t audio_index,
                                           int32_t dual_mono) {
  static const char kName[] = "KVO_PVL_VIDIRIZOZ_GUI_Set_byChInfo";
  store(g_state.state, 1);
  std::printf("%s %d %d %d\n", kName, 1117, channel, load(g_state.channel_number));
  std::fflush(stdout);
  full_seg_index_rule(kName, 1123, channel);
  KVO_UI_ISDBT_Reset_ChannelInfo();
  store(g_state.channel_number, channel);
  store(g_state.three_digit_no, three_digit);
  store(g_state.remote_id, remote_id);
  int32_t branch = -1;
  // A failing reader may have written a partial value, so the branch goes back to -1.
  if (readers().fourth_digit_by_chinfo &&
      readers().fourth_digit_by_chinfo(channel, three_digit, remote_id, &branch) != 0)
    branch = -1;
  store(g_state.branch_id, branch);
  resolve_service(three_digit, branch, remote_id, channel);
  KVO_UI_ISDBT_Set_CurrentChannelName();
  if (load(g_state.current_list_type) != 0) {
    store(g_state.oneseg_list_index, list_index);
  } else {
    store(g_state.fullseg_list_index, list_index);
  }
  return post_set(audio_index, dual_mono);
}

// Returns 1 when the selection changed, 0 when nothing was selected or the channel is already
// current, and -1 in one not-found case. A nonzero `exact` keeps the search to the current list.
int32_t KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum(int32_t remote_id, int32_t audio_index,
                                              int32_t dual_mono, int32_t exact) {
  static const char kName[] = "KVO_PVL_VIDIRIZOZ_GUI_Set_byRemoteNum";
  log_line(kName, 884);
  int32_t count = KVO_UI_ISDBT_Get_CurrentChannelCount();
  const KvoUiDbReaders& r = readers();
  auto lookup = [&](int32_t list_type, int32_t* channel, int32_t* three_digit) {
    *channel = -1;
    *three_digit = -1;
    if (r.channel_no_by_remote) r.channel_no_by_remote(channel, remote_id, list_type);
    if (r.three_digit_by_remote) r.three_digit_by_remote(three_digit, remote_id, list_type);
  };
  int32_t channel, three_digit;
  const int32_t type = load(g_state.current_list_type);
  lookup(type, &channel, &three_digit);
  if (exact == 0 && (channel == -1 || three_digit == -1)) {
    const int32_t other = type == 0 ? 1 : 0;
    int32_t ch2, td2;
    lookup(other, &ch2, &td2);
    if (ch2 != -1 && td2 != -1) {
      // The list type changes before full_seg_index_rule runs, so moving from list 0 to 1 also
      // resets the full-seg position when the channel differs.
      store(g_state.current_list_type, other);
      count = KVO_UI_ISDBT_Get_CurrentChannelCount();
      channel = ch2;
      three_digit = td2;
    }
  }
  int32_t position = 0, branch = -1;
  if (r.db_index_by_chinfo) r.db_index_by_chinfo(&position, &branch, channel, three_digit);
  // Position stays 0 without an index reader: an empty list then gives -1, a list of 12 gives 0.
  if (channel == -1) return (three_digit == -1 && position == count) ? -1 : 0;
  if (three_digit == -1) return 0;
  if (channel == load(g_state.channel_number) && three_digit == load(g_state.three_digit_no))
    return 0;
  full_seg_index_rule(kName, 919, channel);
  store(g_state.state, 1);
  KVO_UI_ISDBT_Reset_ChannelInfo();
  store(g_state.channel_number, channel);
  store(g_state.three_digit_no, three_digit);
  store(g_state.branch_id, branch);
  store(g_state.remote_id, remote_id);
  KVO_UI_ISDBT_Set_CurrentChannelName();
  resolve_service(three_digit, branch, remote_id, channel);
  if (load(g_state.current_list_type) != 0) {
    store(g_state.oneseg_list_index, position);
  } else {
    store(g_state.fullseg_list_index, position);
  }
  // The command's result is not passed on; 1 says that the state now holds the new channel.
  post_set(audio_index, dual_mono);
  return 1;
}

}  // extern "C"
