// Table dispatcher: version registry, EIT section tracking, dispatch results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "si/si_state.h"
#include "si/table_dispatcher.h"
#include "tests/si/section_builder.h"

using namespace kvo::si::test;

namespace {

// Feeds hand-built sections to ISDBT_TSPARSE_ProcessTableEx and checks the return code, the hooks
// that ran and the version bookkeeping left behind. The hooks are lambdas without captures, so
// g_calls is their only link to a test: it supplies the play state and handler result and collects
// a log in call order. Hooks, registry and EIT tracking are process-wide, so the fixture resets
// them before and after each test. Rows and calls within a test build on that state, so their
// order matters.
struct Calls {
  int play = 1;
  std::vector<std::string> log;
  int handler_result = 0;
} g_calls;

// Common body of the table hooks. One field, handler_result, therefore makes every handler that
// passes it on fail at once.
int handler(const char* name, ISDBT_SI_TABLE*) {
  g_calls.log.push_back(name);
  return g_calls.handler_result;
}

class SiDispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    bitparser_create(&bp);
    g_calls = Calls{};
    ISDBT_TSPARSE_HOOKS h{};
    // Reads g_calls at call time, so a test can switch between scan (0) and play (1) from one
    // section to the next.
    h.is_play_state = [] { return g_calls.play; };
    h.purge_pf_events = [](int sid, int tid) {
      g_calls.log.push_back("purge_pf " + std::to_string(sid) + " " + std::to_string(tid));
    };
    h.purge_schedule_events = [](int sid, int tid) {
      g_calls.log.push_back("purge_sch " + std::to_string(sid) + " " + std::to_string(tid));
    };
    h.clear_channel_lists = [] { g_calls.log.push_back("clear"); };
    h.pat = [](int, int, ISDBT_SI_TABLE* t) { return handler("pat", t); };
    h.pmt = [](int, int, ISDBT_SI_TABLE* t) { return handler("pmt", t); };
    h.nit = [](int, int, ISDBT_SI_TABLE* t) { return handler("nit", t); };
    // Returns -1 on purpose: the SDT row that expects 0x42 shows that the dispatcher does not pass
    // this result on.
    h.sdt = [](int, int, ISDBT_SI_TABLE* t) {
      handler("sdt", t);
      return -1;
    };  // ignored
    h.eit = [](int, int, ISDBT_SI_TABLE* t) { return handler("eit", t); };
    h.cdt = [](int, int, ISDBT_SI_TABLE* t) { return handler("cdt", t); };
    ISDBT_TSPARSE_SetHooks(&h);
    ISDBT_TSPARSE_ResetTables();
    // Hour 0 means no schedule segment counts as already past; a test that needs past hours sets
    // its own.
    ISDBT_TSPARSE_SetTOTHour(0);
  }
  void TearDown() override {
    ISDBT_TSPARSE_ResetTables();
    ISDBT_TSPARSE_SetHooks(nullptr);
    bitparser_destroy(bp);
  }
  // A handled table gives back its table id, so a PAT succeeds with 0. A section dropped by the
  // version filter gives -3.
  int run(const Bytes& s, int request_id) {
    return ISDBT_TSPARSE_ProcessTableEx(bp, s.data(), s.size(), request_id);
  }
  bitparser* bp = nullptr;
};

// One program: service 0x4800 with PID 0x1F0 in the low 13 bits of 0xE1F0.
Bytes pat(uint8_t version) {
  return long_section(0x00, 0x7ED0, version, 0, 0, cat({u16(0x4800), u16(0xE1F0)}));
}
Bytes pmt(uint8_t version) {
  return long_section(0x02, 0x4800, version, 0, 0, cat({u16(0xE1FF), loop12({})}));
}
// The u16(4) inside the logo is the length of the four data bytes after it, so change both
// together.
Bytes cdt(uint8_t version, uint8_t sn, uint8_t lsn) {
  Bytes logo = cat({{0x05, 0xFE, 0x01}, {0xF0, 0x02}, u16(4), {1, 2, 3, 4}});
  return long_section(0xC8, 0x4800, version, sn, lsn, cat({u16(0x7ED0), {0x01}, loop12({}), logo}));
}
// The event id follows the section number (section 4 carries 0x104), so sections of one table
// never share an event. Passing current = false marks the section as "next".
Bytes eit(uint8_t tid, uint16_t sid, uint8_t version, uint8_t sn, uint8_t lsn, uint8_t seg_last,
          bool current = true) {
  Bytes ev = eit_event(static_cast<uint16_t>(0x100 + sn), 58944, {0x19, 0, 0}, {0, 0x30, 0}, {});
  return long_section(tid, sid, version, sn, lsn,
                      cat({u16(0x7ED0), u16(0x7ED0), {seg_last, tid}, ev}), current);
}

