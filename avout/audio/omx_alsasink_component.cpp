/*
 * Plays PCM buffers on the ALSA device, deciding for each one whether to drop it, hold it or write
 * it. The buffer thread runs BufferMgmtCallback: setting nFilledLen to 0 gives the buffer up,
 * leaving it as it is keeps the buffer for another try. SetParameter steers these decisions
 * through atomic fields of the private record and the atomics at the top. The Constructor claims
 * the single instance slot, builds on the base sink, installs its own handlers and sets up the
 * device; the Destructor closes the device and clears the shared values for the next sink.
 */
#include "avout/audio/omx_alsasink_component.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avout/output/kvo_volume.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"

namespace {

// These values belong to the process, not to a sink record. That works because the instance count
// admits one sink at a time, and the Destructor puts them back, so a new sink needs its check
// function set again.
std::atomic<int> g_instances{0};
std::atomic<AvSyncCheckFunc> g_check{nullptr};
std::atomic<int> g_sync_check_off{0};
std::atomic<int> g_mute{0};
// The trim's 100 ms bucket and the diagnostic line's counter.
int64_t g_last_bucket = -1;
int g_evaluations = 0;

// Bytes at the end of each buffer that are not played; a buffer shorter than this is given up.
constexpr uint32_t kTrailer = 8;
// Number of buffers a complete fade in or out is spread over.
constexpr int kFadeSteps = 5;

omx_alsasink_component_PrivateType* priv_of(OMX_HANDLETYPE h) {
  return static_cast<omx_alsasink_component_PrivateType*>(omx_private(h));
}

void init_pcm(omx_audiodec_pcm_mode* p) {
  std::memset(p, 0, sizeof *p);
  setHeader(p, sizeof *p);
  p->nPortIndex = 0;
  p->nChannels = 2;
  p->eNumData = 0;
  p->eEndian = 1;
  p->bInterleaved = 1;
  p->nBitPerSample = 16;
  p->nSamplingRate = 48000;
  p->ePCMMode = 0;
}

// Logs the reason and returns the error code, so a caller can refuse and leave in one statement.
OMX_ERRORTYPE bad(const char* why) {
  std::printf("[ALSASINK] refused: %s\n", why);
  std::fflush(stdout);
  return OMX_ErrorBadParameter;
}

// The lip-sync trim for this buffer (bytes: 0, one sample frame, -1 skip).
int evaluate_trim(omx_alsasink_component_PrivateType* s, int64_t pts, int delay, int frame,
                  uint32_t decoder) {
  // The trim is worked out once per 100 ms of pts; other buffers in the same bucket reuse the
  // stored value, so a one-frame trim is taken from each of them.
  const int64_t bucket = pts / 100;
  if (bucket == g_last_bucket) return s->trim;
  g_last_bucket = bucket;
  const int a = s->lipsync_a, b = s->lipsync_b;
  int trim = 0;
  int64_t clock = 0, d = 0;
  // Either value being 0 turns the trim off and leaves it at 0.
  if (a != 0 && b != 0) {
    AvSyncCheckFunc check = g_check.load();
    clock = check ? check(-1, 0, static_cast<int32_t>(decoder)) : 0;
    // Negative when the sound lags. With a = b, pts 5000, clock 5050 and delay 150, d is -200: the
    // buffer is skipped, as 150 ms queued is above the 85 ms minimum at 48000 Hz. With clock 5140
    // and delay 60, d is the same but one frame goes instead, so a short queue is not drained
    // further. Sound that is ahead is not trimmed.
    d = static_cast<int64_t>(b) - a + pts - (clock + delay);
    if (d < -150)
      trim = delay > s->minimum_time_ms ? -1 : frame;
    else if (d < -100)
      trim = frame;
  }
  s->trim = trim;
  // The line can first print on the 11th evaluation, and printed then holds it back until that
  // field is cleared.
  if (++g_evaluations > 10) {
    g_evaluations = 1;
    if (s->printed == 0) {
      s->printed = 1;
      std::printf("[TESTAVSYNC] V(%d,%d)A(%d,%d,%3d,%3d) AVSync(%4d) Adjust(%d) \n", a, b,
                  static_cast<int>(pts), static_cast<int>(clock + delay), delay,
                  static_cast<int>(s->start_delay_ms), static_cast<int>(d), trim);
      std::fflush(stdout);
    }
  }
  return trim;
}

// Holds an early buffer until its sound is due, or until the buffer thread
// has something else to do (a new buffer, a flush, a state change all post
// its semaphore): the buffer thread then checks again. While the device
// plays, its queue drains as the clock runs, so the wait stays at one poll
// step; before it plays, the wait runs to the time the sound is let out.
void wait_until_due(omx_alsasink_component_PrivateType* s, AvSyncCheckFunc check, int64_t at_ms,
                    snd_pcm_state_t state, uint32_t decoder) {
  constexpr int64_t kPollMs = 5, kLongestMs = 50, kWindowMs = 100;
  int64_t wait_ms = kPollMs;
  if (state != SND_PCM_STATE_RUNNING) {
    const int64_t reference = check(-1, 0, static_cast<int32_t>(decoder));
    // For a sound due at 5000 and a clock at 4870 this waits 30 ms; at 5300 the result of 330 is
    // cut to 50, and a time already inside the window gives 1. Without a usable clock the poll
    // step stands.
    if (reference > 0) wait_ms = std::clamp<int64_t>(at_ms - reference - kWindowMs, 1, kLongestMs);
  }
  tsem_down_timewait_ms(s->bMgmtSem, static_cast<uint32_t>(wait_ms));
}

}  // namespace

