// The ALSA sink "OMX.kvo.pvl.alsasink" (graph type 7): keeps the PCM buffers
// of the decoder index that is heard, holds each until the stream clock says
// it is due, trims or skips audio to stay with the video, fades in and out,
// and writes the PCM to the ALSA PCM "plug:kvo" (alsa_output.cpp). At most
// one sink exists at a time.
#pragma once

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "avout/audio/omx_audiodec_component.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_base_sink.h"

inline constexpr const char* kAlsaSinkName = "OMX.kvo.pvl.alsasink";

// Fixed device geometry.
inline constexpr snd_pcm_uframes_t kAlsaPeriodFrames = 4096;
inline constexpr snd_pcm_uframes_t kAlsaBufferFrames = 16384;
inline constexpr snd_pcm_uframes_t kAlsaStartThreshold = 8192;
inline constexpr int kAlsaPrimeWrites = 6;
inline constexpr int kAlsaPrimeFrames = 1024;
// How early the play window lets sound out: the first start of a configured
// stream waits this much longer, so that its first sound is heard at its time.
inline constexpr int kAlsaStartLeadMs = 100;

struct omx_alsasink_component_PrivateType : omx_base_sink_PrivateType {
  omx_audiodec_pcm_mode pcm;  // the format to play
  // Device state (alsa_output.cpp).
  snd_pcm_t* handle_pcm;
  snd_pcm_hw_params_t* hw;
  snd_pcm_sw_params_t* sw;
  snd_pcm_status_t* status;
  std::atomic<int> configure_pending;
  std::atomic<int> stream_start_pending;  // configured, the device not seen running since
  std::atomic<int> reopen_pending;
  std::atomic<int> ready;
  std::atomic<uint32_t> output_channel;
  std::atomic<int> start_delay_measured;
  std::atomic<int> start_delay_ms;
  int start_threshold;    // frames
  int threshold_time_ms;  // 170 at 48000 Hz
  int minimum_time_ms;    // 85 at 48000 Hz
  int sync_pattern, wait_gap_ms, drop_gap_ms, jump_gap_ms;
  std::atomic<int> last_check_dropped;
  std::atomic<int> parental_lock;
  std::atomic<int> lipsync_a, lipsync_b;
  std::atomic<int> trim;  // bytes: 0, one sample frame, or -1 = skip the buffer
  std::atomic<int> pcm_disable[2];
  std::atomic<int> fade_step;  // 0..5
  std::atomic<int> start_sync;
  std::atomic<int> printed;  // diagnostic lines since the last recovery
  // Supervision of the first write (monotonic milliseconds; 0 = none).
  std::atomic<int64_t> first_write_ms;
  std::atomic<int64_t> start_check_ms;
  std::atomic<int> first_write;
  // Counters for diagnostics and tests.
  std::atomic<uint64_t> frames_written;  // PCM frames the sink wrote (priming not counted)
  std::atomic<uint32_t> recoveries;      // prepare-and-prime recoveries since construction
};

OMX_ERRORTYPE omx_alsasink_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_alsasink_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_alsasink_component_Destructor(OMX_COMPONENTTYPE* handle);
void omx_alsasink_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle,
                                               OMX_BUFFERHEADERTYPE* buffer);
OMX_ERRORTYPE omx_alsasink_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR record);
OMX_ERRORTYPE omx_alsasink_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR record);
OMX_ERRORTYPE omx_alsasink_component_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                               OMX_PTR record);
OMX_ERRORTYPE omx_alsasink_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                               OMX_PTR record);
OMX_ERRORTYPE omx_alsasink_component_DoStateSet(OMX_COMPONENTTYPE* handle, OMX_U32 state);
OMX_ERRORTYPE omx_alsasink_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                    internalRequestMessageType* message);

// The device layer. Every call on the PCM runs under the one ALSA lock.
int KVOALSA_SoundSetting(omx_alsasink_component_PrivateType* sink);
// Writes one buffer; gives it up (0) when the device stops being ready.
int KVOALSA_SoundWrite(omx_alsasink_component_PrivateType* sink, const uint8_t* pcm, int length);
void KVOALSA_SoundPrime(omx_alsasink_component_PrivateType* sink);
// Milliseconds of audio queued in the device; supervises the stream start.
int KVOALSA_GetOutputDelay(omx_alsasink_component_PrivateType* sink, snd_pcm_state_t* state);
int KVOALSA_SoundReset(omx_alsasink_component_PrivateType* sink);
void KVOALSA_SoundClose(omx_alsasink_component_PrivateType* sink);
// Takes a new play format (under the ALSA lock) and reconfigures the device.
int KVOALSA_SetFormat(omx_alsasink_component_PrivateType* sink, const omx_audiodec_pcm_mode* pcm);
// The play format's channels, bits per sample and rate, read under the lock.
void KVOALSA_GetFormat(omx_alsasink_component_PrivateType* sink, int* channels, int* bits,
                       int* rate);
int64_t KVOALSA_NowMs(void);  // monotonic milliseconds
int KVOALSA_BufferDurationMs(int rate);
// (16384 - available) x 1000 / rate, or 0 when more than 16384 frames are free.
int KVOALSA_DelayMs(long available, int rate);
// Fades `length` bytes of 16-bit stereo from start position m, in (1) or out
// (0); the samples are big-endian when big_endian is set.
void KVOALSA_FadePcm(uint8_t* pcm, int length, int m, int fade_in, int big_endian = 0);
// The play format's endianness word (1 little-endian), read under the lock.
int KVOALSA_IsBigEndian(omx_alsasink_component_PrivateType* sink);
