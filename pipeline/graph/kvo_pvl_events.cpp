/*
 * Routes the events of the graph's OpenMAX components. Each component type has a callback record
 * whose event handler turns command completions and errors into signals on its own slot, and
 * passes other events to a neighbouring component, to a registered event callback or to a service
 * hook. The components thus never address each other directly: the video decoder's format change,
 * for instance, reaches the video sink and the service through here. Most cases answer
 * OMX_ErrorNone even if forwarding failed, but a few use the return value to carry a result back
 * to the component.
 */
#include "pipeline/graph/kvo_pvl_events.h"

#include <cstdio>

#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "pipeline/omx/omx_core.h"
#include "pipeline/omx/pvl_video_frame.h"

namespace {

// Stands in for the buffer-done callbacks and does nothing, as this layer takes no action when a
// buffer is returned. In the three sink records the last entry, FillBufferDone, is null instead.
OMX_ERRORTYPE no_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

OMX_CALLBACKTYPE g_tuner_cb = {pvltunerEventHandler, no_buffer, no_buffer};
OMX_CALLBACKTYPE g_demux_cb = {pvldemuxEventHandler, no_buffer, no_buffer};
OMX_CALLBACKTYPE g_audio_cb = {pvlaudioEventHandler, no_buffer, no_buffer};
OMX_CALLBACKTYPE g_video_cb = {pvlvideoEventHandler, no_buffer, no_buffer};
OMX_CALLBACKTYPE g_alsasink_cb = {pvlalsasinkEventHandler, no_buffer, nullptr};
OMX_CALLBACKTYPE g_recsink_cb = {pvlrecsinkEventHandler, no_buffer, nullptr};
OMX_CALLBACKTYPE g_fbdev_cb = {pvlfbdevEventHandler, no_buffer, nullptr};

// Command completion: state set, flush, port disable and enable count.
OMX_ERRORTYPE completed(uint32_t type, OMX_U32 command, bool any_command = false) {
  // In OpenMAX IL the commands up to port enable are state set, flush, port disable and port
  // enable, so a completed mark-buffer command signals nothing unless any_command is set.
  if (any_command || command <= OMX_CommandPortEnable) kvo_omx_slot_completed(type);
  return OMX_ErrorNone;
}

OMX_COMPONENTTYPE* slot(uint32_t type) { return kvo_omx_get_component(type); }

// Forwards a record to another slot. Unlike the helpers of the interface layer, it returns the raw
// OMX error and logs nothing when the slot is empty.
OMX_ERRORTYPE set_on(uint32_t type, uint32_t index, OMX_PTR record) {
  OMX_COMPONENTTYPE* h = slot(type);
  if (h == nullptr) return OMX_ErrorComponentNotFound;
  return OMX_SetParameter(h, pvl_index(index), record);
}

OMX_ERRORTYPE set_config_on(uint32_t type, uint32_t index, OMX_PTR record) {
  OMX_COMPONENTTYPE* h = slot(type);
  if (h == nullptr) return OMX_ErrorComponentNotFound;
  return OMX_SetConfig(h, pvl_index(index), record);
}

OMX_U32 first_word(OMX_PTR data) { return data != nullptr ? *static_cast<OMX_U32*>(data) : 0; }

intptr_t as_int(OMX_PTR p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

// The records are static, so the returned pointer stays valid for the whole run and must not be
// freed.
OMX_CALLBACKTYPE* kvo_pvl_callbacks_of(uint32_t type) {
  switch (type) {
    case KVO_OMX_TYPE_TUNER: return &g_tuner_cb;
    case KVO_OMX_TYPE_DEMUX: return &g_demux_cb;
    case KVO_OMX_TYPE_VIDEO_DECODER: return &g_video_cb;
    case KVO_OMX_TYPE_VIDEO_SINK: return &g_fbdev_cb;
    case KVO_OMX_TYPE_AUDIO_DECODER: return &g_audio_cb;
    case KVO_OMX_TYPE_AUDIO_SINK: return &g_alsasink_cb;
    case KVO_OMX_TYPE_RECORD_SINK: return &g_recsink_cb;
    default: return nullptr;
  }
}

// Reads the record as plain words, so it must span at least 11 of them. Word 4 decides alone when
// it is 0 or 1; otherwise word 10 chooses, for example 16 gives class 3. A null record and
// unlisted values fall back to class 2.
int kvo_pvl_audio_channel_class(const OMX_U32* pcm) {
  if (pcm == nullptr) return 2;
  if (pcm[4] == 0) return 0;
  if (pcm[4] == 1) return 1;
  switch (pcm[10]) {
    case 1: return 1;
    case 2: return 2;
    case 16: return 3;
    default: return 2;
  }
}

int kvo_pvl_video_resolution_class(OMX_U32 width, OMX_U32 height) {
  // A picture taller than wide is class 0 whatever its size, so this test must come first.
  // Otherwise height alone decides: 320x240 gives 1, 720x480 gives 2 and 1280x720 gives 3.
  if (width < height) return 0;
  if (height < 480) return 1;
  if (height < 720) return 2;
  return 3;
}

OMX_ERRORTYPE pvltunerEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                   OMX_U32 data2, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_TUNER;
  if (event == OMX_EventCmdComplete) return completed(type, data1);
  if (event == OMX_EventError) {
    kvo_omx_slot_refused(type, data1);
    return OMX_ErrorNone;
  }
  if (static_cast<uint32_t>(event) == PVL_EVENT_CODE && data1 == PVL_CODE_TUNER_NOTICE)
    kvo_pvl_tuner_notify_event(data2, as_int(event_data), PVL_EVENT_CODE);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE pvldemuxEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                   OMX_U32 data2, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_DEMUX;
  // The cast lets vendor event codes, which are not members of OMX_EVENTTYPE, share one switch
  // with the standard events.
  switch (static_cast<uint32_t>(event)) {
    case OMX_EventCmdComplete: return completed(type, data1);
    case OMX_EventError:
      // This code does not concern a pending command, so it goes to the video decoder as a skip
      // value and the demux slot is not marked as refused.
      if (data1 == PVL_CODE_DEMUX_ERROR) {
        set_on(KVO_OMX_TYPE_VIDEO_DECODER, PVL_INDEX_VIDEO_SKIP, pvl_value(data2));
        return OMX_ErrorNone;
      }
      kvo_omx_slot_refused(type, data1);
      return OMX_ErrorNone;
    case OMX_EventDynamicResourcesAvailable:
      switch (data1) {
        // The demux reports the codec types it found, and both decoders are started from them,
        // audio first. Without a record there are no types to start from, so the event is dropped.
        case PVL_CODE_CODEC_INFO: {
          if (event_data == nullptr) return OMX_ErrorNone;
          const auto* info = static_cast<const pvl_codec_info*>(event_data);
          printf("%s::AudioCodec[0x%X]VideoCodec[0x%X]", "pvldemuxEventHandler", info->audio_type,
                 info->video_type);
          KVO_PvL_AUDIO_Start(0, static_cast<int>(info->audio_type), 0);
          KVO_PvL_VIDEO_Start(0, static_cast<int>(info->video_type));
          return OMX_ErrorNone;
        }
        case PVL_CODE_DEMUX_NOTICE:
          kvo_pvl_demux_notify_event(1, as_int(event_data), data2);
          return OMX_ErrorNone;
        case PVL_CODE_TUNER_REQUEST:
          set_on(KVO_OMX_TYPE_TUNER, PVL_INDEX_TUNER_DEMUX_REQUEST, pvl_value(1));
          return OMX_ErrorNone;
        case PVL_CODE_PACKET_STATUS: {
          // The low half of data2 becomes a flag that is 1 only when that half is zero, and the
          // high half is passed on as a number. So 0x00050000 sends {1, 5} and 0x00050003 sends
          // {0, 5}.
          uint32_t r[2] = {(data2 & 0xFFFF) == 0 ? 1u : 0u, data2 >> 16};
          set_on(KVO_OMX_TYPE_AUDIO_SINK, PVL_INDEX_AUDIO_PCM_DISABLE, r);
          return OMX_ErrorNone;
        }
        case 0:
          if (data2 == 3) kvo_pvl_svc_demux_event_hook(event_data, 3);
          return OMX_ErrorNone;
        default: return OMX_ErrorNone;
      }
    case PVL_EVENT_CODE:
      // The same code under OMX_EventDynamicResourcesAvailable controls the audio sink; under this
      // event it goes to the registered demux callback instead.
      if (data1 == PVL_CODE_PACKET_STATUS)
        kvo_pvl_demux_notify_event(data2, as_int(event_data), data2);
      return OMX_ErrorNone;
    // For this event and the next the return value is the answer, not an error: the playing state
    // here, the signal strength below. A failed signal query returns OMX_ErrorNone, which the
    // demux reads as a strength of 0.
    case PVL_EVENT_IS_PLAYING: return static_cast<OMX_ERRORTYPE>(kvo_pvl_svc_is_playing());
    case PVL_EVENT_SIGNAL_STRENGTH: {
      pvl_signal_query q{};
      if (KVO_PvL_TUNER_GetSignalInfo(&q) != 0) return OMX_ErrorNone;
      return static_cast<OMX_ERRORTYPE>(q.one_seg_strength);
    }
    case PVL_EVENT_STATUS: kvo_pvl_demux_notify_event(0, data1, data2); return OMX_ErrorNone;
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE pvlaudioEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                   OMX_U32, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_AUDIO_DECODER;
  switch (event) {
    case OMX_EventCmdComplete: return completed(type, data1);
    case OMX_EventError: kvo_omx_slot_refused(type, data1); return OMX_ErrorNone;
    case OMX_EventPortSettingsChanged: {
      if (event_data == nullptr) return OMX_ErrorNone;
      // The sink gets the new PCM format before the service hears of the channel class. The
      // service is told even if the sink is missing or rejects the format, and the sink's result
      // is what the decoder gets back.
      const OMX_ERRORTYPE rc = set_on(KVO_OMX_TYPE_AUDIO_SINK, OMX_IndexParamAudioPcm, event_data);
      kvo_pvl_svc_update_audio_info(kvo_pvl_audio_channel_class(static_cast<OMX_U32*>(event_data)));
      return rc;
    }
    case OMX_EventDynamicResourcesAvailable:
      kvo_pvl_svc_audio_event_hook(static_cast<int>(data1));
      return OMX_ErrorNone;
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE pvlvideoEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                   OMX_U32 data2, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_VIDEO_DECODER;
  switch (static_cast<uint32_t>(event)) {
    case OMX_EventCmdComplete: return completed(type, data1);
    case OMX_EventError:
      // A hardware error resets vsync and is not treated as a refused command, so the slot is not
      // signalled.
      if (data1 == OMX_ErrorHardware) {
        KVO_PvL_VIDEO_ResetVsync(static_cast<int>(data2));
        return OMX_ErrorNone;
      }
      kvo_omx_slot_refused(type, data1);
      return OMX_ErrorNone;
    case OMX_EventPortSettingsChanged: {
      kvo_pvl_svc_video_event_hook(static_cast<int>(data2));
      // Without a format record the size stays 0x0, which the class function maps to 1, since 0 is
      // not less than 0 but is below 480.
      OMX_U32 width = 0, height = 0;
      if (event_data != nullptr) {
        const auto* format = static_cast<const pvl_video_format*>(event_data);
        width = format->video.nFrameWidth;
        height = format->video.nFrameHeight;
      }
      kvo_pvl_svc_video_resolution_hook(static_cast<int>(width), static_cast<int>(height), 0);
      set_config_on(KVO_OMX_TYPE_VIDEO_SINK, PVL_INDEX_VIDEO_FORMAT, event_data);
      kvo_pvl_svc_update_video_info(kvo_pvl_video_resolution_class(width, height),
                                    static_cast<int>(data2));
      return OMX_ErrorNone;
    }
    case PVL_EVENT_SINK_FRAME: {
      // The frame word is copied into a local record, so the sink never sees the decoder's own
      // event data. A null pointer is sent as 0. The video sink's handler forwards the same event
      // in the other direction.
      uint32_t r[1] = {first_word(event_data)};
      set_config_on(KVO_OMX_TYPE_VIDEO_SINK, PVL_INDEX_VIDEO_SINK_FRAME, r);
      return OMX_ErrorNone;
    }
    case PVL_EVENT_FLUSH_VIDEO_SINK: kvo_omx_clear_port_buffer(0x100, 1); return OMX_ErrorNone;
    case PVL_EVENT_VIDEO_NOTICE:
      kvo_pvl_video_notify_event(2, as_int(event_data), PVL_EVENT_VIDEO_NOTICE);
      return OMX_ErrorNone;
    case PVL_EVENT_FIRST_QUEUED: {
      OMX_COMPONENTTYPE* sink = slot(KVO_OMX_TYPE_VIDEO_SINK);
      if (sink != nullptr)
        OMX_GetParameter(sink, pvl_index(PVL_INDEX_VIDEO_FIRST_QUEUED), event_data);
      return OMX_ErrorNone;
    }
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE pvlfbdevEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                   OMX_U32 data2, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_VIDEO_SINK;
  switch (static_cast<uint32_t>(event)) {
    // Passing true makes every completed command signal this slot, without the limit that the
    // other handlers keep.
    case OMX_EventCmdComplete: return completed(type, data1, true);
    case OMX_EventError: kvo_omx_slot_refused(type, data1); return OMX_ErrorNone;
    case OMX_EventDynamicResourcesAvailable:
      // The hook runs only while video is active. A negative result is returned to the sink as an
      // invalid state; an unset hook yields 0 and so lets the sink continue.
      if (kvo_pvl_video_get_active() &&
          kvo_pvl_svc_demux_event_hook(event_data, static_cast<int>(data1)) < 0)
        return OMX_ErrorInvalidState;
      return OMX_ErrorNone;
    case PVL_EVENT_SINK_FRAME: {
      uint32_t r[1] = {first_word(event_data)};
      set_config_on(KVO_OMX_TYPE_VIDEO_DECODER, PVL_INDEX_VIDEO_SINK_FRAME, r);
      return OMX_ErrorNone;
    }
    case PVL_EVENT_AUDIO_SYNC_UNMUTE:
      set_on(KVO_OMX_TYPE_AUDIO_SINK, PVL_INDEX_AUDIO_SYNC_UNMUTE, pvl_value(1));
      return OMX_ErrorNone;
    case PVL_EVENT_FIRST_FRAME:
      kvo_pvl_video_notify_event(0, data1, PVL_EVENT_FIRST_FRAME);
      return OMX_ErrorNone;
    case PVL_EVENT_LIPSYNC: {
      uint32_t r[2] = {data1, data2};
      set_on(KVO_OMX_TYPE_AUDIO_SINK, PVL_INDEX_AUDIO_LIPSYNC, r);
      return OMX_ErrorNone;
    }
    case PVL_EVENT_STATUS:
      kvo_pvl_video_notify_event(1, as_int(event_data), PVL_EVENT_FIRST_FRAME);
      return OMX_ErrorNone;
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE pvlalsasinkEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                      OMX_U32 data2, OMX_PTR) {
  const uint32_t type = KVO_OMX_TYPE_AUDIO_SINK;
  switch (event) {
    case OMX_EventCmdComplete: return completed(type, data1);
    case OMX_EventError: kvo_omx_slot_refused(type, data1); return OMX_ErrorNone;
    case OMX_EventResourcesAcquired:
      // The limit matches the six sink hooks, and data1 is unsigned, so no lower check is needed.
      // Only kind 4 carries a value: with data2 = 7, kind 4 passes 7 and kind 2 passes 0.
      if (data1 <= 5)
        kvo_pvl_svc_sink_event_hook(static_cast<int>(data1),
                                    data1 == 4 ? static_cast<int>(data2) : 0);
      return OMX_ErrorNone;
    case OMX_EventDynamicResourcesAvailable: return OMX_ErrorInvalidState;
    default: return OMX_ErrorNone;
  }
}

OMX_ERRORTYPE pvlrecsinkEventHandler(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE event, OMX_U32 data1,
                                     OMX_U32 data2, OMX_PTR event_data) {
  const uint32_t type = KVO_OMX_TYPE_RECORD_SINK;
  if (event == OMX_EventCmdComplete) return completed(type, data1);
  if (event == OMX_EventError) {
    kvo_omx_slot_refused(type, data1);
    return OMX_ErrorNone;
  }
  // The component chooses the notice kind through data2, and the fixed code goes along as the
  // third argument.
  if (static_cast<uint32_t>(event) == PVL_EVENT_CODE && data1 == PVL_CODE_RECSINK_NOTICE)
    kvo_pvl_recsink_notify_event(data2, as_int(event_data), PVL_CODE_RECSINK_NOTICE);
  return OMX_ErrorNone;
}
