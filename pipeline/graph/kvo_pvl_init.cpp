// Initialisation and release of the graph through the interface layer.
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"

void kvo_pvl_reset_audio_callback();
void kvo_pvl_reset_demux_callbacks();
void kvo_pvl_reset_tuner_state();
void kvo_pvl_reset_video_state();

// Mode, demux constructor and alternate flag are set after the graph exists but before its
// components are loaded. Only a failed graph creation is reported.
int KVO_PvL_Init(int mode) {
  if (kvo_omx_create_graph() != 0) return 1;
  kvo_omx_set_graph_mode(mode);
  kvo_omx_select_demux_ctor(mode);
  kvo_omx_set_graph_alt_flag(0);
  kvo_omx_load_components(KVO_OMX_MASK_ALL);
  if (mode == 2) {
    kvo_omx_change_codec(-1, 27);
    kvo_omx_change_codec(34, -1);
  }
  kvo_omx_start();
  // The sync function belongs to the demux, so it can be fetched only once components are loaded.
  // If the query finds no demux, audio and video are given null.
  AvSyncCheckFunc check = nullptr;
  KVO_PvL_DEMUX_GetSyncCheckCallback(&check);
  KVO_PvL_AUDIO_SetSyncCheckCallback(check);
  KVO_PvL_VIDEO_SetSyncCheckCallback(check);
  return 0;
}

int KVO_PvL_DeInit() {
  kvo_omx_teardown();
  return 0;
}

int KVO_PvL_GetGraphMode() { return kvo_omx_get_graph_mode(); }

void kvo_pvl_reset_layer() {
  kvo_pvl_reset_audio_callback();
  kvo_pvl_reset_demux_callbacks();
  kvo_pvl_reset_tuner_state();
  kvo_pvl_reset_video_state();
}
