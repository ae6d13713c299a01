// The demux component's vendor indexes and the glue's callbacks, without
// input: read sizes, the reference clock, PES filter requests, parental drop,
// the caption PTS rule and the service's allocation failing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/kvo_thread.h"
#include "pipeline/demux_component/es_ring.h"
#include "pipeline/demux_component/kvodemux.h"
#include "pipeline/demux_component/omx_pvl_demux_component.h"
#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_events.h"
#include "pipeline/omx/omx_core.h"
#include "pipeline/tsif/kvo_tsif.h"
#include "platform/devices/tsif/tsif_device.h"

namespace {

// Stands in for the device's millisecond counter. fake_clock returns it whatever its arguments
// are, so a case moves time only by assigning to it.
uint32_t g_clock = 0;
uint32_t fake_clock(int, uint32_t) { return g_clock; }

// One record serves both kinds of delivery. Sections carry no PTS or flag, so sec_notify stores 0
// for both.
struct Delivery {
  int32_t request;
  std::vector<uint8_t> bytes;
  int64_t pts;
  int32_t flag;
};
std::vector<Delivery> g_pes;
std::vector<Delivery> g_sections;
// The two ways an allocator can fail: g_alloc_fails makes pes_alloc return an error and leave the
// output pointer untouched, while g_alloc_null makes it report success with a null buffer.
bool g_alloc_fails = false;
bool g_alloc_null = false;

int pes_alloc(uint32_t length, uint8_t** out) {
  if (g_alloc_fails) return -1;
  *out = g_alloc_null ? nullptr : static_cast<uint8_t*>(malloc(length));
  return 0;
}
int pes_free(uint8_t* p) {
  free(p);
  return 0;
}
// The callback owns the buffer it is handed, which came from the malloc in pes_alloc. It copies
// the bytes first and then frees it, so the recorded deliveries stay valid.
int pes_notify(int32_t, uint8_t* data, uint32_t length, int64_t pts, int32_t request,
               int32_t flag) {
  g_pes.push_back({request, std::vector<uint8_t>(data, data + length), pts, flag});
  free(data);
  return 0;
}
int sec_notify(int32_t, uint8_t* data, int32_t request) {
  // A section is three header bytes plus the 12-bit length held in the low nibble of byte 1 and in
  // byte 2. For B0 0D that is 3 + 13 = 16 bytes.
  const size_t len = 3 + ((data[1] & 0x0F) << 8 | data[2]);
  g_sections.push_back({request, std::vector<uint8_t>(data, data + len), 0, 0});
  free(data);
  return 0;
}

class Component : public ::testing::Test {
 protected:
  // Each case gets its own component handle and empty delivery lists. No graph is started, so the
  // cases drive the component through set and get, or call the KVODEMUX functions directly.
  void SetUp() override {
    g_pes.clear();
    g_sections.clear();
    g_alloc_fails = g_alloc_null = false;
    testing::internal::CaptureStdout();
    kvo_omx_table_entry e{2, omx_pvl_demux_component_Create};
    ASSERT_EQ(kvo_omx_get_handle(&e, &h_, nullptr, kvo_pvl_callbacks_of(2)), OMX_ErrorNone);
    testing::internal::GetCapturedStdout();
    KVODEMUX_SetClockReader(fake_clock);
  }
  // The clock reader and the descriptor are set through free functions and not through the handle,
  // so they are put back here before the handle goes.
  void TearDown() override {
    KVODEMUX_SetClockReader(nullptr);
    KVODEMUX_SetDescriptor(-1);
    kvo_omx_free_handle(h_);
  }
  // The record is passed untyped: its layout must be the one that belongs to the index, and the
  // compiler cannot check it.
  OMX_ERRORTYPE set(uint32_t index, void* record) {
    return OMX_SetParameter(h_, pvl_index(index), record);
  }
  OMX_ERRORTYPE get(uint32_t index, void* record) {
    return OMX_GetParameter(h_, pvl_index(index), record);
  }
  OMX_COMPONENTTYPE* h_ = nullptr;
};

// The read size is the packet count times 188 bytes, with the count capped at 1024: 512 gives
// 96256, while 2000, 4096 and 0xFFFFFFFF all give 1024 * 188 = 192512. The last one also shows
// that the count is not taken as a negative number.
TEST_F(Component, ReadSizes) {
  struct Row {
    uint32_t index, packets, size;
  } rows[] = {{PVL_INDEX_DEMUX_TSIF_READ_PACKET, 2000, 192512},
              {PVL_INDEX_DEMUX_TSIF_READ_PACKET, 512, 96256},
              {PVL_INDEX_DEMUX_TSIF_READ_PACKET, 1, 188},
              {PVL_INDEX_DEMUX_TSIF_READ_PACKET, 0xFFFFFFFF, 192512},
              {PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, 4096, 192512},
              {PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, 512, 96256}};
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    uint32_t rec[2] = {0, r.packets};
    EXPECT_EQ(set(r.index, rec), OMX_ErrorNone);
    EXPECT_EQ(omx_pvl_demux_read_size(), r.size) << r.packets;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ISDBT_DEMUX_COMP] SET TSIF ReadPacket(2000) MaxPacket(1024) \n"),
            std::string::npos);
}

