/*
 * Decodes compressed audio to PCM inside an OMX component that keeps two decoder instances and one
 * output port. Input buffers reach the buffer callback, which resolves the unit, carries out any
 * waiting request, opens the codec on the first buffer and afterwards decodes one frame per call.
 * Control comes in through SetParameter: start and stop go through a mutex-guarded slot in the
 * instance, while output channel, audio mode and output disable are plain fields read during
 * decoding. The current PCM format, the codec record and the port definitions are shared by both
 * instances. Instances are prepared before the state becomes Executing and closed after it returns
 * to Idle.
 */
#include "avout/audio/omx_audiodec_component.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "avout/audio/dab_mute_ctrl.h"
#include "common/kvo_memory.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_buffer_mgmt.h"

namespace {

// Bounds the decoder index both in the in-band header and in the start and disable parameters, so
// it must match the size of the block allocated in construct.
constexpr int kInstances = 2;
// Bytes after the PCM in each delivered buffer: two 32-bit words, sampling rate then channel
// count. The decoder's capacity is reduced by this amount and the fit check adds it again.
constexpr uint32_t kTrailer = 8;
// Values of the instance's request slot; 0 means that nothing is waiting.
constexpr int32_t kRequestStop = 1;
constexpr int32_t kRequestReopen = 2;
// The test is "greater than", so the 21st failure in a row is the one that asks for a reopen.
constexpr uint32_t kErrorsBeforeReopen = 20;
// Number of decoded frames withheld after a discontinuity or an error, counting the frame that set
// the countdown if it decodes.
constexpr int32_t kMuteFrames = 5;

omx_audiodec_component_PrivateType* priv_of(OMX_HANDLETYPE h) {
  return static_cast<omx_audiodec_component_PrivateType*>(omx_private(h));
}

void* mem_alloc(size_t n) { return KVO_malloc(n); }
void mem_free(void* p) { KVO_free(p); }
void* mem_realloc(void* p, size_t n) { return KVO_realloc(p, n); }
void* mem_copy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* mem_fill(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* mem_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }

// Keeps the encoding equal in the port definition and in sAudioParam, because GetParameter answers
// the port format from the latter. The MIME buffer, when present, must hold 128 bytes: strncpy may
// leave it unterminated, so the last byte is written separately.
void set_mime(omx_base_PortType* port, const char* mime, OMX_AUDIO_CODINGTYPE coding) {
  OMX_PARAM_PORTDEFINITIONTYPE& def = port->sPortParam;
  if (def.format.audio.cMIMEType) {
    std::strncpy(def.format.audio.cMIMEType, mime, 127);
    def.format.audio.cMIMEType[127] = '\0';
  }
  def.format.audio.eEncoding = coding;
  static_cast<omx_base_audio_PortType*>(port)->sAudioParam.eEncoding = coding;
}

// Resets the format to interleaved 16-bit stereo at 48000 Hz. The clearing comes first because the
// header lies inside the same record.
void init_pcm_record(omx_audiodec_pcm_mode* p) {
  std::memset(p, 0, sizeof *p);
  setHeader(p, sizeof *p);
  p->nPortIndex = 1;
  p->nChannels = 2;
  p->nInputChannels = 2;
  p->eNumData = 0;
  p->eEndian = 1;
  p->bInterleaved = 1;
  p->nBitPerSample = 16;
  p->nSamplingRate = 48000;
  p->ePCMMode = 0;
  p->eChannelMapping[0] = 1;
  p->eChannelMapping[1] = 2;
}

// Builds a parameter record in codec_param: size and version in the first 8 bytes, then the words.
// The whole array is cleared whatever the size, so no tail of a longer record survives. The 11 AAC
// words end at 8 + 44 = 52 bytes; the 3 AC-3 words end at byte 20 and the rest of that 28-byte
// record reads as zero.
void put_words(uint8_t* record, size_t size, std::initializer_list<uint32_t> words) {
  std::memset(record, 0, sizeof(omx_audiodec_component_PrivateType::codec_param));
  setHeader(record, static_cast<OMX_U32>(size));
  size_t at = 8;
  for (uint32_t w : words) {
    std::memcpy(record + at, &w, 4);
    at += 4;
  }
}

bool name_ok(const char* name, const char* own) {
  if (std::strcmp(name, own) == 0 || std::strcmp(name, kAudioDecoderGenericName) == 0) return true;
  std::printf("OMX_ErrorInvalidComponentName %s\n", name);
  std::fflush(stdout);
  return false;
}

// Read in both directions: SetParameter turns a role name into a coding, GetParameter turns the
// coding of instance 0 back into a name. A coding that is not listed gives an empty role.
const struct {
  int32_t coding;
  const char* role;
} kRoles[] = {
    {2, "audio_decoder.pcm_dec"},  {21, "audio_decoder.kvo_aac"}, {22, "audio_decoder.mp3_dec"},
    {25, "audio_decoder.vorbis"},  {26, "audio_decoder.kvo_wma"}, {27, "audio_decoder.mp2_dec"},
    {28, "audio_decoder.flac"},    {29, "audio_decoder.ape"},     {30, "audio_decoder.ra_dec"},
    {32, "audio_decoder.ac3_dec"}, {34, "audio_decoder.dts_dec"}};

// Drops an input the decoder cannot take.
void drop(OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out, const char* why, uint32_t value) {
  std::printf("[ADEC] input dropped: %s (%u)\n", why, value);
  std::fflush(stdout);
  // A zero input length tells the buffer thread to return the input buffer; a zero output length
  // lets it keep the output buffer for the next unit.
  in->nFilledLen = 0;
  out->nFilledLen = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------
void vqk_set_system_ops(vqk_adec_mem_ops* ops) {
  *ops = vqk_adec_mem_ops{mem_alloc, mem_free, mem_copy, mem_fill, mem_realloc, mem_move};
}

// Clears what belongs to one stream, above all the gathered configuration, so that the next open
// starts collecting at byte 0. It does not close the codec or touch the initialised flag;
// CloseInstance has to run first when a codec may be open.
int omx_audiodec_component_PrepareInstance(omx_audiodec_component_PrivateType* priv, int i) {
  // The system operations were set once at construction (vqk_set_system_ops):
  // the buffer thread reads them while instances are prepared again.
  omx_audiodec_instance& inst = priv->instances[i];
  inst.previous_error = 0;
  inst.sync_count = 0;
  std::memset(inst.config, 0, sizeof inst.config);
  inst.config_len = 0;
  return 0;
}

OMX_ERRORTYPE omx_audiodec_component_CloseInstance(omx_audiodec_component_PrivateType* priv,
                                                   int i) {
  omx_audiodec_instance& inst = priv->instances[i];
  // This flag belongs to the component, so closing either instance clears it for both.
  priv->error_mute_enable = 0;
  // Sends the next input buffer of this instance to open_instance instead of to the decoder.
  inst.initialised = 0;
  return vqk_adec_close(&inst.caller, &inst.glue) < 0 ? OMX_ErrorHardware : OMX_ErrorNone;
}

// Only the last four assignments belong to instance i; the port 0 description, the codec record
// and the PCM format are common to both instances. Framing 1 is ADTS and 2 is LATM, as
// HandleRequest passes them.
void omx_audiodec_component_ConfigAac(omx_audiodec_component_PrivateType* priv, int i,
                                      int32_t framing) {
  set_mime(priv->ports[0], "audio/aac", static_cast<OMX_AUDIO_CODINGTYPE>(ADEC_CODING_AAC));
  // Port 0, 2 channels, 48000 Hz, bit rate 0, band width 0, frame length 2048,
  // tools 0, 0, profile 29 (HE-AAC with parametric stereo), format 0, mode 0.
  put_words(priv->codec_param, 52, {0, 2, 48000, 0, 0, 2048, 0, 0, 29, 0, 0});
  init_pcm_record(&priv->pcm);
  omx_audiodec_instance& inst = priv->instances[i];
  inst.coding_type = ADEC_CODING_AAC;
  inst.framing = framing;
  inst.codec_index = VQK_ADEC_CODEC_AAC;
  inst.codec_kind = 0;
}

void omx_audiodec_component_ConfigMp2(omx_audiodec_component_PrivateType* priv, int i) {
  set_mime(priv->ports[0], "audio/mpeg2", static_cast<OMX_AUDIO_CODINGTYPE>(ADEC_CODING_MP2));
  put_words(priv->codec_param, 32, {0, 2, 48000, 0, 0, 1});
  init_pcm_record(&priv->pcm);
  omx_audiodec_instance& inst = priv->instances[i];
  inst.coding_type = ADEC_CODING_MP2;
  inst.framing = 0;
  inst.codec_index = VQK_ADEC_CODEC_MP2;
  inst.codec_kind = 4;
}

// With a negative codec index open_instance fails without calling the library, so such an instance
// consumes its input and never yields PCM.
void omx_audiodec_component_ConfigAc3(omx_audiodec_component_PrivateType* priv, int i) {
  set_mime(priv->ports[0], "audio/ac3", static_cast<OMX_AUDIO_CODINGTYPE>(ADEC_CODING_AC3));
  put_words(priv->codec_param, 28, {0, 2, 28000});
  init_pcm_record(&priv->pcm);
  omx_audiodec_instance& inst = priv->instances[i];
  inst.coding_type = ADEC_CODING_AC3;
  inst.framing = 0;
  inst.codec_index = -1;  // no AC-3 codec
}

// Runs at the start of each callback that has a valid unit, so a request takes effect with the
// instance's next input buffer and not when it is posted. The slot is emptied under the lock, but
// closing and configuring happen outside it, so a thread posting a request does not wait for the
// codec.
void omx_audiodec_component_HandleRequest(omx_audiodec_component_PrivateType* priv, int i) {
  omx_audiodec_instance& inst = priv->instances[i];
  int32_t request, codec;
  pthread_mutex_lock(&inst.mutex);
  request = inst.request;
  codec = inst.requested_codec;
  // Only the request is cleared. The codec stays stored so that the error path can ask for a
  // reopen with the same one.
  inst.request = 0;
  pthread_mutex_unlock(&inst.mutex);
  if (request == kRequestStop) {
    // A stop leaves the codec open; the callback merely discards input until a reopen sets running
    // again.
    inst.running = 0;
  } else if (request == kRequestReopen) {
    // The close must come before the next open, because open_instance overwrites the codec pointer
    // in glue and the old codec could then no longer be reached.
    omx_audiodec_component_CloseInstance(priv, i);
    switch (codec) {
      case KVO_PVL_AUDIO_CODEC_AC3:
        // AC-3 only with an AC-3 capability, which this system never has:
        // the instance keeps its coding and codec.
        if (priv->ac3_count > 1) omx_audiodec_component_ConfigAc3(priv, i);
        break;
      case KVO_PVL_AUDIO_CODEC_AAC_ADTS:
        // The same coding with the same framing skips the configuration, which keeps the shared
        // PCM format and codec record as they are. A change from LATM to ADTS does configure
        // again, since the framing is handed to the codec when it opens.
        if (inst.coding_type != ADEC_CODING_AAC || inst.framing != 1)
          omx_audiodec_component_ConfigAac(priv, i, 1);
        break;
      case KVO_PVL_AUDIO_CODEC_AAC_LATM:
        if (inst.coding_type != ADEC_CODING_AAC || inst.framing != 2)
          omx_audiodec_component_ConfigAac(priv, i, 2);
        break;
      // Any codec other than the three above is treated as MP2.
      default:
        if (inst.coding_type != ADEC_CODING_MP2) omx_audiodec_component_ConfigMp2(priv, i);
        break;
    }
    omx_audiodec_component_PrepareInstance(priv, i);
    inst.running = 1;
    // A reopen switches the output back on, so an output disable set before the request is carried
    // out does not outlast it.
    inst.output_disable = 0;
  }
}

namespace {

// The slot holds one request: a second post before the next buffer replaces the first. A stop
// followed quickly by a start is therefore seen as a start alone, which still closes and reopens
// the codec.
void post_request(omx_audiodec_instance& inst, int32_t request, int32_t codec) {
  pthread_mutex_lock(&inst.mutex);
  inst.request = request;
  inst.requested_codec = codec;
  pthread_mutex_unlock(&inst.mutex);
}

// Takes the lock because SetParameter may write the slot from another thread while the decoding
// side reads it.
int32_t requested_codec(omx_audiodec_instance& inst) {
  pthread_mutex_lock(&inst.mutex);
  const int32_t c = inst.requested_codec;
  pthread_mutex_unlock(&inst.mutex);
  return c;
}

// The first buffer of an instance: gathered as configuration, the codec opened.
void open_instance(omx_audiodec_component_PrivateType* priv, int i, const uint8_t* data,
                   OMX_BUFFERHEADERTYPE* in) {
  omx_audiodec_instance& inst = priv->instances[i];
  std::memset(&inst.glue.stream, 0, sizeof inst.glue.stream);
  std::memset(&inst.glue.pcm, 0, sizeof inst.glue.pcm);
  std::memset(&inst.glue.init, 0, sizeof inst.glue.init);
  inst.glue.codec = nullptr;
  // Zeroed so that the first decoded frame with a real rate differs from the announced values and
  // triggers the format announcement.
  inst.announced_channels = inst.announced_input_channels = inst.announced_rate = 0;
  inst.announced_type = 0;
  if (priv->error_mute_enable) {
    // The mark stays with the instance; it never changes how a stream decodes.
    inst.error_mute_mark = 1;
    DAB_Mute_Ctrl_Init();
    std::printf("DAB_Mute_Ctrl_Init\n");
  }
  inst.params = vqk_adec_open_params{48000, 16, 2, nullptr, 0, inst.framing, 0, 0};
  inst.codec_kind = 8;
  uint32_t n = in->nFilledLen;
  // The two limits together keep the copy inside the array: one buffer is cut to the array size,
  // and if the bytes already gathered leave too little room, gathering starts over. With 10 bytes
  // of room left and 30 arriving, the old bytes are dropped and the 30 are stored at offset 0.
  if (n > kAdecConfigBuffer) n = kAdecConfigBuffer;  // never past the configuration buffer
  if (inst.config_len + n > kAdecConfigBuffer) inst.config_len = 0;
  std::memcpy(inst.config + inst.config_len, data, n);
  inst.config_len += n;
  inst.layout = 1;
  inst.params.config = inst.config;
  inst.params.config_len = static_cast<int32_t>(inst.config_len);
  // AAC that is neither ADTS nor LATM is opened without configuration bytes, although they have
  // been gathered.
  if (inst.coding_type == ADEC_CODING_AAC && inst.framing == 0) {
    inst.params.config = nullptr;
    inst.params.config_len = 0;
  }
  const int32_t r = inst.codec_index < 0
                        ? -1
                        : vqk_adec_init(&inst.caller, &inst.params, inst.codec_index,
                                        inst.codec_kind, &inst.glue);
  // The opening buffer is used up whether or not the codec opens, so decoding begins with the
  // buffer after it. After a failure initialised stays 0 and the gathered bytes stay too, so the
  // next buffer is appended and the open is tried again.
  in->nFilledLen = 0;
  inst.pending = 0;
  if (r >= 0) {
    inst.initialised = 1;
    inst.frame_index = 0;
    inst.mute_countdown = 0;
    inst.errors = 0;
    std::printf("[ADEC][%d] Audio DEC Initialized. SR(%d) Ch(%d) \n", i,
                inst.glue.stream.sample_rate, inst.glue.stream.channels);
  } else {
    // The buffer thread copies input flags onto the output buffer; clearing the flag here keeps a
    // failed open from marking later PCM as codec configuration.
    in->nFlags &= ~OMX_BUFFERFLAG_CODECCONFIG;
  }
  std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
void omx_audiodec_component_BufferMgmtCallback(OMX_COMPONENTTYPE* h, OMX_BUFFERHEADERTYPE* in,
                                               OMX_BUFFERHEADERTYPE* out) {
  // Contract with the buffer thread: an input length of 0 on return means the unit is finished,
  // while a length left unchanged asks for another call with the same buffer to fetch its next
  // frame. An output length above 0 means PCM is ready to be delivered.
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  // The in-band header: the unit lies in the demux's ES ring.
  const uint8_t* data = in->pBuffer;
  // Input without an in-band header belongs to instance 0.
  uint32_t index = 0;
  qmrl_es_header header{};
  if (in->pBuffer && qmrl_read_header(in->pBuffer, in->nAllocLen, &header)) {
    index = header.decoder_index;
    // Must precede the use of the index, for the ring lookup as well as for the instance array.
    if (index >= kInstances) return drop(in, out, "decoder index", index);
    // With a header, the buffer holds only the description of the unit; nFilledLen then counts
    // bytes in the ring, not in this buffer.
    data = kvo_es_ring_resolve(KVO_ES_KIND_AUDIO, index, header.offset, in->nFilledLen);
    if (!data) return drop(in, out, "unit outside its ring", header.offset);
  } else if (!in->pBuffer || in->nOffset + in->nFilledLen > in->nAllocLen) {
    return drop(in, out, "length beyond the buffer", in->nFilledLen);
  } else {
    data = in->pBuffer + in->nOffset;
  }
  const int i = static_cast<int>(index);
  omx_audiodec_instance& inst = priv->instances[i];
  // Comes before the running test, since otherwise a stopped instance could never be started
  // again.
  omx_audiodec_component_HandleRequest(priv, i);
  if (!inst.running) {
    // Input of a stopped instance counts as consumed, so its buffers keep returning to the port
    // instead of piling up here.
    in->nFilledLen = 0;
    out->nFilledLen = 0;
    inst.mute_countdown = 0;
    inst.pending = 0;
    inst.frame_index = 0;
    return;
  }
  out->nFilledLen = 0;
  out->nOffset = 0;
  out->nDecoderIndex = index;
  if (!inst.initialised) return open_instance(priv, i, data, in);

  // Every return from here on has to clear busy again.
  inst.busy = 1;
  // Read once, so that one frame is judged against a single output channel even if SetParameter
  // changes it meanwhile.
  const uint32_t output_channel = priv->output_channel;
  const bool is_output = index == output_channel;
  int32_t discontinuity = 0;
  // Seen once per unit: the buffer thread clears the input flags after the first call, so later
  // frames of the same unit do not count as another sync point.
  if (in->nFlags & OMX_BUFFERFLAG_SYNCFRAME) {
    inst.sync_timestamp = in->nTimeStamp;
    ++inst.sync_count;
    discontinuity = 1;
  }
  // nPacketFlags is not cleared between calls, so the pending test limits this to the first frame
  // of a unit. Without it each further frame would restart the mute.
  if (in->nPacketFlags != 0 && is_output && inst.pending == 0) {
    std::printf("[ADEC][%d] P[%d] !!! AdecDiscontinuity !!! \n", i,
                static_cast<int>(in->nTimeStamp / 1000));
    inst.mute_countdown = kMuteFrames;
    discontinuity = 1;
  }
  // Stays set until a frame has decoded with samples and fits its buffer, so the mute countdown is
  // renewed at each attempt until then.
  if (inst.previous_error) {
    std::printf("[ADEC][%d] P[%d] !!! Previous Error !!! \n", i,
                static_cast<int>(in->nTimeStamp / 1000));
    inst.mute_countdown = kMuteFrames;
    discontinuity = 1;
  }
  // Outside Japan only the output channel's instance decodes.
  if (in->nDecodeMode == OMX_DECODE_MODE_OTHER && !is_output) {
    in->nFilledLen = 0;
    inst.busy = 0;
    return;
  }
  inst.caller.pcm_dest = out->pBuffer;
  // Leaves room for the trailer: a 131072-byte buffer offers 131064 bytes. The comparison comes
  // first because the unsigned subtraction would wrap for a buffer shorter than the trailer.
  inst.caller.pcm_capacity =
      out->nAllocLen > kTrailer ? static_cast<int32_t>(out->nAllocLen - kTrailer) : 0;
  inst.desc.data = data;
  // The unit's length is given to the decoder only on the first call. Later calls for the same
  // unit pass 0 bytes, which asks for the next frame from what it already has.
  if (inst.pending == 0) {
    inst.frame_index = 0;
    inst.pending = static_cast<int32_t>(in->nFilledLen);
    inst.desc.bytes = static_cast<int32_t>(in->nFilledLen);
  } else {
    inst.desc.bytes = 0;
  }
  const int32_t r =
      inst.layout == 1
          ? vqk_adec_decode(&inst.caller, &inst.desc, inst.codec_index, discontinuity, &inst.glue)
          : vqk_adec_decode_ex(&inst.caller, &inst.desc, inst.codec_index, discontinuity,
                               &inst.glue);
  if (r < 0) {
    if (is_output)
      std::printf("[ADEC][%d] vqk adec err(%ld) p(%d) \n", i, static_cast<long>(r),
                  inst.desc.bytes);
    // Counts failures in a row, since a good frame sets it back to 0.
    ++inst.errors;
    inst.fail_timestamp = out->nTimeStamp;
    inst.previous_error = 1;
    if (inst.errors > kErrorsBeforeReopen) {
      // The reopen is posted rather than done here, so the next buffer passes through
      // HandleRequest, which closes the codec and clears the gathered configuration before the
      // open.
      inst.initialised = 0;
      post_request(inst, kRequestReopen, requested_codec(inst));
    }
    // The rest of a unit that failed is given up; the next buffer starts a new one.
    in->nFilledLen = 0;
    inst.pending = 0;
    out->nFilledLen = 0;
    inst.busy = 0;
    std::fflush(stdout);
    return;
  }
  vqk_adec_pcm_rec& pcm = inst.glue.pcm;
  // The format is compared only on the first frame of a unit, so a unit is taken to have one
  // format throughout.
  if (inst.frame_index == 0) {
    const auto channels = static_cast<uint32_t>(pcm.channels);
    const auto input_channels = static_cast<uint32_t>(inst.glue.stream.channels);
    const auto rate = static_cast<uint32_t>(pcm.sample_rate);
    const auto type = static_cast<uint32_t>(pcm.channel_type);
    bool changed = channels != inst.announced_channels ||
                   input_channels != inst.announced_input_channels || rate != inst.announced_rate ||
                   type != inst.announced_type;
    // The shared record may hold the format of the other instance. Comparing with it makes a
    // switch of the output channel announce the new format even if this instance's own format has
    // not changed.
    if (is_output)
      changed = changed || channels != priv->pcm.nChannels ||
                input_channels != priv->pcm.nInputChannels || rate != priv->pcm.nSamplingRate ||
                type != priv->pcm.nChannelType;
    // A frame without samples announces nothing, and the comparison is made again with the next
    // unit.
    if (changed && inst.desc.samples > 0) {
      inst.announced_channels = channels;
      inst.announced_input_channels = input_channels;
      inst.announced_rate = rate;
      inst.announced_type = type;
      if (is_output) {
        std::printf(
            "[ADEC][%d] AudioSpec - I-Ch(%d) O-Ch(%d) SR(%d) Type(0x%X) IL(%d) SpC(%d) BpS(%d) \n",
            i, input_channels, channels, rate, type, pcm.interleave, pcm.samples_per_channel,
            pcm.bits_per_sample);
        // Filled in before the event, because the handler receives a pointer to this very record.
        // The trailer takes its values from here too.
        priv->pcm.nChannels = channels;
        priv->pcm.nInputChannels = input_channels;
        priv->pcm.nBitPerSample = static_cast<OMX_U32>(pcm.bits_per_sample);
        priv->pcm.nSamplingRate = rate;
        priv->pcm.nChannelType = type;
        OMX_ERRORTYPE refused = OMX_ErrorNone;
        if (priv->callbacks && priv->callbacks->EventHandler)
          refused = priv->callbacks->EventHandler(h, priv->callbackData,
                                                  OMX_EventPortSettingsChanged, 0, 0, &priv->pcm);
        // A refusal drops the unit and forgets the announced format. With the rate back at 0 the
        // next unit's first frame with samples counts as changed and is announced again.
        if (refused != OMX_ErrorNone) {
          inst.announced_channels = inst.announced_input_channels = inst.announced_rate = 0;
          inst.announced_type = 2;
          inst.busy = 0;
          in->nFilledLen = 0;
          inst.pending = 0;
          out->nFilledLen = 0;
          std::fflush(stdout);
          return;
        }
      }
    }
  }
  const int32_t samples = inst.desc.samples;
  // Bytes for one sample across all channels: 16 bits and 2 channels give 4, so 1024 samples make
  // 4096 bytes.
  const uint32_t bytes_per_frame =
      static_cast<uint32_t>(pcm.bits_per_sample) * static_cast<uint32_t>(pcm.channels) / 8;
  const uint32_t pcm_len = static_cast<uint32_t>(samples) * bytes_per_frame;
  // A frame with no samples or no rate carries nothing (and never divides by 0).
  if (pcm_len == 0 || pcm.sample_rate <= 0) {
    in->nFilledLen = 0;
    inst.busy = 0;
    inst.pending = 0;
    return;
  }
  // PCM and trailer have to fit together: the 4096 bytes above need 4104.
  if (pcm_len + kTrailer > out->nAllocLen) {
    std::printf("[ADEC][%d] frame of %u bytes dropped: the output buffer holds %u\n", i, pcm_len,
                static_cast<unsigned>(out->nAllocLen));
    std::fflush(stdout);
    in->nFilledLen = 0;
    inst.busy = 0;
    inst.pending = 0;
    return;
  }
  // Frames after the first get a time computed from the unit's own timestamp. 1024 samples at
  // 48000 Hz give 1024000 / 48000 = 21 ms after truncation, so the frame with index 2 lies 42000
  // microseconds after the unit. Each unit starts from its own timestamp, so the truncation does
  // not build up across units.
  const int64_t frame_ms = static_cast<int64_t>(samples) * 1000 / pcm.sample_rate;
  out->nTimeStamp = in->nTimeStamp + frame_ms * inst.frame_index * 1000;
  out->nFrameIndex = inst.frame_index;
  ++inst.frame_index;
  // Ends the unit when the decoder reports a nonzero result or has no bytes left. Otherwise the
  // input length stays as it is and the thread calls again with this buffer.
  if (r != 0 || inst.desc.bytes == 0) {
    in->nFilledLen = 0;
    inst.pending = 0;
  }
  // Dual mono: main, sub, or both.
  if (pcm.channel_type == 16 && pcm.bits_per_sample == 16 && pcm.channels == 2) {
    auto* s = reinterpret_cast<int16_t*>(out->pBuffer);
    // The mode is read once so that a change cannot split a frame. A pair (100, -7) becomes (100,
    // 100) in mode 0 and (-7, -7) in mode 1, and stays unchanged in mode 2.
    const uint32_t mode = priv->audio_mode;
    for (int32_t k = 0; k < samples; ++k) {
      if (mode == 0)
        s[2 * k + 1] = s[2 * k];
      else if (mode == 1)
        s[2 * k] = s[2 * k + 1];
    }
  }
  out->nFilledLen = pcm_len;
  // A muted frame is withheld, not filled with silence. Timestamps and frame index have already
  // moved on, so the frames after the mute keep their proper times. The countdown also runs on an
  // instance that is not the output.
  if (inst.mute_countdown > 0) {
    if (is_output) out->nFilledLen = 0;
    --inst.mute_countdown;
  }
  inst.previous_error = 0;
  inst.errors = 0;
  if (inst.output_disable == 1 || !is_output) {
    out->nFilledLen = 0;
  } else if (out->nFilledLen > 0) {
    // Added only to PCM that is really delivered, so a length of 0 keeps meaning "no output". The
    // consumer gets pcm_len + 8 bytes, with the trailer directly behind the last sample.
    const uint32_t trailer[2] = {priv->pcm.nSamplingRate, priv->pcm.nChannels};
    std::memcpy(out->pBuffer + out->nFilledLen, trailer, sizeof trailer);
    out->nFilledLen += kTrailer;
  }
  inst.busy = 0;
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The two-input buffer thread
// ---------------------------------------------------------------------------
void* omx_audiodec_component_BufferMgmtFunction(void* arg) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(arg);
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  std::fprintf(stderr, "[%s]->[%s] TID(%d) \n", priv->name,
               "omx_audiodec_component_BufferMgmtFunction", static_cast<int>(syscall(SYS_gettid)));
  omx_base_PortType* ports[3] = {priv->ports[0], priv->ports[1], priv->ports[2]};
  OMX_BUFFERHEADERTYPE* held[3] = {nullptr, nullptr, nullptr};
  bool need[3] = {true, true, true};
  omx_base_PortType* out = ports[2];
  auto flushing = [&] {
    return ports[0]->bBeingFlushed == OMX_TRUE || ports[1]->bBeingFlushed == OMX_TRUE ||
           out->bBeingFlushed == OMX_TRUE;
  };
  // Never blocks: it gives up if the semaphore is at 0. A buffer with a bad header goes straight
  // back to its port while need stays true, so a later pass tries again.
  auto take = [&](int p, const char* null_line, const char* crash_line) {
    if (!need[p] || ports[p]->pBufferSem->semval == 0 || !tsem_trydown(ports[p]->pBufferSem))
      return;
    if (queue_get_count(ports[p]->pBufferQueue) <= 0) return;
    OMX_BUFFERHEADERTYPE* b = omx_bmgmt_take(ports[p]);
    if (b == nullptr) {
      std::fprintf(stderr, null_line, p);
      return;
    }
    if (checkHeader(b, sizeof(OMX_BUFFERHEADERTYPE)) != OMX_ErrorNone) {
      std::fprintf(stderr, crash_line, p);
      ports[p]->ReturnBufferFunction(ports[p], b);
      return;
    }
    held[p] = b;
    need[p] = false;
  };
  while (omx_bmgmt_should_run(priv, true)) {
    omx_bmgmt_flush_step(priv, ports, held, need, 3);
    // The state can change during any wait, so this test is repeated after both waits below before
    // a buffer is taken.
    if (omx_bmgmt_below_idle(priv)) break;
    const bool no_input = need[0] && need[1] && ports[0]->pBufferSem->semval == 0 &&
                          ports[1]->pBufferSem->semval == 0;
    if (no_input) {
      omx_bmgmt_wait_for_work(priv);
      if (omx_bmgmt_below_idle(priv)) break;
    }
    // An input is held but no output buffer is free. The wait is skipped during a flush, so that
    // the loop comes round to the flush step instead of blocking with buffers in hand.
    if (need[2] && out->pBufferSem->semval == 0 && !flushing() && (!need[0] || !need[1])) {
      omx_bmgmt_wait_for_work(priv);
      if (omx_bmgmt_below_idle(priv)) break;
    }
    take(0, "Had NULL input buffer[%d]!!\n",
         "In omx_audiodec_component_BufferMgmtFunction, crashed input buffer[%d]!!\n");
    take(1, "Had NULL input buffer[%d]!!\n",
         "In omx_audiodec_component_BufferMgmtFunction, crashed input buffer[%d]!!\n");
    // An output buffer is taken only once there is input for it, so an idle decoder does not hold
    // one back.
    if (!need[0] || !need[1])
      take(2, "Had NULL output buffer[%d]!!\n", "crashed output buffer[%d] !!\n");
    if (!flushing()) omx_bmgmt_wait_while_paused(priv, ports, 3);
    int calls = 0;
    for (int p = 0; p < 2; ++p) {
      OMX_BUFFERHEADERTYPE* pin = held[p];
      OMX_BUFFERHEADERTYPE* pout = held[2];
      // The output buffer is read again for each port. If port 0 produced PCM, the buffer is gone
      // and port 1 waits for the next pass; if not, port 1 may use the same buffer in this pass.
      if (pin == nullptr || pout == nullptr) continue;
      // A starting value only; the callback replaces it with the frame's own time when it decodes
      // one.
      pout->nTimeStamp = pin->nTimeStamp;
      if (pin->nFilledLen != 0) {
        if (priv->state == OMX_StateExecuting) {
          omx_audiodec_component_BufferMgmtCallback(h, pin, pout);
          ++calls;
        } else {
          // Outside Executing the input is discarded without decoding and returned below.
          pin->nFilledLen = 0;
        }
      }
      // Flags collect on the output buffer, so those of a unit without PCM travel with the next
      // PCM delivered in it. Clearing them on the input keeps further frames of the same unit from
      // repeating them.
      pout->nFlags |= pin->nFlags;
      pin->nFlags = 0;
      if (pout->nFilledLen > 0) {
        out->ReturnBufferFunction(out, pout);
        held[2] = nullptr;
        need[2] = true;
      }
      // An input with frames left stays held, and the next pass continues it with a fresh output
      // buffer. A unit of three audible frames thus uses three output buffers.
      if (pin->nFilledLen == 0) {
        ports[p]->ReturnBufferFunction(ports[p], pin);
        held[p] = nullptr;
        need[p] = true;
      }
    }
    // Covers passes without a decoding call, for instance when an input is held but no output
    // buffer has come.
    if (calls == 0) omx_bmgmt_idle_pass(priv);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
namespace {

OMX_ERRORTYPE fail(OMX_INDEXTYPE index, OMX_ERRORTYPE err) {
  std::printf("ERROR %s :: nParamIndex = 0x%x, error(0x%x)\n",
              "omx_audiodec_component_SetParameter", static_cast<unsigned>(index),
              static_cast<unsigned>(err));
  std::fflush(stdout);
  return err;
}

// The port index is the third 32-bit word, behind size and version. The record must not be null
// and must have at least 12 readable bytes.
OMX_U32 port_of(OMX_PTR record) { return static_cast<OMX_U32*>(record)[2]; }

}  // namespace

OMX_ERRORTYPE omx_audiodec_component_GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                  OMX_PTR record) {
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  if (record == nullptr) return OMX_ErrorBadParameter;
  // Keeps the caller's size and version and copies everything behind them, port word included; for
  // 52 bytes that is 44. All codec indices read the same stored record.
  auto copy_codec = [&](OMX_U32 size) -> OMX_ERRORTYPE {
    OMX_ERRORTYPE err = checkHeader(record, size);
    if (err != OMX_ErrorNone) return err;
    if (port_of(record) > 1) return OMX_ErrorBadPortIndex;
    std::memcpy(static_cast<uint8_t*>(record) + 8, priv->codec_param + 8, size - 8);
    return OMX_ErrorNone;
  };
  switch (static_cast<uint32_t>(index)) {
    case OMX_IndexParamStandardComponentRole: {
      OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_PARAM_COMPONENTROLETYPE));
      if (err != OMX_ErrorNone) return err;
      auto* role = static_cast<OMX_PARAM_COMPONENTROLETYPE*>(record);
      std::memset(role->cRole, 0, sizeof role->cRole);
      for (const auto& r : kRoles)
        if (r.coding == priv->instances[0].coding_type)
          std::strncpy(reinterpret_cast<char*>(role->cRole), r.role, sizeof role->cRole - 1);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioPortFormat: {
      OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
      if (err != OMX_ErrorNone) return err;
      const OMX_U32 port = port_of(record);
      // The limit has to be checked before the port number is used as an index into the port
      // table.
      if (port > priv->output_port) return OMX_ErrorBadPortIndex;
      std::memcpy(record, &static_cast<omx_base_audio_PortType*>(priv->ports[port])->sAudioParam,
                  sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioPcm: {
      OMX_ERRORTYPE err = checkHeader(record, sizeof(omx_audiodec_pcm_mode));
      if (err != OMX_ErrorNone) return err;
      const OMX_U32 port = port_of(record);
      if (port == priv->output_port) {
        std::memcpy(record, &priv->pcm, sizeof priv->pcm);
      } else if (port < priv->output_port) {
        // The input side answers with its codec record (zero past its 52 bytes).
        auto* out = static_cast<uint8_t*>(record);
        std::memset(out + 12, 0, sizeof(omx_audiodec_pcm_mode) - 12);
        std::memcpy(out + 12, priv->codec_param + 12, sizeof priv->codec_param - 12);
      } else {
        return OMX_ErrorBadPortIndex;
      }
      return OMX_ErrorNone;
    }
    case 0x04000003: return copy_codec(52);
    case 0x04000005: return copy_codec(36);
    case 0x0400000B: return copy_codec(32);
    case 0x0400000E:
    case 0x04000010: return copy_codec(28);
    default: return omx_base_component_GetParameter(h, index, record);
  }
}

OMX_ERRORTYPE omx_audiodec_component_SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                  OMX_PTR record) {
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  const uint32_t idx = static_cast<uint32_t>(index);
  // Accepts a codec record for port 0 only and stores it whole, header included. Nothing is
  // written until all checks have passed.
  auto store_codec = [&](OMX_U32 size) -> OMX_ERRORTYPE {
    if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
    const OMX_ERRORTYPE err =
        omx_base_component_ParameterSanityCheck(h, port_of(record), record, size);
    if (err != OMX_ErrorNone) return fail(index, err);
    if (port_of(record) != 0) return fail(index, OMX_ErrorBadPortIndex);
    std::memcpy(priv->codec_param, record, size);
    return OMX_ErrorNone;
  };
  auto words = [&](int n) -> const uint32_t* {
    (void)n;
    return static_cast<const uint32_t*>(record);
  };
  switch (idx) {
    case OMX_IndexParamStandardComponentRole: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      const OMX_ERRORTYPE err = checkHeader(record, sizeof(OMX_PARAM_COMPONENTROLETYPE));
      if (err != OMX_ErrorNone) return fail(index, err);
      const auto* role = static_cast<const OMX_PARAM_COMPONENTROLETYPE*>(record);
      // One byte longer than the role field, so the comparison ends at a zero even if the caller
      // filled all 128 bytes.
      char text[129] = {};
      std::memcpy(text, role->cRole, 128);
      for (const auto& r : kRoles) {
        if (std::strcmp(text, r.role) == 0) {
          // A role changes the coding of both instances but not their codec index, which the
          // Config functions set.
          for (int i = 0; i < kInstances; ++i) priv->instances[i].coding_type = r.coding;
          return OMX_ErrorNone;
        }
      }
      return fail(index, OMX_ErrorBadParameter);
    }
    case OMX_IndexParamAudioPortFormat: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      const OMX_U32 port = port_of(record);
      const OMX_ERRORTYPE err = omx_base_component_ParameterSanityCheck(
          h, port, record, sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
      if (err != OMX_ErrorNone) return fail(index, err);
      if (port >= priv->output_port) return fail(index, OMX_ErrorBadPortIndex);
      std::memcpy(&static_cast<omx_base_audio_PortType*>(priv->ports[port])->sAudioParam, record,
                  sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE));
      return OMX_ErrorNone;
    }
    case 0x04000003: return store_codec(52);
    case 0x04000005: return store_codec(36);
    case 0x0400000B: return store_codec(32);
    case 0x0400000E:
    case 0x04000010: return store_codec(28);
    case PVL_INDEX_AUDIO_DECODER_START: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      const auto* r = static_cast<const pvl_decoder_start*>(record);
      // Only posts the request; the decoding side carries it out with that instance's next buffer.
      // An index out of range is ignored and still reported as success.
      if (r->decoder_index < kInstances)
        post_request(priv->instances[r->decoder_index], r->start ? kRequestReopen : kRequestStop,
                     static_cast<int32_t>(r->codec));
      return OMX_ErrorNone;
    }
    case PVL_INDEX_AUDIO_ERROR_MUTE: priv->error_mute_enable = 1; return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_NOP:
    case PVL_INDEX_EXT_MEDIAINFO:
    case PVL_INDEX_DEMUX_CHANNEL: return OMX_ErrorNone;
    case PVL_INDEX_AUDIO_OUTPUT_CHANNEL: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      // Matched against the decoder index of each unit. A value that fits neither instance leaves
      // both without output.
      priv->output_channel = words(1)[0];
      std::printf("[ADEC] Change Audio Output to Ch[%d] \n", static_cast<int>(words(1)[0]));
      std::fflush(stdout);
      return OMX_ErrorNone;
    }
    case PVL_INDEX_AUDIO_MODE: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      // Values above 2 are taken as 2, which leaves both channels as decoded.
      priv->audio_mode = words(1)[0] > 2 ? 2 : words(1)[0];
      return OMX_ErrorNone;
    }
    case PVL_INDEX_AUDIO_OUTPUT_DISABLE: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      const uint32_t i = words(2)[0];
      // Word 0 selects the instance and word 1 is the switch: {1, 1} silences instance 1 and {1,
      // 0} lets it sound again. The callback tests for exactly 1.
      if (i < kInstances) priv->instances[i].output_disable = static_cast<int32_t>(words(2)[1]);
      return OMX_ErrorNone;
    }
    case 0xFF000004: {
      if (record == nullptr) return fail(index, OMX_ErrorBadParameter);
      // Only checks the range; nothing is stored.
      return words(1)[0] <= 1 ? OMX_ErrorNone : fail(index, OMX_ErrorBadPortIndex);
    }
    default: return omx_base_component_SetParameter(h, index, record);
  }
}