void omx_alsasink_component_BufferMgmtCallback(OMX_COMPONENTTYPE* h, OMX_BUFFERHEADERTYPE* b) {
  omx_alsasink_component_PrivateType* s = priv_of(h);
  // Muted sound is given up rather than held, so the buffers keep moving and old sound does not
  // play after the mute ends.
  if (s->parental_lock || g_mute) {
    b->nFilledLen = 0;
    return;
  }
  const uint32_t channel = s->output_channel;
  if (b->nDecoderIndex != channel) {
    b->nFilledLen = 0;
    return;
  }
  if (!s->ready) {
    // The device is being set up: checked again in 5 ms, or at once when the
    // buffer thread is woken (a flush or a state change).
    tsem_down_timewait_ms(s->bMgmtSem, 5);
    return;
  }
  // Microseconds to milliseconds, kept to 32 bits, so the value wraps after about 49.7 days. A pts
  // of 0 bypasses the clock check and the buffer goes on to be written without waiting.
  const int64_t pts = static_cast<int64_t>(static_cast<uint32_t>(b->nTimeStamp / 1000));
  int delay = 0;
  AvSyncCheckFunc check = g_check.load();
  if (pts != 0 && check && !g_sync_check_off) {
    snd_pcm_state_t state = SND_PCM_STATE_OPEN;
    delay = KVOALSA_GetOutputDelay(s, &state);
    // The first start of a configured stream: starting on sound that the
    // window lets out early would keep it that early for as long as the
    // device stays full (sound ahead of the picture by the window). It starts
    // on sound that is due, as it does after a re-prime; once the device
    // runs, and at every re-prime, the play window applies as it stands.
    if (state == SND_PCM_STATE_RUNNING) s->stream_start_pending = 0;
    const int64_t lead = s->stream_start_pending ? kAlsaStartLeadMs : 0;
    // Sound already queued plays first, so the buffer has to be handed over delay ms before its
    // pts. The answers 1 and 3 mean too early, -1 means give it up, and other values let it play.
    int64_t r = check(0, pts - delay + lead, static_cast<int32_t>(b->nDecoderIndex));
    // The lead may only postpone the start. A buffer refused with it is asked about again at its
    // real time before it is dropped.
    if (r == -1 && lead != 0) r = check(0, pts - delay, static_cast<int32_t>(b->nDecoderIndex));
    if (r == 1 || r == 3) {
      wait_until_due(s, check, pts - delay + lead, state, b->nDecoderIndex);
      return;
    }
    if (r == -1) {
      // The device is re-primed once for a run of dropped buffers (a new time
      // base, a stall), not for every one of them: each reset throws away the
      // sound queued meanwhile and starts the priming again.
      b->nFilledLen = 0;
      if (!s->last_check_dropped) KVOALSA_SoundReset(s);
      s->last_check_dropped = 1;
      return;
    }
    s->last_check_dropped = 0;
  }
  if (b->nFilledLen < kTrailer) {
    b->nFilledLen = 0;
    return;
  }
  int len = static_cast<int>(b->nFilledLen - kTrailer);
  // From here on the buffer counts as used, whichever way the function leaves; the early returns
  // and the skip below rely on this.
  b->nFilledLen = 0;
  int channels = 0, bits = 0;
  KVOALSA_GetFormat(s, &channels, &bits, nullptr);
  // Bytes per sample frame: 4 for 16-bit stereo, 6 for 24-bit stereo. Less than one frame cannot
  // be written, and the trim below relies on at least one being there.
  const int frame = channels * bits / 8;
  if (frame <= 0 || len < frame) {
    std::fprintf(stderr, "Ouch!! In %s input buffer filled len(%d) less than frame size(%d)\n",
                 "omx_alsasink_component_BufferMgmtCallback", len, frame);
    return;
  }
  // Without start sync no new trim is computed and the last stored one stays in force.
  int trim = s->start_sync ? evaluate_trim(s, pts, delay, frame, channel) : s->trim.load();
  if (trim == -1) return;
  // Shortens the buffer at its end; the start of the PCM does not move.
  len -= trim;
  uint8_t* pcm = b->pBuffer + b->nOffset;
  if (channels == 2 && bits == 16) {
    const int n = len / 4;
    const int big_endian = KVOALSA_IsBigEndian(s);
    // One counter serves both directions, so a fade reversed halfway goes on from the level it had
    // reached. With 1024 frames per buffer a fade-in starts its buffers at positions 0, 1024,
    // 2048, 3072 and 4096; at step 5 the sound passes unchanged. A fade-out counts back down to
    // step 0, after which the buffers are zeroed.
    const int step = s->fade_step;
    if (s->pcm_disable[channel & 1]) {
      if (step > 0) {
        KVOALSA_FadePcm(pcm, len, step * n, 0, big_endian);
        s->fade_step = step - 1;
      } else {
        std::memset(pcm, 0, static_cast<size_t>(len));
      }
    } else if (step < kFadeSteps) {
      KVOALSA_FadePcm(pcm, len, step * n, 1, big_endian);
      s->fade_step = step + 1;
    }
  }
  KVOALSA_SoundWrite(s, pcm, len);
}

