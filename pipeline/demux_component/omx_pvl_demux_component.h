// The demux component "OMX.kvo.pvl.vidirizoz.demux": a source with four output
// ports (main and sub audio, main and sub video). Its buffer thread reads the
// TS interface and pushes the packets into the software demultiplexer; the
// glue (kvodemux.h) queues the units and four sender threads fill the ports.
// The service drives it through vendor indexes (pvl_vendor_index.h).
#pragma once

#include "common/kvo_worker.h"
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "pipeline/omx/omx_base_source.h"

constexpr const char* kPvlDemuxName = "OMX.kvo.pvl.vidirizoz.demux";
constexpr uint32_t kPvlDemuxBuffers = 32;
constexpr uint32_t kPvlDemuxBufferSize = 1024;
constexpr uint32_t kPvlDemuxMaxReadPackets = 1024;
constexpr uint32_t kPvlDemuxReadBufferSize = kPvlDemuxMaxReadPackets * 188;  // 192512

// One sender thread: run word 1 run, 0 stop asked, -1 ended.
struct pvl_demux_sender {
  // The thread (run word: 1 runs, 0 stop asked, -1 ended; it ends by itself
  // at Executing -> Idle and is started again at Idle -> Executing).
  KvoWorker worker;
  int timeouts;  // consecutive one-second waits for a free buffer
};

struct omx_pvl_demux_PrivateType : omx_base_source_PrivateType {
  pvl_demux_sender senders[4];      // main video, sub video, main audio, sub audio
  std::atomic<int> last_status[2];  // packet status reported per audio index
  std::atomic<int> empty_reads;
};

OMX_ERRORTYPE omx_pvl_demux_component_Create(OMX_HANDLETYPE handle);
OMX_ERRORTYPE omx_pvl_demux_component_Constructor(OMX_COMPONENTTYPE* handle, const char* name);
OMX_ERRORTYPE omx_pvl_demux_component_Destructor(OMX_COMPONENTTYPE* handle);
OMX_ERRORTYPE omx_pvl_demux_component_SetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                   OMX_PTR record);
OMX_ERRORTYPE omx_pvl_demux_component_GetParameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                   OMX_PTR record);
OMX_ERRORTYPE omx_pvl_demux_component_GetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                OMX_PTR record);
OMX_ERRORTYPE omx_pvl_demux_component_SetConfig(OMX_HANDLETYPE handle, OMX_INDEXTYPE index,
                                                OMX_PTR record);
OMX_ERRORTYPE omx_pvl_demux_component_GetExtensionIndex(OMX_HANDLETYPE handle, OMX_STRING name,
                                                        OMX_INDEXTYPE* index);
OMX_ERRORTYPE omx_pvl_demux_component_MessageHandler(OMX_COMPONENTTYPE* handle,
                                                     internalRequestMessageType* message);
void* omx_pvl_demux_twoport_BufferMgmtFunction(void* handle);
void omx_pvl_demux_BufferMgmtCallback(OMX_COMPONENTTYPE* handle);
OMX_ERRORTYPE omx_pvl_SendBufferFunction(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* buffer);
int omx_pvl_demux_send_event(OMX_COMPONENTTYPE* handle, int muxer_result);
int omx_pvl_demux_set_packet_status(OMX_COMPONENTTYPE* handle, int audio_index, int status);
int omx_pvl_demux_check_packet_status(OMX_COMPONENTTYPE* handle);
// Maps a muxer result to the recording status code (0, 1, 2, 3).
uint32_t omx_pvl_demux_record_status(int muxer_result);
// Packet-status judgement of one check: shifts `good` into the history and
// answers 1 when its low 24 bits are all ones.
int omx_pvl_demux_judge_history(uint32_t* history, bool good);
// Whether a check that saw no new audio packets and no new counter errors is
// judged (as bad), given the milliseconds since a signalled discontinuity (-1:
// none) and since the slot's last packets: not within a second of the
// discontinuity, nor before the pause has lasted half a second.
bool omx_pvl_demux_judge_quiet_check(int64_t ms_since_discontinuity, int64_t ms_since_packets);

// Faults for tests: bit 0 sender-thread creation fails, bit 1 the TS
// interface does not open, bit 2 the read buffer cannot be allocated.
void omx_pvl_demux_inject_faults(uint32_t mask);
// The TS read size in bytes.
uint32_t omx_pvl_demux_read_size();
