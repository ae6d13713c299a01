// The audio decoder component "OMX.kvo.pvl.audio.decoder" (graph type 6): two
// decoder instances (0 main, 1 sub) fed on input ports 0 and 1, both decoding
// at once through the codec glue; only the output channel's PCM leaves on
// output port 2, each buffer followed by its sample rate and channel count.
// Also the single-input variants the graph installs in its single-decoder mode.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "avout/audio/adec_glue.h"
#include "pipeline/omx/omx_base_filter.h"

inline constexpr const char* kAudioDecoderName = "OMX.kvo.pvl.audio.decoder";
inline constexpr const char* kAudioDecoderAacName = "OMX.kvo.audio_decoder.aac_dec";
inline constexpr const char* kAudioDecoderMp2Name = "OMX.kvo.audio_decoder.mp2_video";
inline constexpr const char* kAudioDecoderAc3Name = "OMX.kvo.audio_decoder.ac3_dec";
inline constexpr const char* kAudioDecoderGenericName = "OMX.kvo.audio_decoder";

// The standard role index and its record.
inline constexpr OMX_INDEXTYPE OMX_IndexParamStandardComponentRole =
    static_cast<OMX_INDEXTYPE>(0x01000017);
struct OMX_PARAM_COMPONENTROLETYPE {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U8 cRole[128];
};
static_assert(sizeof(OMX_PARAM_COMPONENTROLETYPE) == 136);

// The output PCM mode record handed to the audio sink (112 bytes).
struct omx_audiodec_pcm_mode {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
  OMX_U32 nChannels;
  OMX_U32 nInputChannels;
  OMX_U32 eNumData;      // 0 signed
  OMX_U32 eEndian;       // 1 little-endian, 0 big-endian
  OMX_U32 bInterleaved;  // 1
  OMX_U32 nBitPerSample;
  OMX_U32 nSamplingRate;
  OMX_U32 nChannelType;  // the codec's channel-configuration code
  OMX_U32 ePCMMode;      // 0 linear
  OMX_U32 eChannelMapping[16];
};
static_assert(sizeof(omx_audiodec_pcm_mode) == 112);

// Audio coding types of the component.
enum : int32_t {
  ADEC_CODING_PCM = 2,
  ADEC_CODING_AAC = 21,
  ADEC_CODING_MP3 = 22,
  ADEC_CODING_MP2 = 27,
  ADEC_CODING_AC3 = 32,
};

constexpr uint32_t kAdecConfigBuffer = 32768;

struct omx_audiodec_instance {
  std::atomic<int32_t> running;
  std::atomic<int32_t> output_disable;
  int32_t busy;
  int32_t layout;
  int64_t sync_timestamp;
  int64_t fail_timestamp;
  int32_t previous_error;
  uint32_t sync_count;
  int32_t initialised;
  uint32_t errors;
  int32_t pending;
  uint32_t frame_index;
  int32_t mute_countdown;
  int32_t error_mute_mark;  // the ramp was set up for this instance
  vqk_adec_caller_rec caller;
  vqk_adec_open_params params;
  vqk_adec_input_desc desc;
  vqk_adec_decoder_rec glue;
  int32_t codec_index;
  int32_t codec_kind;
  int32_t coding_type;
  int32_t framing;
  pthread_mutex_t mutex;  // request and requested codec
  int32_t request;        // 0 none, 1 stop, 2 re-open
  int32_t requested_codec;
  uint32_t announced_channels;
  uint32_t announced_input_channels;
  uint32_t announced_rate;
  uint32_t announced_type;
  uint8_t config[kAdecConfigBuffer];
  uint32_t config_len;
};

struct omx_audiodec_component_PrivateType : omx_base_filter_PrivateType {
  omx_audiodec_pcm_mode pcm;
  omx_audiodec_instance* instances;  // two
  std::atomic<uint32_t> output_channel;
  vqk_adec_mem_ops mem;
  int32_t ac3_count;
  std::atomic<uint32_t> error_mute_enable;
  uint8_t codec_param[52];
  std::atomic<uint32_t> audio_mode;
  uint32_t output_port;  // 2 (main component) or 1 (single-input variants)
};

OMX_ERRORTYPE omx_audiodec_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_CreateAacAdts(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_CreateAacLatm(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_CreateMp2(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_CreateAc3(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_audiodec_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
// A single-input variant under a given name (see the Create functions).
OMX_ERRORTYPE omx_audiodec_component_VariantConstructor(OMX_COMPONENTTYPE* handle, const char* name,
                                                        int32_t coding, int32_t framing);

void* omx_audiodec_component_BufferMgmtFunction(void* handle);
void omx_audiodec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* handle,
                                               OMX_BUFFERHEADERTYPE* input,
                                               OMX_BUFFERHEADERTYPE* output);
OMX_ERRORTYPE omx_audiodec_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR record);
OMX_ERRORTYPE omx_audiodec_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                  OMX_PTR record);
OMX_ERRORTYPE omx_audiodec_component_GetExtensionIndex(OMX_HANDLETYPE handle, OMX_STRING name,
                                                       OMX_INDEXTYPE* index);
OMX_ERRORTYPE omx_audiodec_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                    internalRequestMessageType* message);
OMX_ERRORTYPE omx_audiodec_component_Destructor(OMX_COMPONENTTYPE* handle);
// The codec kit's system operations: the memory services the codecs are
// given (allocate, free, copy, fill, reallocate, move through the service's
// wrappers). The codecs read and write memory records only, so no file
// operations are part of it.
void vqk_set_system_ops(vqk_adec_mem_ops* ops);
int omx_audiodec_component_PrepareInstance(omx_audiodec_component_PrivateType* priv, int index);
OMX_ERRORTYPE omx_audiodec_component_CloseInstance(omx_audiodec_component_PrivateType* priv,
                                                   int index);
void omx_audiodec_component_ConfigAac(omx_audiodec_component_PrivateType* priv, int index,
                                      int32_t framing);
void omx_audiodec_component_ConfigMp2(omx_audiodec_component_PrivateType* priv, int index);
void omx_audiodec_component_ConfigAc3(omx_audiodec_component_PrivateType* priv, int index);
void omx_audiodec_component_HandleRequest(omx_audiodec_component_PrivateType* priv, int index);
