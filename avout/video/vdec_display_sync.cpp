// The video decoder's frame bookkeeping: frame information per decoded
// picture, the display-info table with its timestamp interpolation, and the
// display sync that releases frame buffers to the hardware once the display
// has moved past them.
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "avout/video/omx_videodec_component.h"
#include "pipeline/graph/pvl_vendor_index.h"
#include "platform/device_seam.h"

using namespace kvo::vpu;

namespace {

constexpr unsigned long kDisplayShown = 99;     // the sequence number on screen
constexpr unsigned long kDisplayRelease = 100;  // drop queued frames up to a sequence number
// The wait for the display to move past the oldest frame: 40 polls of 5 ms.
constexpr int kSyncPolls = 40;
constexpr int kSyncPollUs = 5000;
// A release up to this sequence number takes back every queued frame.
constexpr uint32_t kEveryQueued = 0xFFFFFFFFu;

// The value travels in the pointer argument itself, not behind a pointer. With no display open the
// answer is -1, so callers that ask for the sequence number on screen take a negative answer as
// "unknown".
int display_request(omx_videodec_component_PrivateType* priv, unsigned long request,
                    uint32_t value) {
  if (priv->fb_fd < 0) return -1;
  return kvo_dev_ioctl(priv->fb_fd, request,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
}

// Waits for the display's next vsync, where the frame on screen changes; a
// display without the wait gets one poll step.
void wait_for_vsync(omx_videodec_component_PrivateType* priv) {
  uint32_t display = 0;
  if (priv->fb_fd >= 0 && kvo_dev_ioctl(priv->fb_fd, FBIO_WAITFORVSYNC, &display) == 0) return;
  // A wait that timed out has already spent its time, so it gets no extra sleep. Other failures
  // may return at once, and without the sleep below the caller's polling would become a busy loop.
  if (priv->fb_fd >= 0 && errno == ETIMEDOUT) return;
  usleep(kSyncPollUs);
}

// Rule P of the progressive word.
uint32_t rule_p(uint32_t progressive_frame, uint32_t structure, uint32_t interlace) {
  // Structure 3 without the progressive flag gives 0 whatever interlace says. Otherwise interlace
  // is inverted: 0 gives 1, 1 gives 0, and a larger value gives 0 instead of wrapping below zero.
  if (progressive_frame == 0 && structure == 3) return 0;
  if (interlace == 0 || interlace == 1) return 1 - interlace;
  return 0;
}

}  // namespace

// Fills the record from the decoder's raw output words; zeroing it first keeps anything of an
// earlier picture out. MPEG-2 derives its field mode from structure, interlace and repeat, while
// the other codecs get the fixed mode 2.
void vdec_build_frame_info(const omx_videodec_instance* inst, int64_t pts_ms,
                           vdec_frame_info* info) {
  const vdec_output_t& o = inst->output;
  const uint32_t* w = o.area;
  // Until a sequence header is known there is no seq, and its structure counts as 0.
  const uint32_t seq_structure = inst->seq ? inst->seq->structure : 0;
  std::memset(info, 0, sizeof *info);
  info->picture_type = w[kOutPicType] & 7;
  // Cut to 32 bits. A 0 counts as "no timestamp" when vdec_display_info_ctrl hands the frame out,
  // and the time is then interpolated.
  info->pts_ms = static_cast<uint32_t>(pts_ms);
  info->structure = w[kOutPicStructure];
  info->device_word55 = w[kOutFieldWord2];
  info->device_word6 = w[kOutFieldWord];
  info->device_word56 = w[kOutFieldWord3];
  info->top_field = w[kOutTopField];
  const uint32_t interlace = w[kOutInterlace], progressive_frame = w[kOutProgressiveFrame];
  const uint32_t structure = w[kOutPicStructure], repeat = w[kOutRepeat];
  if (inst->codec_type == kVdecTypeMpeg2) {
    info->mpeg2_field = w[kOutMpeg2Field];
    if (structure == 3) {
      if (seq_structure != 0) {
        // Mode 3 needs both interlace and repeat to be set; either one at 0 falls back to mode 2.
        info->field_mode = (interlace == 0 || repeat == 0) ? 2 : 3;
        info->progressive = 0;
      } else {
        // Without repeat the mode is 2. With repeat the top-field word decides: 6 when it is set,
        // 4 when it is not.
        info->field_mode = repeat == 0 ? 2 : (info->top_field ? 6 : 4);
        info->progressive = rule_p(progressive_frame, structure, interlace);
      }
    } else {
      info->field_mode = 1;
      info->progressive = seq_structure == 0 ? rule_p(progressive_frame, structure, interlace) : 0;
    }
  } else {
    info->field_mode = 2;
    info->mpeg2_field = 0;
    if (progressive_frame == 0 && structure == 3) {
      info->progressive = 0;
    } else if (interlace == 0) {
      info->progressive = 1;
      // This case overrides the 1 just stored and forces the top-field word, whatever the decoder
      // reported.
      if (structure == 1 && seq_structure == 0) {
        info->progressive = 0;
        info->top_field = 1;
      }
    } else {
      info->progressive = 0;
      if (structure == 1) info->top_field = 1;
    }
  }
  const uint32_t width = w[kOutDecodedWidth], height = w[kOutDecodedHeight];
  if (inst->codec_type == kVdecTypeH264) {
    uint32_t cl = w[kOutCropLeft], cr = w[kOutCropRight], ct = w[kOutCropTop],
             cb = w[kOutCropBottom];
    // Cropping applies only when it leaves something: margins that add up to the whole size or
    // more are ignored. A height of 1088 with a bottom crop of 8 becomes 1080. The size is already
    // reduced here, so the crop rectangle below starts at 0,0 and spans all of it.
    info->width = cl + cr < width ? width - cl - cr : width;
    info->height = ct + cb < height ? height - ct - cb : height;
    info->crop_top = 0;
    info->crop_left = 0;
    info->crop_bottom = info->height;
    info->crop_right = info->width;
  } else {
    info->width = width;
    info->height = height;
    const uint32_t dh = inst->display_h, dv = inst->display_v;
    // The display size is used only when both parts are set, it fits inside the decoded picture
    // and it differs from it. The window is then centred: 1920x1088 decoded with 1920x1080 to
    // display gives top 4, bottom 1084, left 0 and right 1920. Otherwise the rectangle is the full
    // picture.
    if (dh && dv && width >= dh && height >= dv && !(width == dh && height == dv)) {
      info->crop_top = (height - dv) >> 1;
      info->crop_left = (width - dh) >> 1;
      info->crop_bottom = info->crop_top + dv;
      info->crop_right = info->crop_left + dh;
    } else {
      info->crop_top = 0;
      info->crop_left = 0;
      info->crop_bottom = height;
      info->crop_right = width;
    }
  }
}

// Keeps one record per frame buffer between decoding and display. A picture is registered under
// its decoded index (op 1) and taken once by the same index when it is displayed (op 2). The
// returned pointer refers to the instance's own storage, so the caller must not free it, and the
// next registration of that index overwrites it.
vdec_frame_info* vdec_display_info_ctrl(omx_videodec_instance* inst, int op, int index,
                                        const vdec_frame_info* info) {
  vdec_display_info& d = inst->display_info;
  switch (op) {
    case 0:  // init
      d.codec_format = static_cast<uint32_t>(inst->codec_format);
      d.mode = 0;
      // Microseconds per frame, scaled by 1024 and shifted back: a rate of 30 gives 34133333 >> 10
      // = 33333. A rate of 0 would divide by zero, so the earlier interval stays.
      if (inst->frame_rate) inst->interval_us = (1024000000u / inst->frame_rate) >> 10;
      [[fallthrough]];
    case 3:  // reset
      for (int i = 0; i < kVdecFrameSlots; ++i) {
        d.slot_index[i] = -1;
        d.record[i] = &inst->frames[i];
      }
      inst->last_pts_ms = 0;
      inst->base_pts_ms = 0;
      inst->frames_since_base = 0;
      return nullptr;
    case 1:  // register under the decoded index
      if (index < 0 || index >= kVdecFrameSlots || !info) return nullptr;
      // A slot that is still waiting for display is not overwritten; the new picture is refused
      // and the pending record stays intact.
      if (d.slot_index[index] != -1) {
        std::printf("[VDEC][%d] Invalid Display Index (%d) !!! \n", inst->request.instance, index);
        return nullptr;
      }
      d.slot_index[index] = index;
      *d.record[index] = *info;
      return d.record[index];
    case 2: {  // take by display index
      // An index that was not registered, or was already taken, yields null, so one registration
      // is handed out at most once.
      if (index < 0 || index >= kVdecFrameSlots || d.slot_index[index] != index) return nullptr;
      vdec_frame_info* r = d.record[index];
      const int64_t p = r->pts_ms;
      const int64_t last = inst->last_pts_ms;
      // A missing timestamp, or one that repeats or steps back by up to 999 ms, is replaced. After
      // 5000, values from 4001 to 5000 are replaced, while 4000 counts as a jump and starts a new
      // base.
      if (p == 0 || (p <= last && last - p <= 999)) {
        ++inst->frames_since_base;
        // Computed from the base rather than from the previous frame, so rounding does not build
        // up. With base 1000 and interval 33333 the second replaced frame gets 1000 + 66666 / 1000
        // = 1066.
        r->pts_ms = static_cast<uint32_t>(inst->base_pts_ms + int64_t{inst->frames_since_base} *
                                                                  inst->interval_us / 1000);
      } else {
        inst->frames_since_base = 0;
        inst->base_pts_ms = p;
      }
      inst->last_pts_ms = r->pts_ms;
      // Frees the slot for the next picture decoded into this buffer; the record itself stays
      // readable until then.
      d.slot_index[index] = -1;
      return r;
    }
    default: return nullptr;
  }
}

// Tells the decoder that it may write into this frame buffer again, so the display must be done
// with it. free_frames goes along for the decoder function to update. Without a decoder, or with
// an index outside the table, the answer is -1 and nothing is sent.
int vdec_release_index(omx_videodec_instance* inst, int index) {
  if (!inst->vpu || !inst->func || index < 0 || index >= kVdecFrameSlots) return -1;
  uint32_t word = static_cast<uint32_t>(index);
  return inst->func(VDEC_BUF_FLAG_CLEAR, inst->request.instance, &word, &inst->free_frames,
                    inst->vpu);
}

// Defers the release: the index waits in the displayed queue until delete_vpu_displayed_index
// drains it. Entries hold index + 1, so that frame 0 is not a null pointer, which the drain reads
// as "empty". An index outside the table is ignored and counts as success; -1 means that the queue
// was full.
int vdec_queue_displayed(omx_videodec_instance* inst, int index, const char* caller, bool locked) {
  if (index < 0 || index >= kVdecFrameSlots) return 0;
  if (queue_ex(inst->displayed, reinterpret_cast<void*>(static_cast<intptr_t>(index + 1))) == 1)
    return 0;
  // A full queue: the frame buffer goes back at once (under the instance's
  // lock, which the decode thread already holds when it comes here).
  std::unique_lock<std::mutex> lock(inst->request.mutex, std::defer_lock);
  // std::mutex is not recursive: locking it again on the decode thread would be undefined
  // behaviour, hence the flag.
  if (!locked) lock.lock();
  int rc = vdec_release_index(inst, index);
  std::printf("%s VDEC_BUF_FLAG_CLEAR Err : [%d] index : %d \n", caller, rc, index);
  return -1;
}

// Forgets the entries without releasing their frames to the decoder; display_reference is left
// alone.
void vdec_reset_ring(omx_videodec_component_PrivateType* priv) {
  priv->ring_count = 0;
  priv->ring_read = 0;
  priv->ring_write = 0;
}

// Caller holds sync_mutex. A display index whose queue is full goes to
// `overflow`, released at once by the caller after it let go of the lock.
void clear_front_vpu_buffer(omx_videodec_component_PrivateType* priv,
                            std::vector<uint32_t>* overflow) {
  if (priv->ring_count <= 0) return;
  // A reference packs the instance into the upper 16 bits and index + 1 into the lower 16:
  // 0x00010004 is instance 1, index 3. Zero therefore can stand for "no frame".
  const uint32_t ref = priv->ring_reference[priv->ring_read];
  const int instance = static_cast<int>(ref >> 16);
  const int index = static_cast<int>(ref & 0xFFFF) - 1;
  if ((instance == 0 || instance == 1) && index >= 0 &&
      queue_ex(priv->instances[instance].displayed,
               reinterpret_cast<void*>(static_cast<intptr_t>(index + 1))) != 1)
    overflow->push_back(ref);
  // The entry leaves the ring even when its reference was unusable; otherwise the loops that drain
  // the ring until it is empty would not end.
  priv->ring_read = (priv->ring_read + 1) % kVdecRingSize;
  --priv->ring_count;
}

namespace {

// Does not check for a full ring, where it would overwrite the oldest entry. Callers must have
// room, which the sync keeps by draining as soon as the ring fills up.
void push_ring(omx_videodec_component_PrivateType* priv, uint32_t ref, uint32_t sequence) {
  priv->ring_reference[priv->ring_write] = ref;
  priv->ring_sequence[priv->ring_write] = sequence;
  priv->ring_write = (priv->ring_write + 1) % kVdecRingSize;
  ++priv->ring_count;
}

// Puts a frame into its instance's displayed-index queue (a full queue: into
// `overflow`, for the caller to release once it let go of sync_mutex).
void release_later(omx_videodec_component_PrivateType* priv, uint32_t ref,
                   std::vector<uint32_t>* overflow) {
  // The lower half already holds index + 1, the form the queue stores, so it goes in unchanged.
  // The instance is used as an array index unchecked; the caller must have verified it.
  if (queue_ex(priv->instances[ref >> 16].displayed,
               reinterpret_cast<void*>(static_cast<intptr_t>(ref & 0xFFFF))) != 1)
    overflow->push_back(ref);
}

// Releases at once the frames whose queues were full (sync_mutex not held).
void release_overflow(omx_videodec_component_PrivateType* priv, std::vector<uint32_t>* overflow,
                      const char* caller) {
  // Each release takes its own instance's lock and may wait for the decoder to finish. Doing this
  // without sync_mutex keeps the two locks from nesting and does not stall a flush.
  for (uint32_t ref : *overflow) {
    omx_videodec_instance* inst = &priv->instances[ref >> 16];
    const int index = static_cast<int>(ref & 0xFFFF) - 1;
    std::lock_guard<std::mutex> lock(inst->request.mutex);
    int rc = vdec_release_index(inst, index);
    std::printf("%s VDEC_BUF_FLAG_CLEAR Err : [%d] index : %d \n", caller, rc, index);
  }
  overflow->clear();
}

// Caller holds sync_mutex, the output being flushed: takes back from the
// display every frame still queued there and lets go of every ring entry but
// the frame on screen, which stays in the ring until the display moves on.
// Returns the sequence number on screen (-1 when unknown).
int settle_ring_for_flush(omx_videodec_component_PrivateType* priv,
                          std::vector<uint32_t>* overflow) {
  // The queued frames are withdrawn before the question: asked the other way round, one of them
  // could still reach the screen after the answer.
  display_request(priv, kDisplayRelease, kEveryQueued);
  const int shown = display_request(priv, kDisplayShown, 0);
  // The count is taken once, so each entry is looked at once. The kept frame goes back in at the
  // tail, and a loop that ran until the ring was empty would meet it again and again.
  for (int n = priv->ring_count; n > 0; --n) {
    const uint32_t ref = priv->ring_reference[priv->ring_read];
    const uint32_t sequence = priv->ring_sequence[priv->ring_read];
    // An unknown screen position matches no entry, and the whole ring is then let go.
    if (shown >= 0 && sequence == static_cast<uint32_t>(shown)) {
      priv->ring_read = (priv->ring_read + 1) % kVdecRingSize;
      --priv->ring_count;
      push_ring(priv, ref, sequence);
    } else {
      clear_front_vpu_buffer(priv, overflow);
    }
  }
  return shown;
}

}  // namespace

void vdec_begin_output_flush(omx_videodec_component_PrivateType* priv) {
  std::vector<uint32_t> overflow;
  {
    std::lock_guard<std::mutex> lock(priv->sync_mutex);
    // Set under sync_mutex, so a sender that waits for the display sees it when it takes the lock
    // again, and gives up its wait.
    priv->output_flushing = 1;
    if (priv->display_sync && priv->ring_size != 0) settle_ring_for_flush(priv, &overflow);
  }
  release_overflow(priv, &overflow, "vdec_begin_output_flush");
}

// Only lowers the flag. A frame kept because it was on screen stays in the ring and is let go by
// the normal sync later.
void vdec_end_output_flush(omx_videodec_component_PrivateType* priv) {
  std::lock_guard<std::mutex> lock(priv->sync_mutex);
  priv->output_flushing = 0;
}

// Hands the queued indexes back to the decoder. The first failure ends the drain with the
// decoder's code, and the entries behind it stay queued for a later call.
int delete_vpu_displayed_index(omx_videodec_component_PrivateType* priv, int instance) {
  omx_videodec_instance* inst = &priv->instances[instance];
  while (queue_get_count(inst->displayed) > 0) {
    void* e = dequeue(inst->displayed);
    if (!e) break;
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(e)) - 1;
    int rc = vdec_release_index(inst, index);
    if (rc != 0) {
      std::printf("[%s][%d] VDEC_BUF_FLAG_CLEAR Err(%d) index(%d) \n", "delete_vpu_displayed_index",
                  instance, rc, index);
      return rc;
    }
  }
  return 0;
}