OMX_ERRORTYPE omx_audiodec_component_GetExtensionIndex(OMX_HANDLETYPE, OMX_STRING name,
                                                       OMX_INDEXTYPE* index) {
  // Names must match exactly, and the caller's index is written only when one does.
  if (name == nullptr || index == nullptr) return OMX_ErrorBadParameter;
  const struct {
    const char* name;
    uint32_t index;
  } kExtensions[] = {{"OMX.kvo.index.param.dec.inputfilename", PVL_INDEX_EXT_INPUT_FILENAME},
                     {"OMX.kvo.index.config.dec.mediainfo", PVL_INDEX_EXT_MEDIAINFO},
                     {"OMX.kvo.index.config.dec.powerspectrum", PVL_INDEX_EXT_POWERSPECTRUM},
                     {"OMX.kvo.index.config.dec.energyvolume", PVL_INDEX_EXT_ENERGYVOLUME}};
  for (const auto& e : kExtensions) {
    if (std::strcmp(name, e.name) == 0) {
      *index = pvl_index(e.index);
      return OMX_ErrorNone;
    }
  }
  return OMX_ErrorBadParameter;
}

// ---------------------------------------------------------------------------
// States, construction, destruction
// ---------------------------------------------------------------------------
OMX_ERRORTYPE omx_audiodec_component_MessageHandler(OMX_COMPONENTTYPE* h,
                                                    internalRequestMessageType* message) {
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  // Saved before the base handler runs, because that handler changes priv->state and the test
  // below needs the old value.
  const OMX_STATETYPE from = priv->state;
  if (message->messageType == OMX_CommandStateSet && from == OMX_StateIdle &&
      message->messageParam == OMX_StateExecuting) {
    // The instances are made ready while the buffer thread still waits in
    // Idle: once the state is Executing, that thread alone writes them (made
    // ready after the change, they raced with its first buffers and requests).
    for (int i = 0; i < kInstances; ++i) {
      omx_audiodec_component_PrepareInstance(priv, i);
      // Empties the request slot, so a start or stop posted before this transition is dropped.
      // Requests for the new run have to follow it.
      post_request(priv->instances[i], 0, 0);
    }
  }
  const OMX_ERRORTYPE err = omx_base_component_MessageHandler(h, message);
  if (message->messageType != OMX_CommandStateSet || err != OMX_ErrorNone) return err;
  const OMX_STATETYPE to = priv->state;
  OMX_ERRORTYPE result = OMX_ErrorNone;
  // The codecs are closed only after the base handler has completed the change to Idle. A failed
  // close is logged, while the caller still gets the result of the state change.
  if ((from == OMX_StateExecuting || from == OMX_StatePause) && to == OMX_StateIdle) {
    for (int i = 0; i < kInstances; ++i)
      if (omx_audiodec_component_CloseInstance(priv, i) != OMX_ErrorNone)
        result = OMX_ErrorHardware;
    if (result != OMX_ErrorNone)
      std::printf("In %s Audio decoder library Deinit Failed Error=%x\n",
                  "omx_audiodec_component_MessageHandler", static_cast<unsigned>(result));
  }
  std::fflush(stdout);
  return err;
}

