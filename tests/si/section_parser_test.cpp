// Section parser: table records, descriptor limits and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "captions/bits/bitparser.h"
#include "si/si_tables.h"
#include "tests/si/section_builder.h"

using namespace kvo::si::test;

namespace {

// Builds SI sections byte by byte, decodes them through one bit reader and checks the resulting
// table record field by field. The fixture owns the reader and the latest table: decode() frees
// the previous table before it fills the next one, so a pointer into a table is good only until
// the next decode(), and TearDown frees the last. Most descriptor cases travel in the network loop
// of a NIT section (0x40), whatever table they usually belong to. The rest covers loop lengths
// that lie, truncated buffers and refused tables.
class SiParser : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test decodes with a null reader.
  // TearDown still runs.
  void SetUp() override { ASSERT_EQ(bitparser_create(&bp), 0); }
  void TearDown() override {
    ISDBT_PARSER_FreeTable(&t);
    bitparser_destroy(bp);
  }
  // Returns the parser's own result. The table has to be freed first because the parser hands out
  // a new one through t; on the first call t is still null, which FreeTable has to accept.
  int decode(const Bytes& s) {
    ISDBT_PARSER_FreeTable(&t);
    return ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t);
  }
  bitparser* bp = nullptr;
  // Null until the first decode(), and null again after a table that is refused outright. A false
  // result does not by itself mean null, as CdtLogoRules shows.
  ISDBT_SI_TABLE* t = nullptr;
};

// Walks n links from d, so nth(d, 0) is d itself. A list that is too short gives null, because d
// is tested before each step.
const ISDBT_SI_DESCRIPTOR* nth(const ISDBT_SI_DESCRIPTOR* d, int n) {
  while (d && n-- > 0) d = d->next;
  return d;
}

// The entry count is worked out from the length alone. Five bytes of extension, version and
// section numbers plus four of CRC make 9, so a section_length of 13 leaves 4 bytes, one entry.
// The PID is the low 13 bits of its word: 0xE1F0 & 0x1FFF = 0x01F0.
TEST_F(SiParser, PatEntryCountFollowsSectionLength) {
  // section_length 13: one entry; 9: none.
  Bytes one = long_section(0x00, 0x7ED0, 1, 0, 0, cat({u16(0x4800), u16(0xE1F0)}));
  ASSERT_TRUE(decode(one));
  ASSERT_EQ(t->u.pat.count, 1);
  EXPECT_EQ(t->table_id_extension, 0x7ED0);
  EXPECT_EQ(t->version_number, 1);
  EXPECT_EQ(t->u.pat.entries[0].program_number, 0x4800);
  EXPECT_EQ(t->u.pat.entries[0].pid, 0x01F0);
  Bytes none = long_section(0x00, 1, 0, 0, 0, {});
  ASSERT_TRUE(decode(none));
  EXPECT_EQ(t->u.pat.count, 0);
}

// All five streams carry the same one-byte tag descriptor, so a difference in descriptor_count
// comes from the stream type alone: type 0x05 keeps none, yet it still counts in es_count. The two
// 0x0F streams make audio_count 2, and 0x1B sets video_present.
TEST_F(SiParser, PmtCountsAudioVideoAndOddPositions) {
  Bytes tag = desc(0x52, {0x10});
  Bytes streams =
      cat({pmt_stream(0x1B, 0x100, tag), pmt_stream(0x0F, 0x110, tag), pmt_stream(0x0F, 0x111, tag),
           pmt_stream(0x06, 0x130, tag), pmt_stream(0x05, 0x140, tag)});
  Bytes s = long_section(0x02, 0x4800, 3, 0, 0, cat({u16(0xE1FF), loop12({}), streams}));
  ASSERT_TRUE(decode(s));
  const auto& pmt = t->u.pmt;
  // The three reserved top bits are masked off: 0xE1FF & 0x1FFF = 0x1FF.
  EXPECT_EQ(pmt.PCR_PID, 0x1FF);
  EXPECT_EQ(pmt.es_count, 5);
  EXPECT_EQ(pmt.audio_count, 2);
  EXPECT_EQ(pmt.video_present, 1);
  const int odd[] = {1, 1, 0, 0, 1};
  const int ndesc[] = {1, 1, 1, 1, 0};
  int i = 0;
  for (const ISDBT_SI_PMT_ES* es = pmt.streams; es; es = es->next, ++i) {
    // Has to be fatal: a list longer than five nodes would index past the end of odd and ndesc.
    ASSERT_LT(i, 5);
    EXPECT_EQ(es->odd_position, odd[i]) << i;
    EXPECT_EQ(es->descriptor_count, ndesc[i]) << i;
  }
  // Catches a list that is shorter than es_count claims, which the checks inside the loop would
  // pass over.
  EXPECT_EQ(i, 5);
}