// Takes a buffer back from its user. After the port and state checks, the frame it carried goes
// either into the ring, while the display may still show it, or into the displayed queue for
// release. The buffer itself is then passed on to the base port in either case.
OMX_ERRORTYPE omx_videodec_SendBufferFunction(omx_base_PortType* port,
                                              OMX_BUFFERHEADERTYPE* buffer) {
  const char* fn = "omx_videodec_SendBufferFunction";
  omx_base_component_PrivateType* base = omx_port_owner(port);
  auto* priv = static_cast<omx_videodec_component_PrivateType*>(base);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  const OMX_U32 index =
      omx_port_is_input(port) ? buffer->nInputPortIndex : buffer->nOutputPortIndex;
  if (index != port->sPortParam.nPortIndex) {
    std::fprintf(stderr, "In %s: wrong port for this operation portIndex=%d port->portIndex=%d\n",
                 fn, static_cast<int>(index), static_cast<int>(port->sPortParam.nPortIndex));
    return OMX_ErrorBadPortIndex;
  }
  // Read once, so that both checks and the message below judge the same state even if it changes
  // meanwhile.
  const OMX_STATETYPE state = base->state;
  if (state == OMX_StateInvalid) {
    std::fprintf(stderr, "In %s: we are in OMX_StateInvalid\n", fn);
    return OMX_ErrorInvalidState;
  }
  if (state != OMX_StateExecuting && state != OMX_StatePause && state != OMX_StateIdle) {
    std::fprintf(stderr, "In %s: we are not in executing/paused/idle state, but in %d\n", fn,
                 static_cast<int>(state));
    return OMX_ErrorIncorrectStateOperation;
  }
  // Three grounds for refusal: the port is disabled, it is being disabled and is not a tunneled
  // supplier, or the component is leaving Executing for Idle and the port is tunneled without
  // being the supplier.
  if (!omx_port_is_enabled(port) ||
      (port->bGoingToDisabled == OMX_TRUE && !omx_port_is_tunneled_supplier(port)) ||
      (base->transientState == OMX_TransStateExecutingToIdle && omx_port_is_tunneled(port) &&
       !omx_port_is_supplier(port))) {
    std::fprintf(stderr, "In %s: Port %d is disabled comp = %s, transientState : %d \n", fn,
                 static_cast<int>(port->sPortParam.nPortIndex), base->name,
                 static_cast<int>(base->transientState.load()));
    return OMX_ErrorIncorrectStateOperation;
  }
  OMX_ERRORTYPE err = checkHeader(buffer, sizeof(OMX_BUFFERHEADERTYPE));
  if (err != OMX_ErrorNone) {
    std::fprintf(stderr, "In %s: received wrong buffer header on input port\n", fn);
    return err;
  }

  // The display sync (nothing for buffers that carry no frame).
  if (buffer->pBuffer != nullptr && buffer->nAllocLen >= sizeof(pvl_video_frame)) {
    const auto* frame = reinterpret_cast<const pvl_video_frame*>(buffer->pBuffer);
    const uint32_t sequence = frame->sequence;
    const int32_t result = frame->instance;
    std::vector<uint32_t> overflow;
    std::unique_lock<std::mutex> lock(priv->sync_mutex);
    // The reference is found by sequence number modulo the table size and cleared on reading, so a
    // buffer that comes back twice releases its frame once.
    const uint32_t ref = priv->display_reference[sequence % kVdecReferenceSlots];
    priv->display_reference[sequence % kVdecReferenceSlots] = 0;
    const int ref_instance = static_cast<int>(ref >> 16);
    const bool flushing = priv->output_flushing != 0 && priv->display_sync && priv->ring_size != 0;
    // Reference 0 means that the buffer holds no decoder frame. The instance is range-checked
    // before it indexes the array, and a closed instance has no decoder to give the frame back to.
    if (ref != 0 && (ref_instance == 0 || ref_instance == 1) &&
        priv->instances[ref_instance].open) {
      if (flushing) {
        // The output is flushed: no wait for the display. The frame stays
        // held only while it is the one on screen.
        const int shown = settle_ring_for_flush(priv, &overflow);
        if (result >= 0 && shown >= 0 && sequence == static_cast<uint32_t>(shown) &&
            priv->ring_count < kVdecRingSize)
          push_ring(priv, ref, sequence);
        else
          release_later(priv, ref, &overflow);
      } else if (priv->ring_size == 0 || !priv->display_sync || result < 0) {
        // With no ring in use, or a negative instance word in the frame, there is nothing to wait
        // for on the display. The value -2 also empties the ring, so older frames do not stay
        // held.
        release_later(priv, ref, &overflow);
        if (priv->display_sync && result == -2)
          while (priv->ring_count > 0) clear_front_vpu_buffer(priv, &overflow);
      } else {
        push_ring(priv, ref, sequence);
        // A full ring must lose at least one entry before the next frame arrives. The paths below
        // see to that unless a flush or a failure has already emptied it.
        if (priv->ring_count >= kVdecRingSize) {
          // Valid only with the lock held and the ring not empty; otherwise it reads a stale
          // entry.
          auto oldest = [&] { return priv->ring_sequence[priv->ring_read]; };
          // The display request and the event handler run without the lock, so a flush can start
          // meanwhile and a handler that comes back into this code does not deadlock. What was
          // known about the ring must be checked again afterwards.
          lock.unlock();
          int shown = display_request(priv, kDisplayShown, 0);
          uint32_t first = 0;
          int polls = 0;
          if (shown >= 0) {
            // The handler may write a sequence number into first. If it leaves the 0, before_first
            // stays false and only the display's position counts.
            omx_base_component_event(
                priv->handle, static_cast<OMX_EVENTTYPE>(PVL_EVENT_FIRST_QUEUED), 0, 0, &first);
          }
          lock.lock();
          auto before_first = [&] {
            return shown > 0 && first > 0 && oldest() >= 1 && oldest() <= first - 1;
          };
          // A flush of the output that starts meanwhile ends the wait.
          auto flushed = [&] { return priv->output_flushing != 0; };
          // Without an answer from the display, only the oldest frame is given up, just enough to
          // make room.
          if (shown < 0) {
            clear_front_vpu_buffer(priv, &overflow);
          } else {
            // A shown number equal to the oldest means that this very frame is on screen, so its
            // buffer cannot be reused yet; the display has to go past it.
            if (priv->ring_count > 0 && static_cast<uint32_t>(shown) <= oldest() &&
                !before_first() && !flushed()) {
              // Asked again at each vsync; the polls count the 5 ms steps
              // the wait has taken, at least one per vsync.
              const auto waiting_since = std::chrono::steady_clock::now();
              while (polls < kSyncPolls) {
                lock.unlock();
                wait_for_vsync(priv);
                shown = display_request(priv, kDisplayShown, 0);
                const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - waiting_since)
                                        .count();
                // Counts elapsed time, not rounds. A vsync of 16.7 ms adds about 3 polls, so the
                // limit of 40 is reached after about 200 ms instead of 40 vsyncs, about 670 ms.
                // The minimum of one per round guarantees an end.
                polls = std::min<int>(
                    kSyncPolls, std::max<int>(polls + 1, static_cast<int>(waited / kSyncPollUs)));
                lock.lock();
                // The empty ring is tested first, because oldest() has no valid entry then.
                if (priv->ring_count == 0 || shown < 0 || static_cast<uint32_t>(shown) > oldest() ||
                    before_first() || flushed())
                  break;
              }
            }
            if (priv->ring_count == 0) {
              // Emptied meanwhile (a decoding failure).
            } else if (flushed()) {
              settle_ring_for_flush(priv, &overflow);
            } else if (before_first()) {
              while (priv->ring_count > 0 && oldest() < first) {
                // The display lets go of the frame before the decoder may have its buffer back;
                // the other order could let new picture data be written into a frame still queued
                // for the screen.
                display_request(priv, kDisplayRelease, oldest());
                clear_front_vpu_buffer(priv, &overflow);
              }
            } else if (shown >= 0 && static_cast<uint32_t>(shown) > oldest()) {
              // The comparison is strict, so the frame on screen stays. With 12 shown and 9 to 13
              // in the ring, 9, 10 and 11 are released and 12 and 13 are kept.
              while (priv->ring_count > 0 && oldest() < static_cast<uint32_t>(shown))
                clear_front_vpu_buffer(priv, &overflow);
            } else {
              const int oldest_instance =
                  static_cast<int>(priv->ring_reference[priv->ring_read] >> 16);
              std::printf("Video Buffer Clear Sync Fail : %d - %d(%d), first(%d) loopcount(%d)\n",
                          shown, static_cast<int>(oldest()), oldest_instance,
                          static_cast<int>(first), polls);
              // The display is stuck or stopped answering. The whole ring is given up so that
              // decoding can go on.
              while (priv->ring_count > 0) {
                display_request(priv, kDisplayRelease, oldest());
                clear_front_vpu_buffer(priv, &overflow);
              }
              // Only a wait that used up all its polls is reported as a hardware error; a display
              // that merely stopped answering is not. The frames are released and the lock is
              // dropped before the handler runs.
              if (polls >= kSyncPolls) {
                lock.unlock();
                release_overflow(priv, &overflow, fn);
                omx_base_component_event(priv->handle, OMX_EventError,
                                         static_cast<OMX_U32>(OMX_ErrorHardware),
                                         buffer->nDecoderIndex, nullptr);
                // Taken again because the common exit below unlocks, and std::unique_lock throws
                // when it is asked to unlock a mutex it does not own.
                lock.lock();
              }
            }
          }
        }
      }
    }
    lock.unlock();
    release_overflow(priv, &overflow, fn);
  }

  // Queue the buffer for the buffer thread.
  return base_port_SendBufferFunction(port, buffer);
}