OMX_ERRORTYPE omx_alsasink_component_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                  OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  omx_alsasink_component_PrivateType* s = priv_of(h);
  switch (index) {
    case OMX_IndexParamAudioPortFormat: {
      const OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
      if (err != OMX_ErrorNone) return err;
      auto* f = static_cast<OMX_AUDIO_PARAM_PORTFORMATTYPE*>(record);
      if (f->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      std::memcpy(f, &static_cast<omx_base_audio_PortType*>(s->ports[0])->sAudioParam, sizeof *f);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioPcm: return checkHeader(record, sizeof(omx_audiodec_pcm_mode));
    default: return omx_base_component_GetParameter(h, index, record);
  }
}

OMX_ERRORTYPE omx_alsasink_component_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                  OMX_PTR record) {
  omx_alsasink_component_PrivateType* s = priv_of(h);
  const uint32_t idx = static_cast<uint32_t>(index);
  const auto* w = static_cast<const uint32_t*>(record);
  // Three indexes accept a null record: volume and sync unmute do not read it, and for the check
  // function the pointer itself is the value, with null removing the function. Everything handled
  // below, the default case included, may rely on a non-null record.
  if (idx != PVL_INDEX_AUDIO_VOLUME && idx != PVL_INDEX_AUDIO_SYNC_UNMUTE &&
      idx != PVL_INDEX_SYNC_CHECK_FUNCTION && record == nullptr)
    return OMX_ErrorBadParameter;
  switch (idx) {
    case OMX_IndexParamAudioPortFormat: {
      const auto* f = static_cast<const OMX_AUDIO_PARAM_PORTFORMATTYPE*>(record);
      const OMX_ERRORTYPE err =
          omx_base_component_ParameterSanityCheck(h, f->nPortIndex, record, sizeof *f);
      if (err != OMX_ErrorNone) {
        std::fprintf(stderr, "In %s Parameter Check Error=%x\n",
                     "omx_alsasink_component_SetParameter", static_cast<unsigned>(err));
        return err;
      }
      if (f->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      std::memcpy(&static_cast<omx_base_audio_PortType*>(s->ports[0])->sAudioParam, f, sizeof *f);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioPcm: {
      const OMX_ERRORTYPE err = checkHeader(record, sizeof(omx_audiodec_pcm_mode));
      if (err != OMX_ErrorNone) return err;
      const auto* p = static_cast<const omx_audiodec_pcm_mode*>(record);
      // The write budget, the delay and the trim divide by the rate.
      if (p->nSamplingRate == 0) return bad("sample rate 0");
      if (p->nChannels < 1 || p->nChannels > 8) return bad("channel count");
      if (p->nBitPerSample != 16 && p->nBitPerSample != 24) return bad("bits per sample");
      const int rc = KVOALSA_SetFormat(s, p);
      // Read back from the device layer, so the log shows the format in force rather than the one
      // requested.
      int channels = 0, bits = 0, rate = 0;
      KVOALSA_GetFormat(s, &channels, &bits, &rate);
      std::printf("[ALSASINK] PCM SR[%d] Ch[%d] BpS[%d] Threshold[%d] Min[%dmS] \n", rate, channels,
                  bits, s->start_threshold, s->minimum_time_ms);
      std::fflush(stdout);
      return static_cast<OMX_ERRORTYPE>(rc);
    }
    case 0x04000005: return omx_base_component_ParameterSanityCheck(h, w[2], record, 36);
    case PVL_INDEX_AUDIO_OUTPUT_CHANNEL: {
      std::printf("[ALSASINK] Change Audio Output to Ch[%d] \n", static_cast<int>(w[0]));
      std::fflush(stdout);
      // Throws away queued sound of the previous channel. Clearing last_check_dropped lets the
      // next run of dropped buffers re-prime the device once more.
      KVOALSA_SoundReset(s);
      s->last_check_dropped = 0;
      s->output_channel = w[0];
      return OMX_ErrorNone;
    }
    case PVL_INDEX_AUDIO_PARENTAL_LOCK:
      std::printf("[ALSASINK] Change Audio Parental Lock [%d] \n", static_cast<int>(w[0]));
      std::fflush(stdout);
      s->parental_lock = static_cast<int>(w[0]);
      return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_VOLUME: return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_PCM_DISABLE: {
      // w[1] indexes the two-entry pcm_disable array, so the range check has to come before the
      // store.
      if (w[1] > 1 || w[0] > 1) return bad("PCM disable");
      s->pcm_disable[w[1]] = static_cast<int>(w[0]);
      std::printf("[ALSASINK][%d] PCMDisable:%d\n", static_cast<int>(w[1]), static_cast<int>(w[0]));
      std::fflush(stdout);
      return OMX_ErrorNone;
    }
    // The value is in the second word here, unlike the lock and start sync settings.
    case PVL_INDEX_SYNC_CHECK_OFF: g_sync_check_off = static_cast<int>(w[1]); return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_MUTE: {
      const auto* m = static_cast<const pvl_audio_mute*>(record);
      // Any nonzero value makes the buffer callback drop sound, but only 1 also resets the device
      // and disables the output. When start sync is on and keep is set, switching off leaves the
      // output disabled; the sync unmute below then enables it.
      g_mute = static_cast<int>(m->on);
      if (m->on == 1) {
        KVOALSA_SoundReset(s);
        s->last_check_dropped = 0;
        KVO_Set_Output_Enable(0);
        std::printf("[ALSASINK] MUTE ON ");
      } else if (!(s->start_sync && m->keep != 0)) {
        KVO_Set_Output_Enable(1);
        std::printf("[ALSASINK] MUTE OFF ");
      }
      std::fflush(stdout);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_AUDIO_SYNC_UNMUTE:
      if (s->start_sync == 1) {
        KVO_Set_Output_Enable(1);
        std::printf("[ALSASINK] MUTE OFF ");
        std::fflush(stdout);
      }
      return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_START_SYNC:
      s->start_sync = static_cast<int>(w[0]);
      std::printf("Set Enable Audio Start Sync With Video [%d] \n", static_cast<int>(w[0]));
      std::fflush(stdout);
      return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_AV_SYNC_PATTERN: {
      const auto* p = static_cast<const pvl_av_sync_pattern*>(record);
      s->sync_pattern = p->pattern;
      s->wait_gap_ms = p->wait_gap_ms;
      s->drop_gap_ms = p->drop_gap_ms;
      s->jump_gap_ms = p->jump_gap_ms;
      // Pattern 1 enforces minimum gaps: 10, -10 and 1000 become 32, -32 and 5000, the values the
      // Constructor starts with. Other patterns are stored as given.
      if (p->pattern == 1) {
        if (s->wait_gap_ms < 32) s->wait_gap_ms = 32;
        if (s->drop_gap_ms > -32) s->drop_gap_ms = -32;
        if (s->jump_gap_ms < 5000) s->jump_gap_ms = 5000;
      }
      std::printf(
          "Set Pattern #[%d] to check PTS&STC - WaitTimeGap[%dmS] DropTimeGap[%dmS] JumpTimeGap[%dmS] \n",
          s->sync_pattern, s->wait_gap_ms, s->drop_gap_ms, s->jump_gap_ms);
      std::fflush(stdout);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_SYNC_CHECK_FUNCTION:
      g_check = reinterpret_cast<AvSyncCheckFunc>(record);
      return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_LIPSYNC:
      s->lipsync_a = static_cast<int>(w[0]);
      s->lipsync_b = static_cast<int>(w[1]);
      return OMX_ErrorNone;
    default: return omx_base_component_SetParameter(h, index, record);
  }
}

OMX_ERRORTYPE omx_alsasink_component_GetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                               OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  return omx_base_component_GetConfig(h, index, record);
}

OMX_ERRORTYPE omx_alsasink_component_SetConfig(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                               OMX_PTR record) {
  if (record == nullptr) return OMX_ErrorBadParameter;
  return omx_base_component_SetConfig(h, index, record);
}

// The sink's message handler is the base one.
OMX_ERRORTYPE omx_alsasink_component_MessageHandler(OMX_COMPONENTTYPE* h,
                                                    internalRequestMessageType* message) {
  return omx_base_component_MessageHandler(h, message);
}

OMX_ERRORTYPE omx_alsasink_component_DoStateSet(OMX_COMPONENTTYPE* h, OMX_U32 state) {
  // The base does the transition; a failure is logged here and still returned to the caller.
  const OMX_ERRORTYPE err = omx_base_component_DoStateSet(h, state);
  if (err != OMX_ErrorNone) {
    std::printf("[ERROR] %s is failed\n", "omx_alsasink_component_DoStateSet");
    std::fflush(stdout);
  }
  return err;
}

OMX_ERRORTYPE omx_alsasink_component_Destructor(OMX_COMPONENTTYPE* h) {
  omx_alsasink_component_PrivateType* s = priv_of(h);
  omx_base_component_event(h, OMX_EventResourcesAcquired, 5, 0, nullptr);
  KVOALSA_SoundClose(s);
  const OMX_ERRORTYPE err = omx_base_sink_Destructor(h);
  // The private record is still used after the base destructor, so that call must leave it
  // allocated. The port is destroyed before the table that points to it is freed.
  if (s->ports) {
    if (s->ports[0]) s->ports[0]->Destructor(s->ports[0]);
    omx_free(s->ports);
    s->ports = nullptr;
  }
  if (s->status) snd_pcm_status_free(s->status);
  s->status = nullptr;
  g_check = nullptr;
  g_mute = 0;
  g_sync_check_off = 0;
  g_last_bucket = -1;
  g_evaluations = 0;
  // Given back last, so a new sink cannot be admitted while the shared values are still being
  // cleared.
  --g_instances;
  return err;
}

OMX_ERRORTYPE omx_alsasink_component_Constructor(OMX_COMPONENTTYPE* h, const char* name) {
  if (h == nullptr) return OMX_ErrorBadParameter;
  // The atomic add lets just one of two simultaneous constructors see 0; the other takes its count
  // back and is refused.
  if (g_instances.fetch_add(1) != 0) {
    --g_instances;
    return OMX_ErrorInsufficientResources;
  }
  // A private record that is already attached is kept and used.
  if (h->pComponentPrivate == nullptr) {
    h->pComponentPrivate = omx_new_record<omx_alsasink_component_PrivateType>();
    if (h->pComponentPrivate == nullptr) {
      --g_instances;
      return OMX_ErrorInsufficientResources;
    }
  }
  OMX_ERRORTYPE err = omx_base_sink_Constructor(h, name);
  if (err != OMX_ErrorNone) {
    --g_instances;
    return err;
  }
  omx_alsasink_component_PrivateType* s = priv_of(h);
  s->sPortTypesParam[OMX_PortDomainAudio].nPorts = 1;
  s->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  if (s->ports == nullptr) {
    s->ports = omx_new_table<omx_base_PortType*>(1);
    if (s->ports == nullptr) return OMX_ErrorInsufficientResources;
  }
  err = omx_base_audio_port_Constructor(h, &s->ports[0], 0, OMX_TRUE);
  if (err != OMX_ErrorNone) return err;
  OMX_PARAM_PORTDEFINITIONTYPE& def = s->ports[0]->sPortParam;
  // 20 buffers of 131072 bytes come to 2.5 MiB; one full buffer holds roughly 680 ms of 16-bit
  // stereo at 48000 Hz.
  def.nBufferCountActual = def.nBufferCountMin = 20;
  def.nBufferSize = 131072;
  def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
  auto& format = static_cast<omx_base_audio_PortType*>(s->ports[0])->sAudioParam;
  format.eEncoding = OMX_AUDIO_CodingPCM;
  // Installed after the base constructors have run, so these handlers are the ones that stand.
  s->BufferMgmtCallback = omx_alsasink_component_BufferMgmtCallback;
  s->destructor = omx_alsasink_component_Destructor;
  s->DoStateSet = omx_alsasink_component_DoStateSet;
  s->messageHandler = omx_alsasink_component_MessageHandler;
  h->GetParameter = omx_alsasink_component_GetParameter;
  h->SetParameter = omx_alsasink_component_SetParameter;
  h->GetConfig = omx_alsasink_component_GetConfig;
  h->SetConfig = omx_alsasink_component_SetConfig;
  init_pcm(&s->pcm);
  s->output_channel = 0;
  s->sync_pattern = 0;
  s->wait_gap_ms = 32;
  s->drop_gap_ms = -32;
  s->jump_gap_ms = 5000;
  if (snd_pcm_status_malloc(&s->status) < 0) return OMX_ErrorInsufficientResources;
  KVO_Init_Volume();
  s->start_threshold = static_cast<int>(kAlsaStartThreshold);
  // Truncated to whole milliseconds: 8192 frames give 170 and 4096 give 85. Both assume 48000 Hz,
  // the rate init_pcm sets; evaluate_trim compares the queue with the second.
  s->threshold_time_ms = static_cast<int>(kAlsaStartThreshold * 1000 / 48000);
  s->minimum_time_ms = static_cast<int>(kAlsaPeriodFrames * 1000 / 48000);
  s->configure_pending = 1;
  s->reopen_pending = 1;
  // Comes after the default format, the thresholds and both pending flags are in place. Until
  // ready is set, the buffer callback holds the buffers of the selected channel.
  KVOALSA_SoundSetting(s);
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_alsasink_component_Create(OMX_HANDLETYPE handle) {
  return omx_alsasink_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle), kAlsaSinkName);
}
