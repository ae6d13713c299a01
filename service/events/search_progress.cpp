// Notification 119: scan progress with the services found on the channel.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "service/events/kvo_pvl_event.h"
#include "service/events/senders.h"
#include "si/db/channel_db.h"

namespace {

// Builds one scan-progress notification from the channel database and sends it as a fixed-size
// block. Two atomics that outlive a call steer it: the reader table and the keep-repeats option,
// both settable beforehand. The handler picks matching count and row readers, fills a zeroed
// payload, then serializes it field by field for send_bytes.
static_assert(sizeof(KVOISDBT_ChannelRow) == KVO_CHANNEL_ROW_WORDS * 4, "one channel row");

// The reader table passes rows as plain words; this cast relies on the size equality asserted
// above.
KVOISDBT_ChannelRow* as_rows(uint32_t* words) {
  return reinterpret_cast<KVOISDBT_ChannelRow*>(words);
}

// The channel database's own readers.
const KvoEventChannelReaders kDatabaseReaders = {
    kvo_db_get_channel_totalcount_BySvcType,
    kvo_db_get_channel_totalcount_ByChannel,
    [](uint32_t* rows, int32_t count, int32_t channel) {
      return kvo_db_get_channel_alldata_ByChannel(as_rows(rows), count, channel);
    },
    kvo_db_get_channel2_totalcount_BySvcType,
    kvo_db_get_channel2_totalcount_ByChannel,
    [](uint32_t* rows, int32_t count, int32_t channel) {
      return kvo_db_get_channel2_alldata_ByChannel(as_rows(rows), count, channel);
    },
    kvo_db_get_channel_name_ForChannelandDigitNo,
};

std::atomic<const KvoEventChannelReaders*> g_readers{&kDatabaseReaders};
std::atomic<int32_t> g_not_skip_same_prog{0};

// Shifts fix the order as low byte first on any host: 300 (0x12C) becomes 2C 01 00 00, and -1
// becomes four FF bytes.
void put32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

}  // namespace

// Only the pointer is kept, so the caller's table must stay alive while it is set. Null selects
// the built-in table, which keeps g_readers from ever being null.
extern "C" void KVOPvLEvent_SetChannelReaders(const KvoEventChannelReaders* readers) {
  g_readers.store(readers ? readers : &kDatabaseReaders);
}

extern "C" void KVOPvLEvent_SetNotSkipSameProg(int32_t value) { g_not_skip_same_prog.store(value); }

extern "C" int KVOPvLEvent_SearchingProgress(int32_t progress, int32_t channel) {
  SearchProgressPayload p{};
  p.progress = progress;
  p.channel = channel;
  // Loaded once, so a table swapped during the call cannot mix its readers with the old one's.
  if (const KvoEventChannelReaders* r = g_readers.load()) {
    // Only exactly 1 keeps repeats. Counts and rows must come from the same family, or the count
    // would not match the rows fetched.
    const bool keep = g_not_skip_same_prog.load() == 1;
    auto by_type = keep ? r->totalcount_by_svc_type : r->skip_totalcount_by_svc_type;
    auto by_channel = keep ? r->totalcount_by_channel : r->skip_totalcount_by_channel;
    auto rows_of = keep ? r->alldata_by_channel : r->skip_alldata_by_channel;
    const int full = by_type ? by_type(0) : 0;
    const int one = by_type ? by_type(1) : 0;
    p.fullseg_total = full < 0 ? 0 : full;
    p.oneseg_total = one < 0 ? 0 : one;
    int count = by_channel ? by_channel(channel) : 0;
    if (count < 0) count = 0;
    // Capped before the buffer is sized and the entries indexed, since p.entries has
    // KVO_FOUND_SERVICE_MAX places; p.count reports the capped number.
    if (count > KVO_FOUND_SERVICE_MAX) count = KVO_FOUND_SERVICE_MAX;
    p.count = count;
    if (count > 0 && rows_of) {
      // Zero-filled, so a row the reader leaves untouched yields zero numbers.
      std::vector<uint32_t> rows(static_cast<size_t>(count) * KVO_CHANNEL_ROW_WORDS, 0);
      rows_of(rows.data(), count, channel);
      for (int i = 0; i < count; ++i) {
        const uint32_t* row = rows.data() + static_cast<size_t>(i) * KVO_CHANNEL_ROW_WORDS;
        FoundServiceEntry& e = p.entries[i];
        e.remoconID = static_cast<int32_t>(row[kRowRemote]);
        e.channelNumber = static_cast<int32_t>(row[kRowChannel]);
        e.threedigitNumber = static_cast<int32_t>(row[kRowThreeDigit]);
        e.serviceType = static_cast<int32_t>(row[kRowServiceType]);
        e.serviceID = static_cast<int32_t>(row[kRowServiceId]);
        if (r->channel_name)
          r->channel_name(e.name, sizeof e.name, e.channelNumber, e.threedigitNumber);
        e.name[sizeof e.name - 1] = '\0';  // the reader may fill all 64 bytes
      }
    }
  }
  std::printf("[%s:%d] CH(%d) Progress(%d) Total:F(%d)O(%d) Curr:(%d) \n",
              "KVOPvLEvent_SearchingProgress", 139, channel, progress, p.fullseg_total,
              p.oneseg_total, p.count);
  std::fflush(stdout);

  uint8_t wire[sizeof(SearchProgressPayload)] = {};
  put32(wire + 0, p.progress);
  put32(wire + 4, p.channel);
  put32(wire + 8, p.fullseg_total);
  put32(wire + 12, p.oneseg_total);
  put32(wire + 16, p.count);
  // Unused entries are written too, as zeros, so the length never depends on count. Each takes 84
  // bytes, five words and a 64-byte name: entry 1 starts at 104, its name at 124.
  for (int i = 0; i < KVO_FOUND_SERVICE_MAX; ++i) {
    uint8_t* at = wire + 20 + 84 * i;
    const FoundServiceEntry& e = p.entries[i];
    put32(at + 0, e.remoconID);
    put32(at + 4, e.channelNumber);
    put32(at + 8, e.threedigitNumber);
    put32(at + 12, e.serviceType);
    put32(at + 16, e.serviceID);
    std::memcpy(at + 20, e.name, sizeof e.name);
  }
  kvo::events::send_bytes(119, wire, sizeof wire);
  return 0;
}