// Rows run against the same registry, so an expected value can depend on the rows above it.
struct Step {
  const char* what;
  Bytes section;
  int request_id;
  int play;
  int expected;
};

// Takes bp as an argument because the fixture's members are protected and a free function cannot
// reach them.
void run_steps(SiDispatcher& d, bitparser* bp, const std::vector<Step>& steps) {
  (void)d;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    g_calls.play = s.play;
    EXPECT_EQ(ISDBT_TSPARSE_ProcessTableEx(bp, s.section.data(), s.section.size(), s.request_id),
              s.expected);
  }
}

TEST_F(SiDispatcher, VersionFilteringTable) {
  // The first play-state PAT returns 0, not -3, which shows that scan state records no version.
  // Versions are kept per request id, so PMT version 4 passes again under id 21. A CDT version is
  // registered only with the last section: sections 0 and 1 of 0..2 can repeat until section 2
  // arrives, and then section 0 is dropped.
  std::vector<Step> steps = {
      {"PAT in scan state", pat(1), 10, 0, 0},
      {"same PAT again in scan state", pat(1), 10, 0, 0},
      {"PAT in play state", pat(1), 10, 1, 0},
      {"same PAT in play state is dropped", pat(1), 10, 1, -3},
      {"PMT version 3", pmt(3), 20, 1, 2},
      {"PMT version 3 again", pmt(3), 20, 1, -3},
      {"PMT version 4", pmt(4), 20, 1, 2},
      {"PMT version 4 again", pmt(4), 20, 1, -3},
      {"same PMT under another request id", pmt(4), 21, 1, 2},
      {"CDT section 0 of 3", cdt(1, 0, 2), 30, 1, 0xC8},
      {"CDT section 0 repeated before the last", cdt(1, 0, 2), 30, 1, 0xC8},
      {"CDT section 1", cdt(1, 1, 2), 30, 1, 0xC8},
      {"CDT section 2 registers the version", cdt(1, 2, 2), 30, 1, 0xC8},
      {"CDT section 0 after the last is dropped", cdt(1, 0, 2), 30, 1, -3},
      {"EIT p/f section number 4", eit(0x4E, 0x4800, 1, 4, 4, 4), 40, 1, -1},
      {"EIT schedule 0x58 current", eit(0x58, 0x4800, 1, 0, 0, 0), 41, 1, -3},
      {"EIT schedule 0x58 next passes", eit(0x58, 0x4800, 1, 0, 0, 0, false), 41, 1, 0x58},
      {"RST decoded, no handler", short_section(0x71, Bytes(9, 0), false), 50, 1, -2},
      {"table 0x72 not decoded", long_section(0x72, 1, 0, 0, 0, {}), 51, 1, -1},
      {"object descriptor section", long_section(0x05, 1, 0, 0, 0, {}), 52, 1, 1},
      {"SDT section 0 of 2", long_section(0x42, 1, 0, 0, 1, cat({u16(1), {0xFF}})), 60, 1, -1},
      {"SDT last section", long_section(0x42, 1, 0, 1, 1, cat({u16(1), {0xFF}})), 61, 1, 0x42},
  };
  run_steps(*this, bp, steps);
  EXPECT_EQ(ISDBT_TSPARSE_GetTableVersion(20), 4);
  EXPECT_EQ(ISDBT_TSPARSE_GetTableVersion(30), 1);
  // Request ids 10, 20, 21, 30, 60, 61: one slot each, PMT 20 updated in place.
  EXPECT_EQ(ISDBT_TSPARSE_GetRegistryUsed(), 6);
  ISDBT_TSPARSE_ResetTables();
  EXPECT_EQ(ISDBT_TSPARSE_GetRegistryUsed(), 0);
  // Play state gives the check its meaning: if the version were still registered, the same PAT
  // would return -3.
  g_calls.play = 1;
  EXPECT_EQ(run(pat(1), 10), 0) << "processed again after a reset";
}

