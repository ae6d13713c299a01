// The parser against the reference decodes that come with the test streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <cctype>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "common/kvo_memory.h"
#include "si/section_collector.h"
#include "si/si_helpers.h"
#include "si/si_tables.h"
#include "tests/support/platform_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened yields an empty vector rather than an error, so callers test
// empty() to tell that the data is absent.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A tiny reader of the reference XML: elements with attributes, nested.
struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  // A node owns its children through unique_ptr, so plain Node pointers into the tree stay valid
  // while the root lives, even when this vector grows and reallocates.
  std::vector<std::unique_ptr<Node>> children;
  // A missing attribute gives a reference to one shared static string, so the reference outlives
  // the call. Callers can test it with empty(); handing it to num would make std::stol throw,
  // which fails the test.
  const std::string& at(const std::string& k) const {
    static const std::string empty;
    auto it = attrs.find(k);
    return it == attrs.end() ? empty : it->second;
  }
  std::vector<const Node*> all(const std::string& n) const {
    std::vector<const Node*> out;
    for (const auto& c : children) {
      if (c->name == n) out.push_back(c.get());
      auto sub = c->all(n);
      out.insert(out.end(), sub.begin(), sub.end());
    }
    return out;
  }
  // Looks at direct children only and keeps document order. Several tests walk the result in step
  // with a decoded list, so a same-named element from a deeper level would upset both the counts
  // and the pairing.
  std::vector<const Node*> kids(const std::string& n) const {
    std::vector<const Node*> out;
    for (const auto& c : children)
      if (c->name == n) out.push_back(c.get());
    return out;
  }
};

// Jumps from one '<' to the next, so text between elements is ignored. The returned node is a
// nameless holder whose children are the top-level elements, and stack.back() is the element that
// new nodes are attached to.
std::unique_ptr<Node> parse_xml(const std::string& text) {
  auto root = std::make_unique<Node>();
  std::vector<Node*> stack{root.get()};
  auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string::npos) {
    size_t close = text.find('>', pos);
    if (close == std::string::npos) break;
    std::string tag = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    if (tag[0] == '/') {
      // Closing tags pop without comparing names. The size test keeps the nameless holder on the
      // stack, so stack.back() stays valid even after a surplus closing tag.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    bool self_closing = tag.back() == '/';
    size_t i = 0;
    auto n = std::make_unique<Node>();
    while (i < tag.size() && name_char(tag[i])) n->name += tag[i++];
    for (;;) {
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      std::string key;
      while (i < tag.size() && name_char(tag[i])) key += tag[i++];
      // Anything that does not continue as name="value" ends the attribute list. That includes the
      // slash of a self-closing element, which is no name character and so leaves the key empty.
      if (key.empty() || i + 1 >= tag.size() || tag[i] != '=' || tag[i + 1] != '"') break;
      size_t q = tag.find('"', i + 2);
      if (q == std::string::npos) break;
      // In the tag text x a="12" the '=' is at i = 3, the value starts at 5 and the closing quote
      // is at q = 7, so the length is 7 - 3 - 2 = 2 and the value is 12.
      n->attrs[key] = tag.substr(i + 2, q - i - 2);
      i = q + 1;
    }
    // Taken before the move below empties n. The parent then owns the node, and the stack only
    // borrows it.
    Node* raw = n.get();
    stack.back()->children.push_back(std::move(n));
    if (!self_closing) stack.push_back(raw);
  }
  return root;
}

// Drops thousands commas and lets base 0 choose the radix: 1,024 gives 1024, 0x1FF gives 511, and
// a leading zero means octal, so 010 gives 8.
long num(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c != ',') d += c;
  return std::stol(d, nullptr, 0);
}

// Owns the decoded tables. Tests borrow pointers from here and must not free them.
struct Decoded {
  std::vector<ISDBT_SI_TABLE*> tables;
  ~Decoded() {
    // The loop variable is a reference because the free function takes the address of the pointer,
    // here the vector's own slot.
    for (auto*& t : tables) ISDBT_PARSER_FreeTable(&t);
  }
};

