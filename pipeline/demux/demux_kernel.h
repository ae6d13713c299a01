// The kernel demultiplexer path: used when the device "/dev/tsdemux" opens at
// initialisation. Filters are created in the kernel with a 96-byte request;
// each section filter and subtitle/superimpose filter gets a reader thread
// that delivers to the filter's data callback (outside the API mutex).
// In kernel mode a filter handle points to the filter's request, not to a slot.
#pragma once

#include <cstdint>

#include "pipeline/demux/mpeg_demux.h"

namespace kvo::demux {

constexpr unsigned long kTsdemuxCreateFilter = 0xE701;
constexpr unsigned long kTsdemuxDeleteFilter = 0xE702;
constexpr unsigned long kTsdemuxRead = 0xE703;
constexpr unsigned long kTsdemuxPushPacket = 0xE704;
constexpr unsigned long kTsdemuxClock = 0xE706;
constexpr unsigned long kTsdemuxPcrPid = 0xE707;
constexpr unsigned long kTsdemuxPidNotify = 0xE708;
constexpr int32_t kKernelFilterTableSize = 32;

// Device format of the filter request (little-endian words).
struct KernelFilterRecord {
  uint8_t bytes[96];
};
static_assert(sizeof(KernelFilterRecord) == 96, "kernel filter request is 96 bytes");

// Device format of the read request.
struct KernelReadRecord {
  uint8_t bytes[32];
};
static_assert(sizeof(KernelReadRecord) == 32, "kernel read request is 32 bytes");

// 0 when the device opened (kernel mode), -1 otherwise.
int kernel_init(int32_t pid_notification);
int kernel_deinit();
void kernel_set_pid_callbacks(int (*added)(int32_t), int (*removed)(int32_t));
MpegDemuxSlot* kernel_create_pes_filter(int32_t pid, int32_t id, int32_t pes_type, void* user_data,
                                        MpegDemuxDataCallback callback);
MpegDemuxSlot* kernel_create_section_filter(int32_t pid, int32_t id, int32_t repeat,
                                            int32_t crc_check, MpegDemuxDataCallback callback,
                                            void* user_data, const MpegDemuxSectionFilter* param);
int kernel_delete_filter_by_id(int32_t id);
int kernel_delete_filter(MpegDemuxSlot* handle);
int kernel_delete_all();
int kernel_active_filters();
int kernel_find_filter(MpegDemuxSlot* handle);
MpegDemuxSlot* kernel_slot_by_id(int32_t id);
int kernel_filter_id(MpegDemuxSlot* handle, int32_t* id);
int kernel_filter_pid(MpegDemuxSlot* handle, int32_t* pid);
int kernel_set_video_stream_type(int32_t type);
int kernel_set_pcr_pid(int32_t pid);
int kernel_get_pcr_pid(int32_t* pid);
// Word 1 (clock) or word 2 (last PCR) of the clock request, in ms; 0 on failure.
int64_t kernel_clock(int word);

}  // namespace kvo::demux
