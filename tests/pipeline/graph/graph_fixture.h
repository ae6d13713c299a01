// Test-only graph members: components of every slot's shape (the demux's four
// outputs, the decoders' two inputs and one output, the sinks' one input)
// that record every parameter call, with faults to switch on per slot.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/graph/kvo_pvl_events.h"
#include "pipeline/graph/kvo_pvl_service.h"
#include "pipeline/omx/omx_base_component.h"

namespace graphtest {

enum class Call { Set, Get, SetConfig, Command, Extension };

struct Record {
  uint32_t type;  // component type of the slot
  Call call;
  uint32_t index;               // parameter index, or the command
  std::vector<uint32_t> words;  // record words read, or {value} for value indexes
  bool null_record;
};

// Faults of one slot.
struct Faults {
  bool refuse_idle = false;     // Loaded→Idle refused (OMX_EventError)
  bool refuse_buffers = false;  // a supplier's buffers refused (UseBuffer fails)
  bool never_flush = false;     // a flush command never completes
  bool never_complete = false;  // no state command completes
  enum Ctor { kOk, kFailFilled, kFailEmpty, kFailResources } ctor = kOk;
  std::map<uint32_t, OMX_ERRORTYPE> results;  // per index (default OMX_ErrorNone)
  // Per vendor index: run by a SetParameter of it, on the caller's thread,
  // before its result (a device that starts a thread, say).
  std::map<uint32_t, std::function<void()>> actions;
};

struct World {
  std::mutex mutex;
  std::vector<Record> records;
  Faults faults[kKvoOmxSlots];
  std::atomic<int> live{0};  // components constructed and not yet freed

  std::vector<Record> take();
  std::vector<Record> of_type(uint32_t type);
};

World& world();

// Fault changes, under the world's lock (component threads read them).
void edit_faults(uint32_t type, const std::function<void(Faults&)>& edit);
void reset_faults();
void set_result(uint32_t type, uint32_t index, OMX_ERRORTYPE result);
void clear_results(uint32_t type);

// Registers the test constructors for types 4 to 7 and the demux, resets the
// tables, the layer and the recorder.
void install_test_components();

// Constructors of the slot shapes (for registration by hand).
OMX_ERRORTYPE demux_ctor(OMX_HANDLETYPE handle);
OMX_ERRORTYPE video_decoder_ctor(OMX_HANDLETYPE handle);
OMX_ERRORTYPE video_sink_ctor(OMX_HANDLETYPE handle);
OMX_ERRORTYPE audio_decoder_ctor(OMX_HANDLETYPE handle);
OMX_ERRORTYPE audio_sink_ctor(OMX_HANDLETYPE handle);

// The check function the test demux hands out.
int64_t test_check(int32_t kind, int64_t pts, int32_t index);

OMX_STATETYPE state_of(uint32_t type);
// Makes a test component record its calls as the given slot's.
void set_test_slot(OMX_COMPONENTTYPE* handle, uint32_t type);

}  // namespace graphtest