// Every test gets a new fixture, so the set is read and decoded again each time. SetUp leaves the
// decoded tables in got and the reference tree in xml_root; a test picks tables with of(), picks
// elements with ref->kids(), and compares the two. A skip or fatal failure in SetUp keeps the test
// body from running, but TearDown still runs.
class SiJapan062 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = kvo::test::testdata_dir();
    if (dir.empty()) GTEST_SKIP() << "shared test data absent";
    std::string base = dir + "/si/japan-062/test-062.tstables";
    bin = read_bytes(base + ".bin");
    std::ifstream x(base + ".xml");
    std::string xml((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
    if (bin.empty() || xml.empty()) GTEST_SKIP() << "japan-062 files absent";
    xml_root = parse_xml(xml);
    ASSERT_FALSE(xml_root->children.empty());
    ref = xml_root->children.front().get();  // the document element
    bitparser_create(&bp);
    for (auto s : kvo::si::split_sections(bin)) {
      // Reset for each section, so that a refused one cannot hand on the pointer of the table
      // before it.
      ISDBT_SI_TABLE* t = nullptr;
      int ok = ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t);
      if (s[0] == 0x01) {  // the CAT is not a table of this receiver
        EXPECT_FALSE(ok);
        continue;
      }
      EXPECT_TRUE(ok) << "table 0x" << std::hex << int(s[0]);
      // The check above is not fatal, so decoding goes on after a failure. Null is never stored,
      // which lets of() read table_id without a test.
      if (t) got.tables.push_back(t);
    }
  }
  // The tables in got are freed later, when the fixture is destroyed, so freeing a table must not
  // depend on this parser.
  void TearDown() override { bitparser_destroy(bp); }
  // Keeps decode order, which is the order of the sections in the .bin file. The pointers are
  // borrowed from got.
  std::vector<const ISDBT_SI_TABLE*> of(uint32_t tid) const {
    std::vector<const ISDBT_SI_TABLE*> out;
    for (auto* t : got.tables)
      if (t->table_id == tid) out.push_back(t);
    return out;
  }
  bitparser* bp = nullptr;
  Bytes bin;
  std::unique_ptr<Node> xml_root;
  // Points into xml_root and is valid only as long as that tree.
  const Node* ref = nullptr;
  Decoded got;
};

TEST_F(SiJapan062, PatMatchesReference) {
  auto pats = of(0x00);
  auto refs = ref->kids("PAT");
  ASSERT_EQ(pats.size(), 1u);
  ASSERT_EQ(refs.size(), 1u);
  const auto* t = pats[0];
  EXPECT_EQ(t->table_id_extension, num(refs[0]->at("transport_stream_id")));
  EXPECT_EQ(t->version_number, num(refs[0]->at("version")));
  // The reference gives the network PID as an attribute of the PAT, while the decoder keeps it as
  // an ordinary entry with program number 0. A network_PID of 0x10 therefore becomes the wanted
  // pair {0, 16}, and pat.count has to include it.
  std::vector<std::pair<long, long>> want{{0, num(refs[0]->at("network_PID"))}};
  for (const Node* s : refs[0]->kids("service"))
    want.push_back({num(s->at("service_id")), num(s->at("program_map_PID"))});
  std::vector<std::pair<long, long>> have;
  for (int i = 0; i < t->u.pat.count; ++i)
    have.push_back({t->u.pat.entries[i].program_number, t->u.pat.entries[i].pid});
  // Both lists are sorted, so the order of programs does not matter, but a missing, extra or
  // repeated pair still fails.
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
}