// The TS interface refuses a transfer whose thread cannot start: the packet
// count request that starts it fails, and the next one starts it.
TEST_F(Component, APacketCountWhoseTransferCannotStartFails) {
  // Has the signature of pthread_create and returns EAGAIN, its error for lacking resources,
  // without starting a thread. It captures nothing, so it converts to the plain function pointer
  // that the creator hook takes.
  static const auto refuse = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  kvo::platform::devices::register_tsif_device();
  const int fd = KVO_TSIF_Open_Default();
  ASSERT_GE(fd, 0);
  KVODEMUX_SetDescriptor(fd);
  uint32_t rec[2] = {0, 1};
  testing::internal::CaptureStdout();
  // The hook returns the creator it replaces. That one must be back before the second request,
  // which needs a real thread to succeed.
  const kvo_thread_creator before = kvo_thread_set_creator(refuse);
  EXPECT_EQ(set(PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, rec), OMX_ErrorInsufficientResources);
  kvo_thread_set_creator(before);
  EXPECT_EQ(set(PVL_INDEX_DEMUX_TSIF_PACKET_COUNT, rec), OMX_ErrorNone);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[kvo_thread] sim-tsif cannot start"), std::string::npos) << out;
  // The demux lets go of the descriptor before it is closed, so it never holds a number that no
  // longer names the open device.
  KVODEMUX_SetDescriptor(-1);
  KVO_TSIF_Close(fd);
}

TEST_F(Component, ReferenceClockIn90kHz) {
  // No device is opened for this descriptor; the time comes from fake_clock, which ignores it.
  KVODEMUX_SetDescriptor(5);
  KVODEMUX_SetPcrPid(0, 0x1FF);
  g_clock = 1200;
  // Both words start at 7, so the zero expected in the high word proves that the request wrote it.
  uint32_t hi = 7, lo = 7;
  pvl_stc_request r{0, 0, &hi, &lo};
  ASSERT_EQ(get(PVL_INDEX_DEMUX_STC, &r), OMX_ErrorNone);
  EXPECT_EQ(hi, 0u);
  // The reference runs 200 ms behind the clock, in 90 kHz ticks: (1200 - 200) * 90 = 90000.
  EXPECT_EQ(lo, 90000u);
  KVODEMUX_ResetStreams();  // another service: its clock starts a new time line
  g_clock = 100000000;      // past 32 bits of 90 kHz
  ASSERT_EQ(get(PVL_INDEX_DEMUX_STC, &r), OMX_ErrorNone);
  // The result is 8999982000 ticks, more than 32 bits hold: the high word must be 2 and the low
  // word 410047408.
  EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, (100000000ull - 200) * 90);
  r.channel = 1;  // no PCR PID on channel 1
  ASSERT_EQ(get(PVL_INDEX_DEMUX_STC, &r), OMX_ErrorNone);
  EXPECT_EQ(lo, 0u);
  AvSyncCheckFunc f = nullptr;
  ASSERT_EQ(get(PVL_INDEX_SYNC_CHECK_FUNCTION, &f), OMX_ErrorNone);
  EXPECT_EQ(f, &KVODEMUX_CheckAVDrop);
  uint32_t word = 0;
  ASSERT_EQ(get(PVL_INDEX_DEMUX_PRESENT, &word), OMX_ErrorNone);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(get(PVL_INDEX_DEMUX_STC, nullptr), OMX_ErrorBadParameter);
  // 0xFFFF lies outside the 13-bit PID range, so channel 0 is not left with the PCR PID set above.
  KVODEMUX_SetPcrPid(0, 0xFFFF);
}