OMX_ERRORTYPE omx_audiodec_component_Destructor(OMX_COMPONENTTYPE* h) {
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  if (priv->instances) {
    omx_base_component_event(h, OMX_EventDynamicResourcesAvailable,
                             static_cast<OMX_U32>(priv->ac3_count), 0, nullptr);
  }
  // The port count is taken before the base destructor runs. The private record itself is used
  // after that call, so the base destructor must leave it in place.
  const OMX_U32 ports = priv->output_port + 1;
  const OMX_ERRORTYPE err = omx_base_filter_Destructor(h);
  if (priv->instances) {
    for (int i = 0; i < kInstances; ++i) {
      // Runs for every instance, including those already closed on the way to Idle or never
      // opened, so closing must be allowed to repeat.
      vqk_adec_close(&priv->instances[i].caller, &priv->instances[i].glue);
      pthread_mutex_destroy(&priv->instances[i].mutex);
      // The instances were built by placement new in a KVO block, so the destructor is called by
      // hand and the memory goes back through KVO_free rather than delete.
      priv->instances[i].~omx_audiodec_instance();
    }
    KVO_free(priv->instances);
    priv->instances = nullptr;
  }
  if (priv->ports) {
    for (OMX_U32 i = 0; i < ports; ++i)
      if (priv->ports[i]) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  return err;
}

namespace {

// Builds both forms of the component: two inputs with the output on port 2, or one input with the
// output on port 1. Each early return leaves a partly built component; the destructor therefore
// tests the instances, the port table and each port for null.
OMX_ERRORTYPE construct(OMX_COMPONENTTYPE* h, const char* name, OMX_U32 inputs) {
  if (h == nullptr) return OMX_ErrorBadParameter;
  if (h->pComponentPrivate == nullptr) {
    // The record is allocated in its full derived size before the base constructor is called, so
    // that constructor finds one already in place.
    h->pComponentPrivate = omx_new_record<omx_audiodec_component_PrivateType>();
    if (h->pComponentPrivate == nullptr) return OMX_ErrorInsufficientResources;
  }
  OMX_ERRORTYPE err = omx_base_filter_Constructor(h, name);
  if (err != OMX_ErrorNone) return err;
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  const OMX_U32 ports = inputs + 1;
  priv->output_port = inputs;
  priv->sPortTypesParam[OMX_PortDomainAudio].nPorts = ports;
  priv->sPortTypesParam[OMX_PortDomainAudio].nStartPortNumber = 0;
  if (priv->ports == nullptr) {
    priv->ports = omx_new_table<omx_base_PortType*>(ports);
    if (priv->ports == nullptr) return OMX_ErrorInsufficientResources;
  }
  for (OMX_U32 i = 0; i < ports; ++i) {
    const bool input = i < inputs;
    err = omx_base_audio_port_Constructor(h, &priv->ports[i], i, input ? OMX_TRUE : OMX_FALSE);
    if (err != OMX_ErrorNone) return err;
    OMX_PARAM_PORTDEFINITIONTYPE& def = priv->ports[i]->sPortParam;
    if (input) {
      // The two-input form gets many small input buffers, 32 of 1024 bytes, and 20 output buffers
      // of 131072 bytes, about 2.6 MB in total for the output.
      def.nBufferCountActual = def.nBufferCountMin = inputs == 2 ? 32 : 4;
      def.nBufferSize = 1024;
    } else {
      def.nBufferCountActual = def.nBufferCountMin = inputs == 2 ? 20 : 8;
      def.nBufferSize = 131072;
      set_mime(priv->ports[i], "raw/audio", OMX_AUDIO_CodingPCM);
    }
  }
  // Set after the base constructor so that these handlers replace the ones it installed; they pass
  // on to the base functions whatever they do not handle.
  h->GetParameter = omx_audiodec_component_GetParameter;
  h->SetParameter = omx_audiodec_component_SetParameter;
  h->GetExtensionIndex = omx_audiodec_component_GetExtensionIndex;
  priv->messageHandler = omx_audiodec_component_MessageHandler;
  priv->destructor = omx_audiodec_component_Destructor;
  priv->BufferMgmtCallback = omx_audiodec_component_BufferMgmtCallback;
  // The single-input form keeps the base filter's own loop, which cannot serve a second input, and
  // supplies only the callback.
  if (inputs == 2) priv->BufferMgmtFunction = omx_audiodec_component_BufferMgmtFunction;
  vqk_set_system_ops(&priv->mem);
  priv->ac3_count = 0;
  priv->output_channel = 0;
  priv->error_mute_enable = 0;
  priv->audio_mode = 0;
  void* block = KVO_calloc(kInstances, sizeof(omx_audiodec_instance));
  if (block == nullptr) return OMX_ErrorInsufficientResources;
  priv->instances = static_cast<omx_audiodec_instance*>(block);
  for (int i = 0; i < kInstances; ++i) {
    omx_audiodec_instance* inst = new (&priv->instances[i]) omx_audiodec_instance();
    // Running from the start, so buffers are accepted without a start request. In the two-input
    // form the codec index below stays at -1 until such a request picks a codec, and until then
    // each open fails.
    inst->running = 1;
    inst->output_disable = 0;
    inst->caller.mode = VQK_ADEC_MODE_ONE_FRAME;
    // Points into the private record, which must therefore stay at its address as long as the
    // instances exist.
    inst->caller.mem = &priv->mem;
    inst->codec_index = -1;
    pthread_mutex_init(&inst->mutex, nullptr);
  }
  init_pcm_record(&priv->pcm);
  priv->pcm.nChannelType = 2;
  return OMX_ErrorNone;
}

}  // namespace

OMX_ERRORTYPE omx_audiodec_component_Constructor(OMX_COMPONENTTYPE* h, const char* name) {
  return construct(h, name, 2);
}

OMX_ERRORTYPE omx_audiodec_component_Create(OMX_HANDLETYPE handle) {
  return omx_audiodec_component_Constructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                            kAudioDecoderName);
}

