// Stand-in for the hardware video decoder: "/dev/vpu_mgr", "/dev/vpu_dec"
// (instance 0) and "/dev/vpu_dec_ext" (instance 1), speaking the requests and
// records of vpu_protocol.h and decoding MPEG-2 and H.264 with libavcodec.
//
// Memory: the region "vpu" of "/proc/pmap" in physical memory (the "/dev/mem"
// stand-in's shared memory); where "/proc/kvo/vcodec_addr" and
// "/proc/kvo/vcodec_size" place it when it is not listed yet (128 MiB at
// 0x30000000 when they are missing too). Buffers allocated through a decoding
// device are freed when that descriptor closes.
//
// Commands run on a worker thread of each open decoding device; the descriptor
// polls readable when the command is done, and the result request takes the
// result (and clears the readable state). Every address, size and length of a
// request is checked against the region and the buffers handed out (EINVAL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::platform::vpu {

// Registers the three devices (and "/dev/mem", whose memory they use).
void install();
// Unregisters them; forgets the request log, the faults and, when no buffer is
// handed out and no decoding device open, the region.
void uninstall();

struct Region {
  uint32_t base = 0;
  uint32_t size = 0;
};
// The decoder's region of physical memory.
Region region();
// Bytes of the region handed out and not yet freed.
uint32_t allocated_bytes();

// Test hooks: the next `count` times `command` reaches the decoding device of
// `instance` (-1: either), it fails (result kResultFailed), never completes
// (no POLLIN; the result request answers kResultNotDone), answers decoding
// status 4 (decode only), or the descriptor hangs up (poll gives POLLHUP).
enum class Fault { kFail, kTimeout, kBufferFull, kHangUp };
void inject_fault(int instance, unsigned long command, Fault fault, int count = 1);
void clear_faults();

// The requests the devices saw, the latest few thousand: device (-1 manager,
// else the instance), the request and the first words of its record (the
// value of request 100).
struct LoggedRequest {
  int device = 0;
  unsigned long request = 0;
  std::vector<uint32_t> words;
};
std::vector<LoggedRequest> request_log();
void clear_request_log();

// The state of an instance's decoding device (the last one opened).
struct InstanceState {
  bool open = false;           // a decoding descriptor is open
  bool initialised = false;    // command 11 succeeded, no close since
  int frame_buffers = 0;       // registered frame buffers
  int buffers_held = 0;        // frame buffers the decoder or the display holds
  uint32_t manager_level = 0;  // last size information of the manager for the instance
  uint32_t manager_width = 0, manager_height = 0;
};
InstanceState instance_state(int instance);

}  // namespace kvo::platform::vpu