TEST_F(Component, PesRequests) {
  // The PES types run from 0 to 5, so 6 is the first one refused, both for a filter and for
  // callbacks. The refused filter must not stay active.
  pvl_pes_filter_request bad{0, 0x130, 6, 6000};
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_FILTER_START, &bad), OMX_ErrorBadParameter);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 0);
  pvl_pes_callbacks cb_bad{0, 6, pes_notify, pes_alloc, pes_free};
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_CALLBACKS, &cb_bad), OMX_ErrorBadParameter);
  uint32_t stop[2] = {0, 4242};
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_FILTER_STOP, stop), OMX_ErrorNone) << "unknown request id";
  pvl_pes_filter_request ok{0, 0x10130, 3, 6000};  // only the low 16 bits of the PID
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_FILTER_START, &ok), OMX_ErrorNone);
  // A PES filter's slot id is its request id plus 200000, so request 6000 is found as 206000.
  MpegDemuxSlot* slot = TSDEMUXApi_GetSlotById(206000);
  ASSERT_NE(slot, nullptr);
  int32_t pid = 0;
  TSDEMUXApi_GetPid(slot, &pid);
  EXPECT_EQ(pid, 0x130);
  stop[1] = 6000;
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_FILTER_STOP, stop), OMX_ErrorNone);
  EXPECT_EQ(TSDEMUXApi_GetSlotById(206000), nullptr);
  // A filter the demultiplexer cannot create is an OpenMAX error.
  testing::internal::CaptureStdout();
  pvl_pes_filter_request impossible{0, 0xFFFF, 0, 7000};
  EXPECT_EQ(set(PVL_INDEX_DEMUX_PES_FILTER_START, &impossible), OMX_ErrorInsufficientResources);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("PES filter 7000 (PID 0xffff) cannot be created"),
      std::string::npos);
  uint32_t none[1] = {0};
  set(PVL_INDEX_DEMUX_STOP_ALL_FILTERS, none);
  EXPECT_EQ(TSDEMUXApi_GetActiveFilterCount(), 0);
}

// A slot as the demultiplexer hands it to the callbacks.
MpegDemuxSlot make_slot(int32_t id, int32_t stream_id, int32_t pts_flags) {
  // Only these three fields are set; the others stay as the type's own default initialisation
  // leaves them.
  MpegDemuxSlot s;
  s.id = id;
  s.pes_stream_id = stream_id;
  s.pts_flags = pts_flags;
  return s;
}