TEST_F(SiDispatcher, NitClearsListsFirstAndFailingHandlersFail) {
  Bytes nit = long_section(0x40, 1, 0, 0, 0, cat({loop12({}), loop12({})}));
  EXPECT_EQ(run(nit, 1), 0x40);
  ASSERT_EQ(g_calls.log.size(), 2u);
  EXPECT_EQ(g_calls.log[0], "clear");
  EXPECT_EQ(g_calls.log[1], "nit");
  g_calls.handler_result = -5;
  // The handler's -5 comes out as -1. A fresh request id keeps the version filter from dropping
  // the section before the handler runs.
  EXPECT_EQ(run(pmt(7), 2), -1);
  EXPECT_EQ(g_pSI_Table, nullptr) << "the record is freed whatever the result";
  Bytes bad_cdt = cdt(1, 6, 6);
  EXPECT_EQ(run(bad_cdt, 3), -1);
}

TEST_F(SiDispatcher, PresentFollowingTableCompletesAndDropsRepeats) {
  g_calls.play = 1;
  EXPECT_EQ(run(eit(0x4E, 0x4800, 5, 0, 1, 1), 40), 0x4E);
  // The hook logs in decimal: 18432 is 0x4800 and 78 is 0x4E.
  EXPECT_EQ(g_calls.log.front(), "purge_pf 18432 78")
      << "new table: pending events discarded first";
  // 255 stands for "no complete version yet": only section 0 of 0..1 has been received.
  EXPECT_EQ(ISDBT_TSPARSE_GetEITVersion(0x4800, 0x4E), 255);
  EXPECT_EQ(run(eit(0x4E, 0x4800, 5, 1, 1, 1), 40), 0x4E);
  EXPECT_EQ(ISDBT_TSPARSE_GetEITVersion(0x4800, 0x4E), 5) << "both sections flagged: table done";
  EXPECT_EQ(run(eit(0x4E, 0x4800, 5, 0, 1, 1), 40), -3);
  EXPECT_EQ(run(eit(0x4E, 0x4800, 5, 1, 1, 1), 40), -3);
  // Another service has its own tracking.
  EXPECT_EQ(run(eit(0x4E, 0x4801, 5, 0, 1, 1), 40), 0x4E);
  // A new version starts again.
  g_calls.log.clear();
  // Section 1 comes first this time. Version 5 stays the reported one until section 0 completes
  // version 6.
  EXPECT_EQ(run(eit(0x4E, 0x4800, 6, 1, 1, 1), 40), 0x4E);
  EXPECT_EQ(g_calls.log.front(), "purge_pf 18432 78");
  EXPECT_EQ(ISDBT_TSPARSE_GetEITVersion(0x4800, 0x4E), 5);
  EXPECT_EQ(run(eit(0x4E, 0x4800, 6, 0, 1, 1), 40), 0x4E);
  EXPECT_EQ(ISDBT_TSPARSE_GetEITVersion(0x4800, 0x4E), 6);
}

TEST_F(SiDispatcher, ScheduleSegmentsAndTheHoursAlreadyPast) {
  // Table 0x50 with last_section_number 0x2F at 07:00: the two segments
  // before 06:00 count as received, so 32 more sections complete it.
  ISDBT_TSPARSE_SetTOTHour(7);
  g_calls.play = 1;
  // Holds the section number after which the table was first reported complete. Completing too
  // early ends both loops and fails the check against 0x2F.
  int done_after = -1;
  // A segment is 8 sections and covers 3 hours. Last section 47 gives segments 0 to 5, and 7 / 3 =
  // 2 makes segment 2 the first one needed, so sections 16 to 47 are sent.
  for (int seg = 2; seg < 6 && done_after < 0; ++seg) {
    for (int i = 0; i < 8; ++i) {
      uint8_t sn = static_cast<uint8_t>(seg * 8 + i);
      EXPECT_EQ(run(eit(0x50, 0x4800, 2, sn, 0x2F, static_cast<uint8_t>(seg * 8 + 7)), 70), 0x50);
      if (ISDBT_TSPARSE_GetEITVersion(0x4800, 0x50) == 2) {
        done_after = sn;
        break;
      }
    }
  }
  EXPECT_EQ(done_after, 0x2F);
  // A segment that carries fewer than 8 sections is filled once its sections
  // up to segment_last_section_number are in.
  ISDBT_TSPARSE_SetTOTHour(0);
  // Last section 15 means two segments. The first ends at section 1 and the second at section 8,
  // so three sections complete the table.
  EXPECT_EQ(run(eit(0x51, 0x4800, 1, 0, 15, 1), 71), 0x51);
  EXPECT_EQ(run(eit(0x51, 0x4800, 1, 1, 15, 1), 71), 0x51);
  EXPECT_EQ(run(eit(0x51, 0x4800, 1, 8, 15, 8), 71), 0x51);
  EXPECT_EQ(ISDBT_TSPARSE_GetEITVersion(0x4800, 0x51), 1);
}