TEST_F(SiParser, PmtKeepsTheDescriptorsOfLatmAudio) {
  // Stream type 0x11 (LATM audio, the Brazilian broadcasts' audio) keeps its
  // ES_info descriptors: its language descriptor names the track. It is not
  // counted among the audio types; 0x05 still keeps none.
  Bytes lang = desc(0x0A, {'p', 'o', 'r', 0x00});
  Bytes streams = cat({pmt_stream(0x11, 0x110, lang), pmt_stream(0x05, 0x140, lang)});
  Bytes s = long_section(0x02, 0x4800, 3, 0, 0, cat({u16(0xE1FF), loop12({}), streams}));
  ASSERT_TRUE(decode(s));
  const ISDBT_SI_PMT_ES* es = t->u.pmt.streams;
  ASSERT_NE(es, nullptr);
  // The type itself is stored unchanged; what differs by type is whether the ES_info descriptors
  // are kept and whether the stream is counted as audio.
  EXPECT_EQ(es->stream_type, 0x11u);
  EXPECT_EQ(es->descriptor_count, 1);
  EXPECT_EQ(t->u.pmt.audio_count, 0);
  ASSERT_NE(es->next, nullptr);
  EXPECT_EQ(es->next->descriptor_count, 0);
}

TEST_F(SiParser, TextFieldsAreCutAtTheirLimitsAndTerminated) {
  struct Case {
    const char* name;
    Bytes descriptor;
    size_t expected_len;
  };
  Bytes long_name(200, 'E');
  // Each text is longer than its field, except the component text: its 6 fixed bytes and 249
  // characters make 255, the most an 8-bit descriptor length can state, so it is stored whole. The
  // short event states a name of 200 bytes and keeps 96. The ts name carries its length in the
  // upper six bits, hence 30 << 2, and keeps 20.
  const Case cases[] = {
      // LS1 first: one-byte alphanumeric characters, so the cut falls at 11.
      {"network name keeps 11 of 20", desc(0x40, cat({{0x0E}, Bytes(19, 'N')})), 11},
      {"short event name keeps 96", desc(0x4D, cat({{'j', 'p', 'n', 200}, long_name, {0}})), 96},
      {"component text keeps 254 of 249",
       desc(0x50, cat({{0x01, 0xB3, 0x00, 'j', 'p', 'n'}, Bytes(249, 'C')})), 249},
      {"ts name keeps 20", desc(0xCD, cat({{0x01, static_cast<uint8_t>(30 << 2)}, Bytes(30, 'T')})),
       20},
      {"audio component text keeps 33",
       desc(0xC4, cat({{0x02, 0x03, 0x10, 0x0F, 0xFF, 0x40, 'j', 'p', 'n'}, Bytes(60, 'A')})), 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first loop holds the descriptor under test and the second, the transport stream loop, is
    // empty. The NIT is only a carrier here: short event and component descriptors are decoded in
    // it just the same.
    Bytes s = long_section(0x40, 1, 0, 0, 0, cat({loop12(c.descriptor), loop12({})}));
    ASSERT_TRUE(decode(s));
    const ISDBT_SI_DESCRIPTOR* d = t->u.nit.network_descriptors;
    ASSERT_NE(d, nullptr);
    const char* text = nullptr;
    // The union member must match the tag. A tag outside these five leaves text null, and the
    // assertion below stops the test before strlen reads it.
    switch (d->tag) {
      case 0x40: text = d->u.network_name.name; break;
      case 0x4D: text = d->u.short_event.buffer; break;
      case 0x50: text = d->u.component.text; break;
      case 0xCD: text = d->u.ts_information.ts_name; break;
      case 0xC4: text = d->u.audio_component.text; break;
    }
    ASSERT_NE(text, nullptr);
    // strlen also proves the terminator: without a zero byte right after the kept characters the
    // length would come out different.
    EXPECT_EQ(std::strlen(text), c.expected_len);
  }
}

TEST_F(SiParser, NetworkNameIsCutOnACharacterBoundary) {
  // "ケーブイオー" in two-byte characters (Kanji set, 12 bytes) and names
  // around the 11-byte limit.
  const Bytes kvo = {0x25, 0x31, 0x21, 0x3C, 0x25, 0x56, 0x25, 0x24, 0x25, 0x2A, 0x21, 0x3C};
  struct Case {
    const char* name;
    Bytes text;
    size_t kept;
  };
  // The limit is 11 bytes, and how much is kept depends on the character set in force at the cut.
  // Two-byte characters fill 10 bytes, since byte 11 would be half of the sixth. After LS1, 'A'
  // and LS0 take 3 bytes, four pairs reach 11 exactly and the fifth pair is dropped. An escape
  // sequence counts as a unit too: 8 bytes plus a 4-byte designation would be 12, so the whole
  // designation goes and 8 remain.
  const Case cases[] = {
      {"12 bytes of two-byte characters: the sixth is left out whole", kvo, 10},
      {"10 bytes of two-byte characters: all kept", Bytes(kvo.begin(), kvo.begin() + 10), 10},
      {"11 bytes ending on a one-byte character after LS1",
       cat({Bytes(kvo.begin(), kvo.begin() + 8), {0x0E, 'T', 'V'}}), 11},
      {"one-byte characters (LS1): cut at 11", cat({{0x0E}, Bytes(15, 'K')}), 11},
      {"a one-byte character shifts the pairs: LS1 A LS0, then four pairs kept",
       cat({{0x0E, 'A', 0x0F}, Bytes(kvo.begin(), kvo.begin() + 10)}), 11},
      {"a designation to the alphanumeric set is kept with what follows",
       cat({{0x1B, 0x28, 0x4A}, Bytes(12, 'x')}), 11},
      {"a two-byte designation cut by the limit is left out",
       cat({Bytes(kvo.begin(), kvo.begin() + 8), {0x1B, 0x24, 0x29, 0x42}}), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes s = long_section(0x40, 1, 0, 0, 0, cat({loop12(desc(0x40, c.text)), loop12({})}));
    ASSERT_TRUE(decode(s));
    const ISDBT_SI_DESCRIPTOR* d = t->u.nit.network_descriptors;
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->tag, 0x40);
    // The stored length and the terminator have to agree, and the bytes kept must be an unchanged
    // prefix of the input: cutting neither converts the text nor adds a closing escape.
    EXPECT_EQ(d->u.network_name.length, c.kept);
    EXPECT_EQ(std::strlen(d->u.network_name.name), c.kept);
    EXPECT_EQ(0, std::memcmp(d->u.network_name.name, c.text.data(), c.kept));
  }
}

// The name is limited by the end of its own descriptor, so 50 becomes 10 and nothing is left for a
// text length. The next descriptor is found from the descriptor length (3 + 1 + 10 = 14), not from
// the false name length; otherwise the 0x52 tag would be skipped.
TEST_F(SiParser, OverlongNameIsCutAndTheLoopGoesOn) {
  // Short event: name claims 50 bytes but only 10 remain; then a component tag.
  Bytes se = desc(0x4D, cat({{'j', 'p', 'n', 50}, Bytes(10, 'x')}));
  Bytes sid = desc(0x52, {0x30});
  Bytes s = long_section(0x40, 1, 0, 0, 0, cat({loop12(cat({se, sid})), loop12({})}));
  ASSERT_TRUE(decode(s));
  ASSERT_EQ(t->u.nit.network_descriptor_count, 2);
  const ISDBT_SI_DESCRIPTOR* d = t->u.nit.network_descriptors;
  EXPECT_EQ(d->u.short_event.event_name_length, 10);
  EXPECT_EQ(d->u.short_event.text_length, 0);
  EXPECT_EQ(nth(d, 1)->u.stream_identifier.component_tag, 0x30);
}

TEST_F(SiParser, DescriptorRunningPastItsLoopEmptiesTheLoopAndResynchronises) {
  // Network loop of 5 bytes: a good tag, then a descriptor claiming 9 bytes.
  Bytes loop = cat({desc(0x52, {0x30}), {0x40, 0x09, 'A', 'B'}});
  // Three bytes for the good tag and four for a descriptor that states a body of 9 but has only 2
  // bytes left in the loop.
  ASSERT_EQ(loop.size(), 7u);
  Bytes ts = cat({u16(0x7ED0), u16(0x7ED1), loop12(desc(0xFB, u16(0x4980)))});
  Bytes s = long_section(0x40, 1, 0, 0, 0, cat({loop12(loop), loop12(ts)}));
  ASSERT_TRUE(decode(s));
  // One bad descriptor discards the entire loop, including the good 0x52 read before it. Callers
  // therefore see either a complete list or none.
  EXPECT_EQ(t->u.nit.network_descriptors, nullptr);
  EXPECT_EQ(t->u.nit.network_descriptor_count, 0);
  // Reading resumes where the loop length says the loop ends, not where the bad descriptor claims
  // to end, so the transport stream after it is still decoded with its own descriptors.
  ASSERT_EQ(t->u.nit.ts_count, 1);
  EXPECT_EQ(t->u.nit.streams->transport_stream_id, 0x7ED0);
  EXPECT_EQ(t->u.nit.streams->original_network_id, 0x7ED1);
  ASSERT_NE(t->u.nit.streams->descriptors, nullptr);
  EXPECT_EQ(t->u.nit.streams->descriptors->u.partial_reception.service_ids[0], 0x4980);
}

// A loop length is a 12-bit field and can claim up to 4095 bytes whatever the section holds. Such
// a claim must not make the whole table fail: each of the three sections still decodes.
TEST_F(SiParser, LoopLengthsPastTheSectionAreCutAtItsEnd) {
  struct Case {
    const char* name;
    Bytes section;
  };
  // A PMT whose program_info_length claims 0xFFF bytes; an SDT service whose
  // descriptor loop claims 0xFFF; an EIT event whose loop claims more than left.
  Bytes pmt = long_section(0x02, 1, 0, 0, 0, cat({u16(0xE100), {0xFF, 0xFF}, desc(0x52, {1})}));
  Bytes sdt =
      long_section(0x42, 1, 0, 0, 0,
                   cat({u16(2), {0xFF}, u16(0x4800), {0xFC, 0xFF, 0xFF}, desc(0x48, {1, 0, 0})}));
  Bytes eit = long_section(0x4E, 0x4800, 0, 0, 1,
                           cat({u16(1),
                                u16(2),
                                {0, 0x4E},
                                u16(0x0EDD),
                                u16(58944),
                                {0x19, 0, 0},
                                {0, 0x30, 0},
                                {0x0F, 0xFF},
                                desc(0x54, {0x01, 0xFF})}));
  const Case cases[] = {{"pmt", pmt}, {"sdt", sdt}, {"eit", eit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(decode(c.section));
    // The plain form (length from the header) and a truncated buffer too.
    ISDBT_SI_TABLE* t2 = nullptr;
    // This form gets no buffer size and relies on section_length, so it may only be given a
    // complete section. The truncated copies below go through the Ex form, which is told how many
    // bytes exist.
    ISDBT_PARSER_DecodeSection(bp, c.section.data(), &t2);
    ISDBT_PARSER_FreeTable(&t2);
    // Cuts at every size from 3, the bytes up to and including section_length, to one short of the
    // full section. Results are not checked, because some cuts may still yield a table; the calls
    // have to return and leave t2 in a state FreeTable accepts.
    for (size_t cut = 3; cut < c.section.size(); ++cut) {
      Bytes part(c.section.begin(), c.section.begin() + static_cast<long>(cut));
      ISDBT_PARSER_DecodeSectionEx(bp, part.data(), part.size(), &t2);
      ISDBT_PARSER_FreeTable(&t2);
    }
  }
  // Decoded again so that the checks below do not depend on which case the loop ran last.
  decode(eit);
  ASSERT_NE(t->u.eit.events, nullptr);
  EXPECT_EQ(t->u.eit.events->event_id, 0x0EDD);
  // The event's loop claims 0xFFF bytes where only the 4 bytes of one descriptor are left. The
  // event and its id survive, but that descriptor is not kept, although it is complete.
  EXPECT_EQ(t->u.eit.events->descriptors, nullptr) << "kept without descriptors";
}

// The date is a plain 16-bit number, while the time is BCD: the byte 0x12 means 12 hours, not 18.
// The TOT adds a descriptor loop after the same five bytes, and an empty loop gives a count of 0
// and a null list.
TEST_F(SiParser, TimeTablesAndEmptyTotLoop) {
  Bytes tdt = short_section(0x70, {0xE6, 0x40, 0x12, 0x34, 0x56}, false);
  ASSERT_TRUE(decode(tdt));
  EXPECT_EQ(t->u.time.mjd, 0xE640);
  EXPECT_EQ(t->u.time.hour, 12);
  EXPECT_EQ(t->u.time.minute, 34);
  EXPECT_EQ(t->u.time.second, 56);
  Bytes tot = short_section(0x73, cat({{0xE6, 0x40, 0x23, 0x59, 0x00}, loop12({})}), true);
  ASSERT_TRUE(decode(tot));
  EXPECT_EQ(t->u.time.hour, 23);
  EXPECT_EQ(t->u.time.descriptor_count, 0);
  EXPECT_EQ(t->u.time.descriptors, nullptr);
  // A short table with the syntax bit set is fine; a long table without it is refused.
  Bytes pat = long_section(0x00, 1, 0, 0, 0, {});
  // Clears the section syntax bit, the top bit of the byte after table_id. The length bits in the
  // same byte stay as they were, so the refusal comes from that bit alone.
  pat[1] &= 0x7F;
  EXPECT_FALSE(decode(pat));
  EXPECT_EQ(t, nullptr);
}

TEST_F(SiParser, CdtLogoRules) {
  // Builds a CDT whose stated data_size and real number of data bytes are separate arguments, so
  // that the two can disagree. The logo id is the low 9 bits of 0xFE01, which gives 1, and the
  // version the low 12 bits of 0xF002, which gives 2.
  auto cdt = [](uint8_t sn, uint16_t data_size, size_t data_bytes) {
    Bytes logo = cat({{0x05, 0xFE, 0x01}, {0xF0, 0x02}, u16(data_size), Bytes(data_bytes, 0xAB)});
    return long_section(0xC8, 0x4800, 1, sn, 6, cat({u16(0x7ED0), {0x01}, loop12({}), logo}));
  };
  ASSERT_TRUE(decode(cdt(5, 8, 8)));
  EXPECT_EQ(t->u.cdt.logo_type, 5);
  EXPECT_EQ(t->u.cdt.logo_id, 1);
  EXPECT_EQ(t->u.cdt.logo_version, 2);
  EXPECT_EQ(t->u.cdt.data_size, 8);
  ASSERT_NE(t->u.cdt.data, nullptr);
  EXPECT_EQ(t->u.cdt.data[7], 0xAB);
  // Section 5 was accepted above with the same last_section_number of 6, so the limit is on the
  // section number itself and not on its relation to the last one.
  EXPECT_FALSE(decode(cdt(6, 8, 8))) << "section number 6 is refused";
  EXPECT_FALSE(decode(cdt(0, 200, 8))) << "data_size larger than the section";
  // Unlike the refusals elsewhere, this one returns false and still hands out a table, with the
  // logo fields zeroed. A caller has to free the table even after a false result.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->u.cdt.data_size, 0);
  EXPECT_EQ(t->u.cdt.logo_id, 0);
  EXPECT_EQ(t->u.cdt.data, nullptr);
}

TEST_F(SiParser, SdtRunningStatusAndServiceNames) {
  Bytes sd = desc(0x48, cat({{0x01, 3}, {'P', 'R', 'V'}, {4}, {'N', 'A', 'M', 'E'}}));
  Bytes service = cat({u16(0x4800), {0xFF, static_cast<uint8_t>(0x60 | 0x00)}, {0x00}});
  // running_status 3 in the top bits of the loop-length word.
  Bytes loop_word = loop12(sd);
  // Only the upper bits are replaced. The low four bits are the top of the 12-bit loop length and
  // have to survive, or the descriptor loop would be read with the wrong size.
  loop_word[0] = static_cast<uint8_t>((3 << 5) | (loop_word[0] & 0x0F));
  Bytes s = long_section(0x42, 0x7ED0, 3, 0, 0,
                         cat({u16(0x7ED0), {0xFF}, u16(0x4800), {0xFF}, loop_word}));
  (void)service;
  ASSERT_TRUE(decode(s));
  ASSERT_NE(t->u.sdt.services, nullptr);
  const auto* sv = t->u.sdt.services;
  EXPECT_EQ(sv->running_status, 1u);
  EXPECT_EQ(sv->EIT_schedule_flag, 1);
  EXPECT_EQ(sv->EIT_present_following_flag, 1);
  ASSERT_NE(sv->descriptors, nullptr);
  const auto& d = sv->descriptors->u.service;
  EXPECT_EQ(d.service_type, 1u);
  // Both names share one buffer, each with its own terminator: the provider starts at 0 and the
  // service name at service_name_offset. Reading text as one string gives only the provider.
  EXPECT_STREQ(d.text, "PRV");
  EXPECT_STREQ(d.text + d.service_name_offset, "NAME");
}

TEST_F(SiParser, DescriptorTableOfKeptFields) {
  struct Case {
    const char* name;
    Bytes descriptor;
    bool kept;
    // The lambdas capture nothing and so convert to plain function pointers. Null is allowed only
    // where kept is false, since the loop calls check without testing it.
    void (*check)(const ISDBT_SI_DESCRIPTOR&);
  };
  // Lists that are too long are handled differently by type. Partial reception gets 20 bytes, ten
  // 2-byte ids, and keeps the first 8. Subtitling gets 168 bytes, 21 entries of 8, and with more
  // than 20 keeps none at all rather than the first 20.
  const Case cases[] = {
      {"iso639 lower-cased", desc(0x0A, {'J', 'P', 'N', 0x00, 'E', 'n', 'G', 0x03}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // Eight bytes make two entries of four: a three-letter code and an audio type. Codes are
         // folded to lower case here, while the parental rating below folds its country to upper
         // case, so compare each in its own case.
         ASSERT_EQ(d.u.iso639.count, 2);
         EXPECT_STREQ(d.u.iso639.entries[0].code, "jpn");
         EXPECT_STREQ(d.u.iso639.entries[1].code, "eng");
         EXPECT_EQ(d.u.iso639.entries[1].audio_type, 3);
       }},
      {"parental rating upper-cased", desc(0x55, {'b', 'r', 'a', 0x25}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         ASSERT_EQ(d.u.parental_rating.count, 1);
         EXPECT_STREQ(d.u.parental_rating.entries[0].country_code, "BRA");
         EXPECT_EQ(d.u.parental_rating.entries[0].rating, 0x25);
       }},
      {"terrestrial delivery", desc(0xFA, cat({{0xAC, 0x65}, u16(3312), u16(3354), u16(100)})),
       true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         const auto& t = d.u.terrestrial;
         // 0xAC65 packs three fields: the upper 12 bits are area 0xAC6, and the low nibble 0101
         // splits into guard interval 01 and mode 01.
         EXPECT_EQ(t.area_code, 0xAC6);
         EXPECT_EQ(t.guard_interval, 1);
         EXPECT_EQ(t.transmission_mode, 1);
         ASSERT_EQ(t.count, 3);
         // Frequencies are turned into channel indexes: 3312 is index 0 and 3354, which is 42
         // higher, is index 1. A frequency that has no index still takes up its entry, marked
         // 0xFF.
         EXPECT_EQ(t.channel_index[0], 0);
         EXPECT_EQ(t.channel_index[1], 1);
         EXPECT_EQ(t.channel_index[2], 0xFF) << "below the plan";
       }},
      {"partial reception keeps 8", desc(0xFB, Bytes(20, 0x11)), true,
       [](const ISDBT_SI_DESCRIPTOR& d) { EXPECT_EQ(d.u.partial_reception.count, 8); }},
      {"subtitling over 20 keeps none", desc(0x59, Bytes(168, 0)), true,
       [](const ISDBT_SI_DESCRIPTOR& d) { EXPECT_EQ(d.u.subtitling.count, 0); }},
      {"empty teletext yields one zeroed entry", desc(0x56, {}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) { EXPECT_EQ(d.u.teletext.count, 1); }},
      {"raw AC-3 copied whole", desc(0x6A, {0x80, 0x01}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // The raw copy includes the tag and length bytes, so 2 bytes of body give a length of 4
         // and the body starts at bytes[2].
         ASSERT_EQ(d.u.raw.length, 4);
         EXPECT_EQ(d.u.raw.bytes[0], 0x6A);
         EXPECT_EQ(d.u.raw.bytes[1], 2);
         EXPECT_EQ(d.u.raw.bytes[3], 0x01);
       }},
      {"logo transmission type 1", desc(0xCF, {0x01, 0xFE, 0x05, 0xF0, 0x01, 0x48, 0x00}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // The id is the low 9 bits of 0xFE05 and the version the low 12 bits of 0xF001; the bits
         // above them are reserved and set to one.
         EXPECT_EQ(d.u.logo_transmission.logo_id, 5);
         EXPECT_EQ(d.u.logo_transmission.logo_version, 1);
         EXPECT_EQ(d.u.logo_transmission.download_data_id, 0x4800);
       }},
      {"emergency information", desc(0xFC, {0x48, 0x00, 0xC0, 0x04, 0xAC, 0x6F, 0x12, 0x3F}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // After the service id, 0xC0 holds the start/end flag and the signal level in its top two
         // bits. The next byte, 4, counts bytes and not areas: two 16-bit words whose upper 12
         // bits are the codes, so 0xAC6F gives 0xAC6.
         ASSERT_EQ(d.u.emergency.service_count, 1);
         const auto* s = d.u.emergency.services;
         EXPECT_EQ(s->service_id, 0x4800);
         EXPECT_EQ(s->start_end_flag, 1);
         EXPECT_EQ(s->signal_level, 1);
         ASSERT_EQ(s->area_count, 2);
         EXPECT_EQ(s->areas->area_code, 0xAC6);
         EXPECT_EQ(s->areas->next->area_code, 0x123);
       }},
      {"data component caption info", desc(0xFD, {0x00, 0x08, 0x3D}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // 0x3D is 0011 11 01: DMF 3 in the top four bits, two reserved bits, then timing 1.
         EXPECT_EQ(d.u.data_component.data_component_id, 8);
         EXPECT_EQ(d.u.data_component.DMF, 3);
         EXPECT_EQ(d.u.data_component.timing, 1);
       }},
      {"extended broadcaster", desc(0xCE, {0x1F, 0x7E, 0x93, 0x10, 0x03}), true,
       [](const ISDBT_SI_DESCRIPTOR& d) {
         // The high nibble of 0x10 is the number of affiliations, here 1, and the id list follows
         // that byte.
         EXPECT_EQ(d.u.ext_broadcaster.terrestrial_broadcaster_id, 0x7E93);
         ASSERT_EQ(d.u.ext_broadcaster.affiliation_count, 1);
         EXPECT_EQ(d.u.ext_broadcaster.affiliation_ids[0], 3);
       }},
      {"video stream of length 0 is dropped", desc(0x02, {}), false, nullptr},
      {"stuffing is dropped", desc(0x42, {1, 2, 3}), false, nullptr},
      {"unknown tag is dropped", desc(0x99, {1, 2, 3}), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known 0x52 descriptor follows each case as a marker. If the case is read with the wrong
    // length, the marker's tag or value 0x77 no longer matches.
    Bytes s = long_section(0x40, 1, 0, 0, 0,
                           cat({loop12(cat({c.descriptor, desc(0x52, {0x77})})), loop12({})}));
    ASSERT_TRUE(decode(s));
    const ISDBT_SI_DESCRIPTOR* d = t->u.nit.network_descriptors;
    ASSERT_NE(d, nullptr);
    if (c.kept) {
      // A failed ASSERT inside a check returns from that lambda only, so the marker after it is
      // still examined.
      c.check(*d);
      d = d->next;
      ASSERT_NE(d, nullptr);
    }
    // For a dropped descriptor d was never advanced, so the marker has to be the head of the list:
    // a dropped descriptor leaves no empty node behind.
    EXPECT_EQ(d->tag, 0x52u) << "the next descriptor is read from the right place";
    EXPECT_EQ(d->u.stream_identifier.component_tag, 0x77);
  }
}

TEST_F(SiParser, ExtendedEventItemsAndUnknownTables) {
  // Two pairs of length-prefixed strings: "abc" with "xy", then an empty description with "z".
  // They come to 10 bytes, which is the items length written into the descriptor below.
  Bytes items = cat({{3}, {'a', 'b', 'c'}, {2}, {'x', 'y'}, {0}, {1}, {'z'}});
  Bytes ee = desc(
      0x4E, cat({{0x12, 'j', 'p', 'n', static_cast<uint8_t>(items.size())}, items, {2, 'h', 'i'}}));
  Bytes s = long_section(0x40, 1, 0, 0, 0, cat({loop12(ee), loop12({})}));
  ASSERT_TRUE(decode(s));
  const auto& e = t->u.nit.network_descriptors->u.extended_event;
  // Both numbers share one byte: 0x12 is descriptor 1 of a last number 2.
  EXPECT_EQ(e.descriptor_number, 1);
  EXPECT_EQ(e.last_descriptor_number, 2);
  ASSERT_EQ(e.item_count, 2);
  EXPECT_STREQ(e.items->description, "abc");
  EXPECT_STREQ(e.items->item, "xy");
  EXPECT_STREQ(e.items->next->item, "z");
  EXPECT_STREQ(e.text, "hi");

  // For a table id the parser does not decode, the result is false and no table is handed out,
  // even though the section itself is well formed.
  EXPECT_FALSE(decode(long_section(0x72, 1, 0, 0, 0, {})));
  EXPECT_EQ(t, nullptr);
  EXPECT_FALSE(decode(long_section(0xC3, 1, 0, 0, 0, {1, 2, 3})));
  EXPECT_EQ(t, nullptr);
  ISDBT_SI_TABLE* none = nullptr;
  // Null data is refused whatever size is stated, and so are two bytes, because section_length
  // ends in the third.
  EXPECT_FALSE(ISDBT_PARSER_DecodeSectionEx(bp, nullptr, 10, &none));
  uint8_t two[2] = {0x00, 0xB0};
  EXPECT_FALSE(ISDBT_PARSER_DecodeSectionEx(bp, two, 2, &none));
}

}  // namespace