TEST_F(SiJapan062, PmtMatchesReference) {
  auto refs = ref->kids("PMT");
  auto pmts = of(0x02);
  ASSERT_EQ(pmts.size(), refs.size());
  ASSERT_EQ(refs.size(), 4u);
  for (const Node* r : refs) {
    long sid = num(r->at("service_id"));
    SCOPED_TRACE(sid);
    const ISDBT_SI_TABLE* t = nullptr;
    // Matched by service id, since the PMTs need not come in the same order in both files.
    for (auto* p : pmts)
      if (p->table_id_extension == sid) t = p;
    ASSERT_NE(t, nullptr);
    // The decode leaves the attribute out when there is no PCR (PID 0x1FFF).
    EXPECT_EQ(t->u.pmt.PCR_PID, r->at("PCR_PID").empty() ? 0x1FFF : num(r->at("PCR_PID")));
    EXPECT_EQ(t->version_number, num(r->at("version")));
    auto comps = r->kids("component");
    ASSERT_EQ(t->u.pmt.es_count, comps.size());
    const ISDBT_SI_PMT_ES* es = t->u.pmt.streams;
    for (const Node* c : comps) {
      // The list and the reference advance together. es_count was compared already, but this also
      // catches a list shorter than its own count before it is dereferenced.
      ASSERT_NE(es, nullptr);
      EXPECT_EQ(es->elementary_PID, num(c->at("elementary_PID")));
      EXPECT_EQ(es->stream_type, static_cast<uint32_t>(num(c->at("stream_type"))));
      auto tags = c->kids("stream_identifier_descriptor");
      // The component tag is compared where the reference lists one and the stream has
      // descriptors. The search ends on null when tag 0x52 is not in the list, which the assertion
      // below reports.
      if (!tags.empty() && es->descriptors) {
        const ISDBT_SI_DESCRIPTOR* d = es->descriptors;
        while (d && d->tag != 0x52) d = d->next;
        ASSERT_NE(d, nullptr) << "component tag of PID " << es->elementary_PID;
        EXPECT_EQ(d->u.stream_identifier.component_tag, num(tags[0]->at("component_tag")));
      }
      es = es->next;
    }
  }
}

TEST_F(SiJapan062, NitMatchesReference) {
  auto nits = of(0x40);
  auto refs = ref->kids("NIT");
  ASSERT_EQ(nits.size(), 1u);
  ASSERT_EQ(refs.size(), 1u);
  const auto* t = nits[0];
  EXPECT_EQ(t->table_id_extension, num(refs[0]->at("network_id")));
  auto ts_refs = refs[0]->kids("transport_stream");
  ASSERT_EQ(t->u.nit.ts_count, ts_refs.size());
  const ISDBT_SI_NIT_TS* ts = t->u.nit.streams;
  for (const Node* r : ts_refs) {
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->transport_stream_id, num(r->at("transport_stream_id")));
    EXPECT_EQ(ts->original_network_id, num(r->at("original_network_id")));
    const ISDBT_SI_DESCRIPTOR* tds = nullptr;
    const ISDBT_SI_DESCRIPTOR* pr = nullptr;
    // Goes through the whole list without stopping, so if a tag occurred twice the last one would
    // be used. Either pointer stays null when its tag is absent.
    for (const ISDBT_SI_DESCRIPTOR* d = ts->descriptors; d; d = d->next) {
      if (d->tag == 0xFA) tds = d;
      if (d->tag == 0xFB) pr = d;
    }
    auto tref = r->kids("ISDB_terrestrial_delivery_system_descriptor");
    ASSERT_EQ(tref.size(), 1u);
    ASSERT_NE(tds, nullptr);
    EXPECT_EQ(tds->u.terrestrial.area_code, num(tref[0]->at("area_code")));
    auto freqs = tref[0]->kids("frequency");
    ASSERT_EQ(tds->u.terrestrial.count, freqs.size());
    for (size_t i = 0; i < freqs.size(); ++i) {
      long hz = num(freqs[i]->at("value"));
      // The decoder holds frequencies in units of 1/7 MHz. For 473,142,857 Hz the product is
      // 3311.999999, which rounds to 3312 and gives channel index 0. One channel is 42 units, or 6
      // MHz, so 479,142,857 Hz gives 3354 and index 1. Rounding is needed because the reference
      // value in whole Hz is slightly too low.
      EXPECT_EQ(tds->u.terrestrial.frequency[i], std::lround(hz * 7.0 / 1e6)) << i;
      EXPECT_EQ(tds->u.terrestrial.channel_index[i], (std::lround(hz * 7.0 / 1e6) - 3312) / 42)
          << i;
    }
    auto pref = r->kids("partial_reception_descriptor");
    ASSERT_EQ(pref.size(), 1u);
    ASSERT_NE(pr, nullptr);
    auto ids = pref[0]->kids("service");
    ASSERT_EQ(pr->u.partial_reception.count, ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(pr->u.partial_reception.service_ids[i], num(ids[i]->at("id")));
    ts = ts->next;
  }
}

