// Fuzz harness of the SI parsers: the input is read as sections back to back
// (each one decoded and dispatched), as one section whose length field may
// lie, as transport-stream packets, and as PES/TS headers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "captions/bits/bitparser.h"
#include "si/section_collector.h"
#include "si/si_tables.h"
#include "si/table_dispatcher.h"
#include "si/ts_headers.h"

namespace {

bitparser* reader() {
  static bitparser* bp = [] {
    bitparser* b = nullptr;
    bitparser_create(&b);
    return b;
  }();
  return bp;
}

int g_play = 0;

void decode(std::span<const uint8_t> s, int request_id) {
  bitparser* bp = reader();
  ISDBT_SI_TABLE* t = nullptr;
  ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t);
  ISDBT_PARSER_FreeTable(&t);
  g_play ^= 1;  // alternate scan and play handling
  ISDBT_TSPARSE_ProcessTableEx(bp, s.data(), s.size(), request_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    ISDBT_TSPARSE_HOOKS h{};
    h.is_play_state = [] { return g_play; };
    ISDBT_TSPARSE_SetHooks(&h);
    return true;
  }();
  (void)once;
  std::span<const uint8_t> in(data, size);
  int id = 0;
  for (auto s : kvo::si::split_sections(in)) decode(s, id++ % 8);
  if (size >= 3) decode(in, 99);  // the whole input as one section, length field as it stands

  kvo::si::SectionCollector c([&](uint16_t pid, std::span<const uint8_t> s) { decode(s, pid); });
  c.feed(in);

  bitparser* bp = reader();
  if (size >= 188) {
    ISDBT_TS_HEADER th{};
    const uint8_t* payload = nullptr;
    ISDBT_PARSER_ParseTSHeader(bp, data, &payload, &th);
  }
  ISDBT_PES_HEADER ph{};
  const uint8_t* payload = nullptr;
  int n = static_cast<int>(size > 4096 ? 4096 : size);
  ISDBT_PARSER_ParsePESHeader(bp, data, n, &payload, &ph);
  ISDBT_PARSER_ParsePESHeaderEx(bp, data, n, &payload, &ph);
  ISDBT_PARSER_ParseSLPESHeader(bp, data, n, &payload, &ph, static_cast<int>(size % 3));
  if (size > 64) ISDBT_TSPARSE_ResetTables();  // keep the registry from saturating
  return 0;
}
