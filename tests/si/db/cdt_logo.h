// The station logo of a transport stream file as the receiver decodes it:
// the first CDT section, through the SI parser, with the common colour table
// put in. For tests that check a stored or served logo against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/db/logo_palette.h"
#include "si/section_collector.h"
#include "si/si_tables.h"

namespace dbtest {

struct CdtLogo {
  std::vector<uint8_t> png;  // empty when the file has no decodable CDT
  int logo_type = -1;
};

inline CdtLogo first_cdt_logo(const std::string& ts_path) {
  std::ifstream in(ts_path, std::ios::binary);
  std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> cdt;
  kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t> s) {
    if (cdt.empty() && !s.empty() && s[0] == 0xC8) cdt.assign(s.begin(), s.end());
  });
  c.feed(ts);
  CdtLogo logo;
  if (cdt.empty()) {
    ADD_FAILURE() << "no CDT section in " << ts_path;
    return logo;
  }
  bitparser* bp = nullptr;
  if (bitparser_create(&bp) != 0) {
    ADD_FAILURE() << "bitparser_create failed";
    return logo;
  }
  ISDBT_SI_TABLE* t = nullptr;
  if (ISDBT_PARSER_DecodeSectionEx(bp, cdt.data(), cdt.size(), &t) != 0) {
    logo.png = kvo::si::db::logo_with_palette(t->u.cdt.data, t->u.cdt.data_size);
    logo.logo_type = t->u.cdt.logo_type;
    ISDBT_PARSER_FreeTable(&t);
  } else {
    ADD_FAILURE() << "the CDT of " << ts_path << " does not decode";
  }
  bitparser_destroy(bp);
  return logo;
}

}  // namespace dbtest