TEST_F(SiJapan062, SdtMatchesReference) {
  auto sdts = of(0x42);
  auto refs = ref->kids("SDT");
  ASSERT_EQ(sdts.size(), 1u);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(sdts[0]->u.sdt.original_network_id, num(refs[0]->at("original_network_id")));
  const ISDBT_SI_SDT_SERVICE* s = sdts[0]->u.sdt.services;
  auto srefs = refs[0]->kids("service");
  ASSERT_EQ(sdts[0]->u.sdt.service_count, srefs.size());
  for (const Node* r : srefs) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->service_id, num(r->at("service_id")));
    // The flag is compared with a bool, so it must be exactly 1 for "true" and 0 for other text or
    // a missing attribute.
    EXPECT_EQ(s->EIT_schedule_flag, r->at("EIT_schedule") == "true");
    auto sd = r->kids("service_descriptor");
    ASSERT_EQ(sd.size(), 1u);
    const ISDBT_SI_DESCRIPTOR* d = s->descriptors;
    while (d && d->tag != 0x48) d = d->next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->u.service.service_type, static_cast<uint32_t>(num(sd[0]->at("service_type"))));
    // Only a non-empty name is required; its text is not compared with the reference.
    EXPECT_GT(d->u.service.service_name_length, 0);
    s = s->next;
  }
}

TEST_F(SiJapan062, EitPresentFollowingMatchesReference) {
  auto refs = ref->kids("EIT");
  ASSERT_FALSE(refs.empty());
  for (const Node* r : refs) {
    long sid = num(r->at("service_id"));
    SCOPED_TRACE(sid);
    // The events of this service's sections, in section order.
    std::vector<const ISDBT_SI_EIT_EVENT*> events;
    auto secs = of(0x4E);
    // Sorts the local copy, so got keeps its order. The sections of all services are sorted
    // together and then filtered by service id, which leaves those of one service in section
    // order.
    std::sort(secs.begin(), secs.end(),
              [](auto* a, auto* b) { return a->section_number < b->section_number; });
    for (auto* t : secs) {
      if (t->table_id_extension != sid) continue;
      EXPECT_EQ(t->version_number, num(r->at("version")));
      for (auto* e = t->u.eit.events; e; e = e->next) events.push_back(e);
    }
    auto erefs = r->kids("event");
    ASSERT_EQ(events.size(), erefs.size());
    for (size_t i = 0; i < erefs.size(); ++i) {
      const auto* e = events[i];
      EXPECT_EQ(e->event_id, num(erefs[i]->at("event_id")));
      ISDBT_DATE date{};
      ISDBT_ConvertMJD(&date, e->start_mjd);
      char start[32];
      std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                    date.day, e->start_hour, e->start_minute, e->start_second);
      // The right side is a std::string, so the characters are compared and not the addresses. The
      // fields must be zero-padded as in the reference: 9:05:00 is printed as 09:05:00.
      EXPECT_EQ(start, erefs[i]->at("start_time"));
      char dur[16];
      std::snprintf(dur, sizeof dur, "%02d:%02d:%02d", e->duration_hour, e->duration_minute,
                    e->duration_second);
      EXPECT_EQ(dur, erefs[i]->at("duration"));
    }
  }
}

TEST_F(SiJapan062, TransportStreamCarriesTheSameSections) {
  Bytes ts = read_bytes(kvo::test::testdata_dir() + "/si/japan-062/test-062.tables.ts");
  if (ts.empty()) GTEST_SKIP();
  std::vector<Bytes> from_ts;
  // The callback receives a span, so the bytes are copied into vectors that the test owns.
  kvo::si::SectionCollector c(
      [&](uint16_t, std::span<const uint8_t> s) { from_ts.emplace_back(s.begin(), s.end()); });
  c.feed(ts);
  EXPECT_EQ(c.crc_errors(), 0u);
  std::vector<Bytes> from_bin;
  for (auto s : kvo::si::split_sections(bin)) from_bin.emplace_back(s.begin(), s.end());
  // Sections of different PIDs may be interleaved in the stream, so both sides are sorted. The
  // comparison then covers the full bytes of each section and how often it occurs.
  std::sort(from_ts.begin(), from_ts.end());
  std::sort(from_bin.begin(), from_bin.end());
  EXPECT_EQ(from_ts, from_bin);
}