// The name is checked before anything is allocated. Any coding other than AAC or MP2 is built as
// AC-3, and both instances get the same configuration.
OMX_ERRORTYPE omx_audiodec_component_VariantConstructor(OMX_COMPONENTTYPE* h, const char* name,
                                                        int32_t coding, int32_t framing) {
  const char* own = coding == ADEC_CODING_AAC   ? kAudioDecoderAacName
                    : coding == ADEC_CODING_MP2 ? kAudioDecoderMp2Name
                                                : kAudioDecoderAc3Name;
  if (name == nullptr || !name_ok(name, own)) return OMX_ErrorInvalidComponentName;
  OMX_ERRORTYPE err = construct(h, name, 1);
  if (err != OMX_ErrorNone) return err;
  omx_audiodec_component_PrivateType* priv = priv_of(h);
  const bool generic = std::strcmp(name, kAudioDecoderGenericName) == 0;
  for (int i = 0; i < kInstances; ++i) {
    if (coding == ADEC_CODING_AAC)
      omx_audiodec_component_ConfigAac(priv, i, framing);
    else if (coding == ADEC_CODING_MP2)
      omx_audiodec_component_ConfigMp2(priv, i);
    else
      omx_audiodec_component_ConfigAc3(priv, i);
    // Under the generic name the coding is left open: role queries return an empty name, and a
    // later start request always configures the instance because 0 matches no coding. The codec
    // index set just above remains usable meanwhile.
    if (generic) priv->instances[i].coding_type = 0;
  }
  // Has to follow construct, which sets the mode to 0. Mode 2 keeps both channels of a dual mono
  // stream apart.
  if (coding == ADEC_CODING_AAC) priv->audio_mode = 2;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE omx_audiodec_component_CreateAacAdts(OMX_HANDLETYPE handle) {
  return omx_audiodec_component_VariantConstructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                   kAudioDecoderAacName, ADEC_CODING_AAC, 1);
}
OMX_ERRORTYPE omx_audiodec_component_CreateAacLatm(OMX_HANDLETYPE handle) {
  return omx_audiodec_component_VariantConstructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                   kAudioDecoderAacName, ADEC_CODING_AAC, 2);
}
OMX_ERRORTYPE omx_audiodec_component_CreateMp2(OMX_HANDLETYPE handle) {
  return omx_audiodec_component_VariantConstructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                   kAudioDecoderMp2Name, ADEC_CODING_MP2, 0);
}
OMX_ERRORTYPE omx_audiodec_component_CreateAc3(OMX_HANDLETYPE handle) {
  return omx_audiodec_component_VariantConstructor(static_cast<OMX_COMPONENTTYPE*>(handle),
                                                   kAudioDecoderAc3Name, ADEC_CODING_AC3, 0);
}
