/*
 * Stands in for the video and audio decoders at the end of the demux path: it takes their input
 * buffers, records the units and decodes nothing. Each component runs one thread that reads the
 * small header in a buffer, looks up the unit it points to in the elementary-stream ring, copies
 * it into a shared capture table and returns the buffer. On request the first buffers are held
 * back for a while and compared with a copy, which shows whether the ring kept their bytes intact.
 * The captures and counters are shared by all components under one mutex.
 */
#include "tools/kvo-esdump/null_decoder.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "pipeline/demux_component/es_ring.h"
#include "pipeline/omx/omx_alloc.h"
#include "pipeline/omx/omx_base_audio_port.h"
#include "pipeline/omx/omx_base_component.h"
#include "pipeline/omx/omx_base_port.h"
#include "pipeline/omx/omx_base_video_port.h"
#include "pipeline/omx/omx_buffer_mgmt.h"

namespace kvo::esdump {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
// First index is the kind, 0 video and 1 audio; the second is the decoder index from the header, 0
// main and 1 sub.
Capture g_captures[2][2];
uint32_t g_hold_count = 0;
uint32_t g_hold_ms = 0;
uint64_t g_changed = 0;
uint64_t g_checked = 0;
uint32_t g_wait_ms = 5000;
bool g_keep_bytes = true;
uint64_t g_units = 0;

// A buffer kept back from its port. copy has the bytes as they were on arrival and unit still
// points into the ring, so a later comparison shows whether that place was overwritten before the
// buffer was returned.
struct Held {
  OMX_BUFFERHEADERTYPE* buffer;
  int port;
  std::vector<uint8_t> copy;
  const uint8_t* unit;
  Clock::time_point until;
};

// The base record must come first, as the framework works on it through the base type. held_so_far
// counts per port and does not go down on release, so only the first g_hold_count units of a port
// are held.
struct NullPriv : omx_base_component_PrivateType {
  int kind;
  uint32_t held_so_far[2];
};

// The length is cleared first, so the buffer goes back to its port as empty.
void release(omx_base_PortType* port, OMX_BUFFERHEADERTYPE* b) {
  b->nFilledLen = 0;
  port->ReturnBufferFunction(port, b);
}

void check_held(const Held& h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_checked;
  if (h.unit == nullptr || memcmp(h.unit, h.copy.data(), h.copy.size()) != 0) ++g_changed;
}

void* thread_body(void* arg) {
  auto* handle = static_cast<OMX_COMPONENTTYPE*>(arg);
  auto* priv = static_cast<NullPriv*>(omx_private(handle));
  omx_base_PortType* ports[2] = {priv->ports[0], priv->ports[1]};
  OMX_BUFFERHEADERTYPE* held_one[2] = {nullptr, nullptr};
  bool need[2] = {true, true};
  std::deque<Held> held;
  omx_bmgmt_announce(priv, "null_decoder");
  while (omx_bmgmt_should_run(priv, false)) {
    // A flush takes back everything held.
    for (auto it = held.begin(); it != held.end();) {
      // A held buffer goes back when its port is flushed, its time is up or the component leaves
      // the executing state. It is compared before release, since afterwards its place in the ring
      // may be used again.
      if (ports[it->port]->bBeingFlushed == OMX_TRUE || Clock::now() >= it->until ||
          priv->state != OMX_StateExecuting) {
        check_held(*it);
        release(ports[it->port], it->buffer);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    omx_bmgmt_flush_step(priv, ports, held_one, need, 2);
    if (omx_bmgmt_below_idle(priv)) break;
    bool got = false;
    for (int k = 0; k < 2; ++k) {
      // Neither port is waited on, so an empty main input cannot hold up the sub input.
      if (ports[k]->pBufferSem->semval == 0 || !tsem_trydown(ports[k]->pBufferSem)) continue;
      OMX_BUFFERHEADERTYPE* b = omx_bmgmt_take(ports[k]);
      if (b == nullptr) continue;
      got = true;
      qmrl_es_header h{};
      const uint8_t* unit = nullptr;
      // unit stays null when the header cannot be read or the ring has nothing for it; both cases
      // are counted below as a bad header.
      if (qmrl_read_header(b->pBuffer, b->nAllocLen, &h))
        unit = kvo_es_ring_resolve(priv->kind, h.decoder_index, h.offset, b->nFilledLen);
      bool keep = false;
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Empty buffers, and those that arrive outside the executing state, are returned without
        // being recorded or counted.
        if (priv->state == OMX_StateExecuting && b->nFilledLen > 0) {
          Capture& c = g_captures[priv->kind][h.decoder_index & 1];
          if (unit == nullptr) {
            ++c.bad_headers;
          } else {
            // Counted even when g_keep_bytes is off, so a long run can still be measured without
            // storing the streams.
            ++g_units;
            if (g_keep_bytes) {
              c.bytes.insert(c.bytes.end(), unit, unit + b->nFilledLen);
              // OMX time stamps are in microseconds, so 1234567 is stored as 1234 ms.
              c.pts_ms.push_back(b->nTimeStamp / 1000);
              c.lengths.push_back(b->nFilledLen);
            }
            if (priv->held_so_far[k] < g_hold_count) {
              ++priv->held_so_far[k];
              keep = true;
            }
          }
        }
      }
      if (keep) {
        held.push_back({b, k, std::vector<uint8_t>(unit, unit + b->nFilledLen), unit,
                        Clock::now() + std::chrono::milliseconds(g_hold_ms)});
      } else {
        release(ports[k], b);
      }
    }
    // Only a round in which neither port gave a buffer idles; otherwise the loop goes straight on
    // to drain what is queued.
    if (!got) omx_bmgmt_idle_pass(priv);
  }
  // Buffers still held at the end go back to their ports without a comparison, so they do not
  // appear in g_checked.
  for (Held& h : held) release(ports[h.port], h.buffer);
  return nullptr;
}

// The base destructor runs before the ports are taken down. The bound of 3 must match the table
// made in construct, and null entries are skipped.
OMX_ERRORTYPE destroy(OMX_COMPONENTTYPE* handle) {
  omx_base_component_PrivateType* priv = omx_private(handle);
  omx_base_component_Destructor(handle);
  if (priv->ports != nullptr) {
    for (int i = 0; i < 3; ++i)
      if (priv->ports[i] != nullptr) priv->ports[i]->Destructor(priv->ports[i]);
    omx_free(priv->ports);
    priv->ports = nullptr;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE construct(OMX_HANDLETYPE hv, int kind) {
  auto* h = static_cast<OMX_COMPONENTTYPE*>(hv);
  // The record is made here at the size of NullPriv, ahead of the base constructor, so that there
  // is room for the fields added to the base.
  h->pComponentPrivate = omx_new_record<NullPriv>();
  if (h->pComponentPrivate == nullptr) return OMX_ErrorInsufficientResources;
  // A scheduling row with ordinary attributes.
  OMX_ERRORTYPE err = omx_base_component_Constructor(h, "OMX.kvo.broadcast.dummy");
  if (err != OMX_ErrorNone) return err;
  auto* priv = static_cast<NullPriv*>(omx_private(h));
  priv->kind = kind;
  priv->nWaitTimeoutMs = g_wait_ms;
  // Set after the base constructor, so that these functions are the ones that stay in the record.
  priv->destructor = destroy;
  priv->BufferMgmtFunction = thread_body;
  // A decoder's shape: inputs 0 and 1, output 2 (unused here; the graph
  // disables it when no sink is there).
  priv->ports = omx_new_table<omx_base_PortType*>(3);
  if (priv->ports == nullptr) return OMX_ErrorInsufficientResources;
  const OMX_PORTDOMAINTYPE domain = kind == 0 ? OMX_PortDomainVideo : OMX_PortDomainAudio;
  priv->sPortTypesParam[domain].nPorts = 3;
  priv->sPortTypesParam[domain].nStartPortNumber = 0;
  for (OMX_U32 i = 0; i < 3; ++i) {
    const OMX_BOOL input = i < 2 ? OMX_TRUE : OMX_FALSE;
    err = kind == 0 ? omx_base_video_port_Constructor(h, &priv->ports[i], i, input)
                    : omx_base_audio_port_Constructor(h, &priv->ports[i], i, input);
    if (err != OMX_ErrorNone) return err;
    // The demux's 32 buffers, which carry headers only.
    priv->ports[i]->sPortParam.nBufferSize = 1024;
    priv->ports[i]->sPortParam.nBufferCountActual = 32;
    priv->ports[i]->sPortParam.nBufferCountMin = 32;
  }
  return OMX_ErrorNone;
}

}  // namespace

// Returns a copy made under the lock, so the caller can read it while the decoder threads go on
// adding. The masks keep both indices within the table.
Capture capture(int kind, int index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_captures[kind & 1][index & 1];
}

// Clears results only: the hold settings, the keep flag and each component's held_so_far stay as
// they are, so a port that has used up its holds does not start holding again.
void reset_captures() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& k : g_captures)
    for (auto& c : k) c = Capture{};
  g_changed = g_checked = 0;
  g_units = 0;
}

// count applies to each input port of each component, so 3 holds up to three units on main and
// three on sub.
void hold_buffers(uint32_t count, uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hold_count = count;
  g_hold_ms = ms;
}

// Read once in construct, so it affects only components created after the call.
void set_wait_timeout_ms(uint32_t ms) { g_wait_ms = ms; }

void keep_bytes(bool keep) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keep_bytes = keep;
}

uint64_t units_received() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_units;
}

uint64_t held_changed() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_changed;
}

// The number of comparisons made, to be read beside held_changed: no changes mean something only
// if this is above 0.
uint64_t held_checked() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_checked;
}

OMX_ERRORTYPE null_video_decoder_ctor(OMX_HANDLETYPE handle) { return construct(handle, 0); }
OMX_ERRORTYPE null_audio_decoder_ctor(OMX_HANDLETYPE handle) { return construct(handle, 1); }

}  // namespace kvo::esdump