TEST_F(Component, CaptionPtsRuleAndStreamIds) {
  for (uint32_t t = 0; t < 6; ++t) KVODEMUX_SetPESCallbacks(t, pes_notify, pes_alloc, pes_free);
  uint8_t data[4] = {1, 2, 3, 4};
  // Newest main-output unit at 10000 ms.
  KVODEMUX_SetOutputSelection(0);
  // Queued in 90 kHz ticks but not popped: this is the unit that a caption without a PTS of its
  // own takes its time from.
  ASSERT_EQ(KVODEMUX_QueueUnit(0, data, 4, 10000 * 90, 0), 0);
  MpegDemuxSlot sub = make_slot(206000, 0xBD, 0);
  EXPECT_EQ(KVODEMUX_CBSubtitleES(&sub, data, 4, 0, 0, 0, nullptr), 0);
  sub.pts_flags = 2;
  EXPECT_EQ(KVODEMUX_CBSubtitleES(&sub, data, 4, 0, 90 * 5000, 0, nullptr), 0);
  MpegDemuxSlot sup = make_slot(206001, 0xBF, 2);
  EXPECT_EQ(KVODEMUX_CBTeletextES(&sup, data, 4, 0, 90 * 7000, 0, nullptr), 0);
  ASSERT_EQ(g_pes.size(), 3u);
  EXPECT_EQ(g_pes[0].request, 6000);
  // The first caption has PTS flags 0, so it gets the newest unit's time plus 33 ms: 10000 + 33.
  // The other two have flags 2 and keep their own PTS, divided by 90.
  EXPECT_EQ(g_pes[0].pts, 10033);
  EXPECT_EQ(g_pes[0].flag, 0);
  EXPECT_EQ(g_pes[1].pts, 5000);
  EXPECT_EQ(g_pes[2].request, 6001);
  EXPECT_EQ(g_pes[2].pts, 7000);
  // The last callback argument tells the two kinds apart: 0 for a subtitle, 1 for a superimpose.
  EXPECT_EQ(g_pes[2].flag, 1);
  EXPECT_EQ(g_pes[2].bytes, std::vector<uint8_t>(data, data + 4));
  // Wrong stream ids deliver nothing.
  testing::internal::CaptureStdout();
  // The stream ids are swapped between the two callbacks. Each returns 0, as for a delivery, so
  // only the log line and the unchanged count show that the data was left out.
  MpegDemuxSlot wrong = make_slot(206000, 0xBF, 2);
  EXPECT_EQ(KVODEMUX_CBSubtitleES(&wrong, data, 4, 0, 0, 0, nullptr), 0);
  wrong.pes_stream_id = 0xBD;
  EXPECT_EQ(KVODEMUX_CBTeletextES(&wrong, data, 4, 0, 0, 0, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[KVODEMUX_CBSubtitleES] No subtitle\n"), std::string::npos);
  EXPECT_NE(out.find("[KVODEMUX_CBTeletextES] No superimpose\n"), std::string::npos);
  EXPECT_EQ(g_pes.size(), 3u);
  KVODEMUX_FlushQueue(-1, -1);
}

TEST_F(Component, ParentalDrop) {
  for (uint32_t t = 0; t < 6; ++t) KVODEMUX_SetPESCallbacks(t, pes_notify, pes_alloc, pes_free);
  uint8_t data[2] = {9, 9};
  struct Row {
    uint32_t feature;
    int lock;
    int dropped;  // of the three kinds below
  } rows[] = {{0x10000000, 1, 3},
              {0x10000000, 0, 0},
              {0x00000000, 1, 0},
              {0xE0000008, 1, 0},
              {0xD0000008, 1, 3}};
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    KVODEMUX_SetFeatureWord(r.feature);
    KVODEMUX_SetParentLock(r.lock);
    g_pes.clear();
    MpegDemuxSlot p0 = make_slot(200100, 0xE0, 2), sub = make_slot(206000, 0xBD, 2),
                  sup = make_slot(206001, 0xBF, 2), p1 = make_slot(200101, 0xE0, 2);
    // A callback returns 1 for a PES it drops and 0 for one it delivers, so the sum counts the
    // drops among the three kinds.
    int results = 0;
    results += KVODEMUX_CBPES0(&p0, data, 2, 0, 0, 0, nullptr);
    results += KVODEMUX_CBSubtitleES(&sub, data, 2, 0, 0, 0, nullptr);
    results += KVODEMUX_CBTeletextES(&sup, data, 2, 0, 0, 0, nullptr);
    EXPECT_EQ(KVODEMUX_CBPES1(&p1, data, 2, 0, 0, 0, nullptr), 0) << "type 1 is never dropped";
    EXPECT_EQ(results, r.dropped) << std::hex << r.feature << " lock " << r.lock;
    // With three drops only the type 1 PES arrives, 4 - 3 = 1; with none, all four do.
    EXPECT_EQ(g_pes.size(), static_cast<size_t>(4 - r.dropped));
  }
  // Lock and feature word are set outside the handle, so they are cleared here to keep later cases
  // from dropping their captions.
  KVODEMUX_SetParentLock(0);
  KVODEMUX_SetFeatureWord(0);
  testing::internal::GetCapturedStdout();
}

TEST_F(Component, AllocationFailuresDropWithALogLine) {
  KVODEMUX_SetPESCallbacks(3, pes_notify, pes_alloc, pes_free);
  KVODEMUX_SetSectionCallbacks(sec_notify, pes_alloc);
  uint8_t pat[16] = {0x00, 0xB0, 0x0D, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0, 0, 0, 0, 0};
  MpegDemuxSlot s = make_slot(101000, 0, 0);
  MpegDemuxSlot sub = make_slot(206000, 0xBD, 2);
  // Mode 0 makes the allocator return an error, mode 1 makes it succeed with a null pointer. Both
  // must end in result 1, a log line and no delivery.
  for (int mode = 0; mode < 2; ++mode) {
    g_alloc_fails = mode == 0;
    g_alloc_null = mode == 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KVODEMUX_CBSection(&s, pat, 16, 0, 0, 1, nullptr), 1);
    EXPECT_EQ(KVODEMUX_CBSubtitleES(&sub, pat, 4, 0, 0, 0, nullptr), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no buffer for a section of 16 bytes: dropped"), std::string::npos);
    EXPECT_NE(out.find("no buffer for a PES of 4 bytes"), std::string::npos);
  }
  EXPECT_TRUE(g_sections.empty());
  EXPECT_TRUE(g_pes.empty());
  g_alloc_fails = g_alloc_null = false;
  // The same section goes through once the allocator works again, so the earlier failures do not
  // block later data.
  EXPECT_EQ(KVODEMUX_CBSection(&s, pat, 16, 0, 0, 1, nullptr), 0);
  ASSERT_EQ(g_sections.size(), 1u);
  // Section slot ids are the request id plus 100000: 101000 is delivered as request 1000.
  EXPECT_EQ(g_sections[0].request, 1000);
}

TEST_F(Component, ReadPositionRefusesOffsetsOutsideTheRing) {
  uint8_t b[11];
  // An offset 5 bytes beyond the main audio ring's size. The same header is ignored with result 0
  // before a unit was sent and refused with 1 afterwards.
  qmrl_write_header(b, kKvodemuxMainAudioRing + 5, 0);
  EXPECT_EQ(KVODEMUX_UpdateReadPosition(0, b), 0) << "no unit sent yet: ignored";
  uint8_t data[4] = {};
  uint32_t size = 0;
  uint8_t* ring = KVODEMUX_Ring(2, &size);
  // Queue 2 is the main audio stream, the one that port 0 reports its read position for.
  ASSERT_EQ(KVODEMUX_QueueUnit(2, ring, 4, 90 * 100, 0), 0);
  KVODEMUX_PopUnit(2);  // sent: last PTS 100
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVODEMUX_UpdateReadPosition(0, b), 1);
  testing::internal::GetCapturedStdout();
  qmrl_write_header(b, 16, 0);
  EXPECT_EQ(KVODEMUX_UpdateReadPosition(0, b), 0);
  EXPECT_EQ(KVODEMUX_UpdateReadPosition(4, b), 1) << "port above 3";
  // The header begins with a four-byte tag. Overwriting it leaves the offset of 16 that was just
  // accepted, so the tag alone causes the refusal.
  memcpy(b, "XXXX", 4);
  EXPECT_EQ(KVODEMUX_UpdateReadPosition(0, b), 1) << "no tag";
  (void)data;
}

}  // namespace
