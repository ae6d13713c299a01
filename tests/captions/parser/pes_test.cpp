// Caption PES: data groups, management and statement data, data units, and the
// per-type group-type and language state.
#include <string>

#include "tests/captions/parser/parser_fixture.h"
#include "tests/captions/parser/pes_builder.h"

using namespace captest;

namespace {

// Keeps the groups of the latest parse in param and owns them: parse frees the previous list
// before reading anew, and TearDown frees the last one. A pointer into the list is therefore dead
// after the next parse.
class PesTest : public ParserTest {
 protected:
  int parse(const Bytes& data) {
    // Must come before param is reset, or the old list would be unreachable. On the first call the
    // list is null.
    CCPARS_Free_DataGroup(param.first_group);
    param = CCPARS_PES_Param{};
    return CCPARS_Parse_CCPES(&ctx, bp, data.data(), static_cast<int>(data.size()), &param, &units);
  }
  void TearDown() override {
    CCPARS_Free_DataGroup(param.first_group);
    ParserTest::TearDown();
  }
  int group_count() const {
    int n = 0;
    for (auto* g = param.first_group; g; g = g->next) ++n;
    return n;
  }
  CCPARS_PES_Param param{};
  // An unlikely start value, so a parse that never writes the unit count cannot pass for one that
  // reported 0 or -1.
  int units = -99;
};

TEST_F(PesTest, OneManagementGroupWithEmptyLoop) {
  EXPECT_EQ(parse(pes({group(0x00, management({language()}))})), 1);
  EXPECT_EQ(units, 0);
  ASSERT_NE(param.first_group, nullptr);
  EXPECT_EQ(param.data_identifier, 0x80);
  EXPECT_EQ(param.first_group->num_languages, 1);
  // The three letters are packed with the first one highest: j, p, n are 0x6A, 0x70, 0x6E.
  EXPECT_EQ(param.first_group->languages[0].ISO_639_language_code, 0x6A706Eu);
  EXPECT_EQ(param.first_group->CRC_16, 0x1234);
}

TEST_F(PesTest, ManagementAndStatementWithUnits) {
  Bytes body = {0x0C, 0x41};
  int n = parse(pes({group(0x00, management({language()})),
                     group(0x01, statement(cat({unit(0x20, body), unit(0x20, {})})))}));
  ASSERT_EQ(n, 2);
  // The empty unit counts as well, so this number can exceed the number of units that carry data.
  EXPECT_EQ(units, 2);
  CCPARS_DataGroup* st = param.first_group->next;
  ASSERT_NE(st->stmt_units, nullptr);
  EXPECT_EQ(st->stmt_units->data_unit_size, 2u);
  EXPECT_EQ(Bytes(st->stmt_units->data, st->stmt_units->data + 2), body);
  ASSERT_NE(st->stmt_units->next, nullptr);
  EXPECT_EQ(st->stmt_units->next->data, nullptr);  // empty unit has no copy
}

TEST_F(PesTest, TimeFieldsAndPrivateHeaderBytes) {
  // Statement TMD 1 with STM 12:34:56.789; header length 2 skips two bytes.
  Bytes st = cat({{0x7F, 0x12, 0x34, 0x56, 0x78, 0x9F}, u24(0)});
  // The low four bits of 0xF2 give the header length, so 0xAA and 0xBB are stepped over before the
  // group begins.
  Bytes data = {0x80, 0xFF, 0xF2, 0xAA, 0xBB};
  Bytes g = group(0x01, st);
  data.insert(data.end(), g.begin(), g.end());
  ASSERT_EQ(parse(data), 1);
  EXPECT_EQ(param.PES_data_packet_header_length, 2);
  EXPECT_EQ(param.first_group->stmt_TMD, 1);
  // The time is kept as decimal digits, one per four bits, and not converted to a number. Nine
  // digits fill four and a half bytes, so the final 0xF of 0x9F is padding and 0x78 0x9F yields
  // 0x789.
  EXPECT_EQ(param.first_group->STM_hms, 0x123456u);
  EXPECT_EQ(param.first_group->STM_ms, 0x789);
}

struct ErrorCase {
  const char* name;
  Bytes data;
  int result;
};

// Each check has its own negative result, which lets the table tell which one fired. The result
// -1000 stands for data that runs out in the middle of a structure, while zero or more is the
// number of groups read.
TEST_F(PesTest, RefusedInputTable) {
  Bytes ok_mgmt = group(0x00, management({language()}));
  Bytes nine_langs = {0x3F, 9};
  // The last byte 0x84 holds format 8, then a two-bit TCS of 1, then roll-up 0. Only the TCS is at
  // fault here.
  Bytes bad_tcs = management({{0x10, 'j', 'p', 'n', 0x84}});
  Bytes bad_tag_lang = {0x3F, 1,    0xF0, 'j', 'p',
                        'n',  0x80, 0,    0,   0};  // tag 7 is fine: reserved bit set
  // The size field is 0x8001, or 32769; the 40 bytes that follow in the case below let parsing get
  // as far as the size check.
  Bytes big_group = {0x00, 0, 0, 0x80, 0x01};
  Bytes big_mngr_loop = cat({{0x3F, 0}, u24(0x8001)});
  Bytes big_stmt_loop = cat({{0x3F}, u24(0x8001)});
  Bytes bad_unit = statement({0x1E, 0x20, 0, 0, 0});
  Bytes short_crc = pes({ok_mgmt});
  // Removes the second CRC byte, so the group itself is complete and only its trailer is short.
  short_crc.pop_back();
  std::vector<ErrorCase> cases = {
      {"two bytes", {0x80, 0xFF}, -1000},
      {"three bytes", {0x80, 0xFF, 0xF0}, -1000},
      {"header only", {0x80, 0xFF, 0xF1, 0xAA}, 0},
      {"group id without the rest", {0x80, 0xFF, 0xF0, 0x00}, -1000},
      {"one byte", {0x80}, -1},
      {"data identifier", {0x82, 0xFF, 0xF0, 0, 0}, -2},
      {"private stream id", {0x80, 0xFE, 0xF0, 0}, -3},
      {"group type", pes({group(0x10, management({}))}), -6},
      {"data type above 8", pes({group(0x09, management({}))}), -61},
      {"group size", cat({{0x80, 0xFF, 0xF0}, big_group, Bytes(40, 0)}), -9},
      {"nine languages", pes({group(0x00, nine_langs)}), -11},
      {"not 8-unit code", pes({group(0x00, bad_tcs)}), -17},
      {"management loop too long", pes({group(0x00, big_mngr_loop)}), -171},
      {"statement loop too long", pes({group(0x01, big_stmt_loop)}), -20},
      {"no statement unit", pes({group(0x01, bad_unit)}), -21},
      {"one byte short of the CRC", short_crc, -1000},
      {"tag 7 accepted", pes({group(0x00, bad_tag_lang)}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.data), c.result);
  }
  units = 0;
  // A null reader or a null param gives -1 before the data is judged; the same two bytes gave
  // -1000 in the table.
  EXPECT_EQ(CCPARS_Parse_CCPES(&ctx, nullptr, cases[0].data.data(), 2, &param, &units), -1);
  EXPECT_EQ(CCPARS_Parse_CCPES(&ctx, bp, cases[0].data.data(), 2, nullptr, &units), -1);
}

TEST_F(PesTest, GroupsAppendedBeforeAFailureStay) {
  Bytes data = pes({group(0x00, management({language()})), group(0x09, management({}))});
  EXPECT_EQ(parse(data), -61);
  // The group with data type 9 is linked before it is refused, so the list holds one group more
  // than were parsed successfully.
  EXPECT_EQ(group_count(), 2);  // the caller frees both
}

TEST_F(PesTest, At256GroupsTheRestIsNotRead) {
  Bytes g = group(0x00, management({}));
  Bytes data = {0x80, 0xFF, 0xF0};
  for (int i = 0; i < 257; ++i) data.insert(data.end(), g.begin(), g.end());
  // Reaching the limit is not an error: of 257 groups the first 256 are kept and reported, and the
  // last is left unread.
  EXPECT_EQ(parse(data), 256);
  EXPECT_EQ(group_count(), 256);
}

// Group types are remembered separately for management and statement data. A change against a
// remembered type raises a flag, and subtitle_lib_comp_grp_type gives 1 only while both sides
// agree. The order of the parses matters, as each step relies on the state left by the one before.
TEST_F(PesTest, GroupTypeChanges) {
  // First group after a reset: remembered, no flag.
  parse(pes({group(0x00, management({}))}));
  // The remembered value is the group type without the data type, with 255 meaning that none has
  // been seen yet.
  EXPECT_EQ(CCPARS_Get_MngrGroupType(0), 0x00);
  EXPECT_EQ(CCPARS_Get_NeedPosInit(0), 0);
  parse(pes({group(0x01, statement({}))}));
  EXPECT_EQ(CCPARS_Get_NeedClear(0), 0);
  EXPECT_EQ(subtitle_lib_comp_grp_type(0), 1);
  // A to B: management sets position init, statement sets clear.
  parse(pes({group(0x20, management({}))}));
  EXPECT_EQ(CCPARS_Get_NeedPosInit(0), 1);
  EXPECT_EQ(CCPARS_Get_NeedClear(0), 0);
  // Management has moved to 0x20 while the last statement was still 0x00, so the two disagree
  // until a statement of the new type arrives.
  EXPECT_EQ(subtitle_lib_comp_grp_type(0), 0);
  parse(pes({group(0x21, statement({}))}));
  EXPECT_EQ(CCPARS_Get_NeedClear(0), 1);
  EXPECT_EQ(subtitle_lib_comp_grp_type(0), 1);
  // Superimpose state is its own.
  EXPECT_EQ(CCPARS_Get_MngrGroupType(1), 255);
  CCPARS_GroupType_Reset();
  EXPECT_EQ(CCPARS_Get_MngrGroupType(0), 255);
  EXPECT_EQ(CCPARS_Get_NeedPosInit(0), 0);
  EXPECT_EQ(subtitle_lib_comp_grp_type(0), 0);
}

TEST_F(PesTest, DisplayFormatAndRollupFollowTheLastLanguage) {
  struct Case {
    uint8_t format;
    // Formats 8 to 11 map to 1 to 4, and the neighbours 7 and 12 check that values outside this
    // range fall to 0.
    int disp_format;
  } cases[] = {{8, 1}, {9, 2}, {10, 3}, {11, 4}, {7, 0}, {12, 0}};
  for (const auto& c : cases) {
    // The first language has format 8 and roll-up 0, so the expected values can only come from the
    // second entry.
    parse(pes({group(0x00, management({language("jpn", 8, 0), language("eng", c.format, 1, 1)}))}));
    EXPECT_EQ(ctx.disp_format, c.disp_format) << int(c.format);
    EXPECT_EQ(ctx.rollup_mode, 1);
  }
}

TEST_F(PesTest, UnitParametersInManagementAndStatement) {
  Bytes bitmap = unit(0x35, {0, 0, 0, 0, 0});
  // Management refuses 0x35: the loop fails, the PES does not.
  EXPECT_EQ(parse(pes({group(0x00, management({language()}, cat({unit(0x20, {0x0C}), bitmap})))})),
            1);
  // The return value still counts the group, so only this separate result shows that the unit loop
  // failed.
  EXPECT_EQ(units, -1);
  ASSERT_NE(param.first_group->mngr_units, nullptr);
  EXPECT_EQ(param.first_group->mngr_units->next, nullptr);  // the unit before stays
  // A statement takes it.
  EXPECT_EQ(parse(pes({group(0x01, statement(bitmap))})), 1);
  EXPECT_EQ(units, 1);
}

TEST_F(PesTest, TrailingLoopBytesAreSkipped) {
  // A unit header takes five bytes and only three are left over, too few to begin another unit.
  Bytes loop = cat({unit(0x20, {0x41}), Bytes{0x1F, 0x20, 0x00}});
  ASSERT_EQ(parse(pes({group(0x01, statement(loop))})), 1);
  EXPECT_EQ(units, 1);
  EXPECT_NE(param.first_group->stmt_units, nullptr);
  // The CRC comes right after the loop, so a correct value proves that the three leftover bytes
  // were consumed.
  EXPECT_EQ(param.first_group->CRC_16, 0x1234);
}

TEST_F(PesTest, UnitLoopsStayInsideTheData) {
  // Loop lengths that claim more than the PES or the group holds.
  Bytes st = cat({{0x3F}, u24(0x400), unit(0x20, {0x41, 0x42})});
  Bytes data = cat({{0x80, 0xFF, 0xF0, 0x04, 0, 0, 0, uint8_t(st.size())}, st, {0x12, 0x34}});
  EXPECT_EQ(parse(data), 1);
  EXPECT_EQ(param.first_group->stmt_units->data_unit_size, 2u);
  // The loop length of 7 is true, five header bytes and two of data, but the unit claims 0x7FFF
  // bytes. Such a unit is refused, not shortened.
  Bytes lying_unit = cat({{0x3F}, u24(7), {0x1F, 0x20, 0x00, 0x7F, 0xFF, 0x41, 0x42}});
  EXPECT_EQ(parse(pes({group(0x01, lying_unit)})), -21);
  // A group size smaller than its content bounds the loop as well.
  Bytes st2 = cat({{0x3F}, u24(8), unit(0x20, {0x41, 0x42, 0x43})});
  // The group size is given as 6 although the statement has 12 bytes, so after the four leading
  // bytes just two are left for the loop. The unit data then lies outside the group; the test asks
  // only for a negative result, not for a certain code.
  Bytes data2 = cat({{0x80, 0xFF, 0xF0, 0x04, 0, 0, 0, 6}, st2, {0x12, 0x34}});
  EXPECT_LT(parse(data2), 0);
}

TEST_F(PesTest, LanguageSelectionState) {
  CCPARS_Set_LangIndex(0, 255);
  EXPECT_EQ(CCPARS_Get_LangIndex(0), 255);
  CCPARS_Set_IsdbtType(0, 4);
  // Setting the broadcast type also puts the language index back to 1, so a language must be
  // chosen after the type and not before.
  EXPECT_EQ(CCPARS_Get_LangIndex(0), 1);
  EXPECT_EQ(CCPARS_Get_IsdbtType(0), 4);
  CCPARS_Set_LangIndex(1, 3);
  EXPECT_EQ(CCPARS_Get_LangIndex(1), 3);
  // The index set for type 1 must not leak into type 0.
  EXPECT_EQ(CCPARS_Get_LangIndex(0), 1);
}

TEST(CaptionLog, LinesAreMaskedAndCut) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&buf, &size);
  CCPARS_Set_LogStream(mem);
  // Zero would silence even errors, so it is raised to 1. FLOW lines are then masked out, and
  // "hidden" must not reach the stream.
  CCPARS_Set_LogLevel(0);  // taken as errors only
  EXPECT_EQ(CCPARS_Get_LogLevel(), 1);
  CCPARS_Log(CCPARS_LOG_FLOW, "hidden\n");
  // A line is cut to 255 characters. The cut text has no newline, so "shown" follows it directly
  // in the expected output.
  CCPARS_Log(CCPARS_LOG_ERROR, "%s", std::string(400, 'x').c_str());
  CCPARS_Set_LogLevel(CCPARS_LOG_ERROR | CCPARS_LOG_FLOW);
  CCPARS_Log(CCPARS_LOG_FLOW, "shown\n");
  // Detached before fclose, so the logger does not keep a closed stream.
  CCPARS_Set_LogStream(nullptr);
  CCPARS_Set_LogLevel(1);
  fclose(mem);
  // The buffer and its size are final only after fclose. The buffer then belongs to the caller,
  // hence the free below.
  std::string out(buf, size);
  free(buf);
  EXPECT_EQ(out, std::string(255, 'x') + "shown\n");
}

}  // namespace