// Rows of flags are indexed by table id minus 0x4E, so 0x57 uses row 9 and 0x58 row 10. Sections
// 248 and 255 are the two ends of the last segment, 31.
TEST_F(SiDispatcher, SectionNumber255StaysInsideItsRow) {
  g_calls.play = 1;
  EXPECT_EQ(run(eit(0x57, 0x4800, 1, 255, 255, 255), 80), 0x57);
  EXPECT_EQ(run(eit(0x57, 0x4800, 1, 248, 255, 255), 80), 0x57);
  SEC_INFO* info = GetEITSection(0x4800);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->flags[0x57 - 0x4E][255], 1);
  EXPECT_EQ(info->flags[0x57 - 0x4E][248], 1);
  EXPECT_EQ(info->flags[0x58 - 0x4E][0], 0) << "the next table's row is untouched";
}

TEST_F(SiDispatcher, RegistryKeepsAtMost511RequestIds) {
  // The remainder keeps versions within 0 to 31. Ids 0 to 510 take the 511 slots and later ones
  // are not stored, so id 599 reads 255 while id 510 reads 30.
  for (int id = 0; id < 600; ++id) ISDBT_TSPARSE_SetTableVersion(id, 0x02, id % 32);
  EXPECT_EQ(ISDBT_TSPARSE_GetRegistryUsed(), 511);
  EXPECT_EQ(ISDBT_TSPARSE_GetTableVersion(510), 510 % 32);
  EXPECT_EQ(ISDBT_TSPARSE_GetTableVersion(599), 255);
  ISDBT_TSPARSE_SetTableVersion(1000, 0x4E, 1);  // not a versioned table
  ISDBT_TSPARSE_SetTableVersion(3, 0x02, 32);    // out of range
  EXPECT_EQ(ISDBT_TSPARSE_GetTableVersion(3), 3);
  g_calls.play = 1;
  // Id 700 finds no free slot, so its version is never remembered and the repeat cannot be
  // recognised.
  EXPECT_EQ(run(pmt(5), 700), 2);
  EXPECT_EQ(run(pmt(5), 700), 2) << "a full registry processes every section";
}

TEST_F(SiDispatcher, TruncatedAndNullInputAreRefused) {
  Bytes p = pat(1);
  // Tries each proper prefix of the section, from zero bytes to one byte short.
  for (size_t n = 0; n < p.size(); ++n) {
    int r = ISDBT_TSPARSE_ProcessTableEx(bp, p.data(), n, 1);
    EXPECT_LT(r, 1) << n;
  }
  EXPECT_EQ(ISDBT_TSPARSE_ProcessTable(bp, nullptr, 1), -1);
  EXPECT_EQ(ISDBT_TSPARSE_CheckSection(nullptr, p.data(), 1), -1);
}

}  // namespace

namespace {

// Globals, because the hook lambda cannot capture. The value -1 means the handler did not run.
int g_first = -1, g_last = -1;

TEST_F(SiDispatcher, HandlersGetFirstAndLastSectionFlags) {
  ISDBT_TSPARSE_HOOKS h{};
  h.eit = [](int first, int last, ISDBT_SI_TABLE*) {
    g_first = first;
    g_last = last;
    return 0;
  };
  // The TDT case below goes through the same recorder as the EIT cases.
  h.tdt = h.eit;
  ISDBT_TSPARSE_SetHooks(&h);  // scan state: no tracking
  struct Case {
    Bytes section;
    int first, last;
  };
  // First means section number 0 and last means it equals last_section_number, so a lone section
  // is both. A short section such as 0x70 has no numbering and also counts as both.
  const Case cases[] = {
      {eit(0x4E, 0x4800, 1, 0, 1, 1), 1, 0},
      {eit(0x4E, 0x4800, 1, 1, 1, 1), 0, 1},
      {eit(0x50, 0x4800, 1, 0, 0, 0), 1, 1},
      {short_section(0x70, {0xE6, 0x40, 0x12, 0, 0}, false), 1, 1},
  };
  for (const auto& c : cases) {
    g_first = g_last = -1;
    EXPECT_GE(run(c.section, 1), 0);
    EXPECT_EQ(g_first, c.first);
    EXPECT_EQ(g_last, c.last);
  }
}

}  // namespace
