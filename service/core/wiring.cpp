// The engine's wiring: component constructors, the pipeline's service
// callbacks, the managers' hooks, the caption manager's demux calls and the
// database hooks.
#include "captions/decoder/subtitle_decoder.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "service/core/process_core.h"
#include "service/events/kvo_pvl_event.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_service_hooks.h"
#include "service/proc/kvo_pvl_proc.h"
#include "si/handlers/si_handlers.h"
#include "si/parental_rating.h"

// The four constructors of the decoders and sinks (their headers each carry
// records of their own that do not go together in one file).
OMX_ERRORTYPE omx_videodec_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_fbdev_sink_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_alsasink_component_Create(OMX_HANDLETYPE handle);

namespace {

int ews_update(const int32_t words[6]) {
  KvoEwsRecord r{};
  r.status = words[0];
  for (int i = 0; i < 4; ++i) r.values[i] = words[1 + i];
  return KVOPvLEvent_EWS_Message_Update(&r);
}
int parental_found() { return KVOPvLProc_SetParentalFound(1); }
int update_audio(int c) { return KVOPvLProc_UpdateAudioInfo(c); }
int update_video(int r, int a) { return KVOPvLProc_UpdateVideoInfo(r, a); }
int is_playing() { return KVO_PVL_VIDIRIZOZ_PROCESS_IsPlaying(); }
int parental_lock_state() { return kvo_manager_demux_get_parental_lock(); }

}  // namespace

void kvo_service_wire_engine() {
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_DECODER, omx_videodec_component_Create);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_VIDEO_SINK, omx_fbdev_sink_component_Create);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_DECODER, omx_audiodec_component_Create);
  kvo_omx_register_component_ctor(KVO_OMX_TYPE_AUDIO_SINK, omx_alsasink_component_Create);
  kvo_service_register_components();

  kvo_pvl_service_callbacks service = kvo_service_hook_callbacks();
  service.is_playing = is_playing;
  service.update_audio_info = update_audio;
  service.update_video_info = update_video;
  service.get_feature_word = kvo_manager_demux_get_flags;
  kvo_pvl_register_service_callbacks(&service);

  kvo_manager_hooks hooks{};
  hooks.searching_done = KVOPvLEvent_SearchingDone;
  hooks.searching_single_done = KVOPvLEvent_SearchingSingleDone;
  hooks.searching_min_max = KVOPvLEvent_SearchingMinMaxFrequencyInfoIndex;
  hooks.searching_progress = KVOPvLEvent_SearchingProgress;
  hooks.parental_status_update = KVOPvLEvent_ParentalStatusUpdate;
  hooks.handover_progress = KVOPvLEvent_HandOverProgress;
  hooks.ews_message_update = ews_update;
  hooks.check_pcr_change = KVOPvLProc_CheckPCRChg;
  hooks.pmt_changed = KVOPvLProc_PMTChanged;
  hooks.set_parental_lock = KVOPvLProc_SetParentalLock;
  hooks.set_parental_found = parental_found;
  // The section decoder thread takes no core lock: the message thread runs it.
  hooks.update_set = KVOPvLProc_PostUpdateSet;
  hooks.subtitle_init = kvo_manager_demux_subtitle_init;
  hooks.subtitle_deinit = kvo_manager_demux_subtitle_deinit;
  hooks.subtitle_stop = kvo_manager_demux_subtitle_stop;
  kvo_manager_set_hooks(&hooks);

  subtitle_demux_ops ops{};
  ops.register_pes_callback = KVO_PvL_DEMUX_RegisterPESCallback;
  ops.start_pes_filter = KVO_PvL_DEMUX_StartPESFilter;
  ops.stop_pes_filter = KVO_PvL_DEMUX_StopPESFilter;
  ops.get_stc = KVO_PvL_DEMUX_GetSTC;
  ops.feature_japan = kvo_feature_japan;
  subtitle_set_demux_ops(&ops);

  KVOPvLEvent_SetParentalLockGetter(parental_lock_state);
  KVOPvLEvent_SetNotSkipSameProg(kvo_service_options().not_skip_same_prog);
  kvo_manager_demux_install_db_hooks();
  ISDBT_TSPARSE_InstallHandlers();
  // The rating check of the present event locks or releases the output.
  ISDBT_AccessCtrl_SetLockHandler(KVOPvLProc_SetParentalLock);
}