// Every section of every stream: the tables this receiver decodes parse, the
// others are refused cleanly (no record, nothing leaked).
TEST(SiReferenceStreams, EverySectionParsesOrIsRefusedCleanly) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  const char* files[] = {"/si/japan-062/test-062.tables.ts", "/si/bit-181/test-181.ts",
                         "/si/arib-063/test-063.pack.ts", "/si/bs-101/test-101.ts"};
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  // Taken after the parser is created, so that blocks held by the parser itself are not counted as
  // leaked tables.
  const size_t blocks_before = KVO_mem_outstanding();
  int total = 0;
  for (const char* f : files) {
    SCOPED_TRACE(f);
    Bytes ts = read_bytes(dir + f);
    // An absent stream is passed over, and the test still runs on the others.
    if (ts.empty()) continue;
    int n = 0;
    kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t> s) {
      ++n;
      ISDBT_SI_TABLE* t = nullptr;
      int ok = ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t);
      uint8_t tid = s[0];
      bool decodable = tid == 0x00 || tid == 0x02 || tid == 0x05 || (tid >= 0x40 && tid <= 0x42) ||
                       tid == 0x46 || tid == 0x4A || (tid >= 0x4E && tid <= 0x6F) || tid == 0x70 ||
                       tid == 0x71 || tid == 0x73 || tid == 0xC4;
      if (tid == 0xC8) {
        // Byte 10 is the third byte after the 8-byte long header. The size test comes first so
        // that a short section is not read past its end. A CDT has to decode exactly when this
        // byte is 0x01.
        bool logo = s.size() > 10 && s[10] == 0x01;
        EXPECT_EQ(ok != 0, logo) << "CDT";
      } else if (decodable) {
        EXPECT_TRUE(ok) << "table 0x" << std::hex << int(tid);
        // A fatal assertion leaves only this callback, not the test. The table is null in that
        // case, so skipping the free below loses nothing.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->table_id, tid);
      } else {
        EXPECT_FALSE(ok) << "table 0x" << std::hex << int(tid);
        EXPECT_EQ(t, nullptr);
      }
      ISDBT_PARSER_FreeTable(&t);
    });
    c.feed(ts);
    EXPECT_GT(n, 0);
    total += n;
  }
  // Compared before the parser is destroyed, to match the moment when the first count was taken.
  EXPECT_EQ(KVO_mem_outstanding(), blocks_before) << "every record, list and sub-list released";
  bitparser_destroy(bp);
  if (total == 0) GTEST_SKIP() << "no stream found";
}

TEST(SiReferenceStreams, BitBroadcasterLoopsMatchDecode) {
  std::string dir = kvo::test::testdata_dir();
  Bytes ts = dir.empty() ? Bytes{} : read_bytes(dir + "/si/bit-181/test-181.ts");
  if (ts.empty()) GTEST_SKIP() << "bit-181 absent";
  bitparser* bp = nullptr;
  bitparser_create(&bp);
  bool seen = false;
  kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t> s) {
    if (s[0] != 0xC4) return;
    ISDBT_SI_TABLE* t = nullptr;
    ASSERT_TRUE(ISDBT_PARSER_DecodeSectionEx(bp, s.data(), s.size(), &t));
    // Without this flag the test would pass when the stream held no section with table id 0xC4, as
    // none of the checks below would run.
    seen = true;
    // Original network 0x7E93, view propriety set, one broadcaster whose
    // extended_broadcaster descriptor names terrestrial broadcaster 0x7E93
    // with affiliation 3 (the SI parameter descriptors are not kept).
    EXPECT_EQ(t->table_id_extension, 0x7E93);
    EXPECT_EQ(t->version_number, 16);
    EXPECT_EQ(t->u.bit.broadcast_view_propriety, 1);
    // Fatal, because the next line dereferences the first broadcaster.
    ASSERT_EQ(t->u.bit.broadcaster_count, 1);
    const ISDBT_SI_DESCRIPTOR* d = t->u.bit.broadcasters->descriptors;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tag, 0xCEu);
    EXPECT_EQ(d->u.ext_broadcaster.terrestrial_broadcaster_id, 0x7E93);
    ASSERT_EQ(d->u.ext_broadcaster.affiliation_count, 1);
    EXPECT_EQ(d->u.ext_broadcaster.affiliation_ids[0], 3);
    ISDBT_PARSER_FreeTable(&t);
  });
  c.feed(ts);
  bitparser_destroy(bp);
  EXPECT_TRUE(seen);
}

}  // namespace
