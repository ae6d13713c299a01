// Test support for the SI table handlers: the databases open, the handlers
// installed, and sections fed as the section decoder thread feeds them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/handlers/si_handlers.h"
#include "si/section_collector.h"
#include "si/table_dispatcher.h"
#include "tests/si/db/epg_fixture.h"

namespace handlertest {

struct Section {
  uint16_t pid;
  std::vector<uint8_t> bytes;
};

inline std::vector<Section> sections_of(const std::string& ts_path) {
  std::ifstream in(ts_path, std::ios::binary);
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Section> out;
  kvo::si::SectionCollector c([&](uint16_t pid, std::span<const uint8_t> s) {
    out.push_back({pid, std::vector<uint8_t>(s.begin(), s.end())});
  });
  c.feed(ts);
  return out;
}

class Handlers : public epgtest::EpgDb {
 protected:
  void SetUp() override {
    epgtest::EpgDb::SetUp();
    ISDBT_TSPARSE_Init();
    ISDBT_TSPARSE_ResetTables();
    ISDBT_TSPARSE_ResetDescInfo();
    ISDBT_TSPARSE_ResetSIState();
    ISDBT_SI_STATE* st = ISDBT_TSPARSE_GetSIState();
    st->channel_number = 27;
    st->country_code = 0;
    ISDBT_TSPARSE_SetTextCountry(8);
    ISDBT_TSPARSE_InstallHandlers();
    ASSERT_EQ(bitparser_create(&bp_), 0);
  }
  void TearDown() override {
    bitparser_destroy(bp_);
    ISDBT_TSPARSE_SetHooks(nullptr);
    epgtest::EpgDb::TearDown();
  }
  // Play order: the NIT first, then every section as it comes.
  void play(const std::vector<Section>& sections) {
    for (const Section& s : sections)
      if (s.bytes[0] == 0x40)
        ISDBT_TSPARSE_ProcessTableEx(bp_, s.bytes.data(), s.bytes.size(), s.pid);
    for (const Section& s : sections)
      ISDBT_TSPARSE_ProcessTableEx(bp_, s.bytes.data(), s.bytes.size(), s.pid);
  }
  bitparser* bp_ = nullptr;
};

}  // namespace handlertest
