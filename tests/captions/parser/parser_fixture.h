// Shared set-up of the parser tests: a caption context, a bit reader and a
// renderer that records its requests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "captions/bits/bitparser.h"
#include "captions/parser/ccpars.h"
#include "captions/text/ccpars_conv.h"

namespace captest {

// One renderer call as seen by the tests. The last two fields are -1 when no bitmap was passed,
// which keeps that case apart from a bitmap with no PNG bytes or indexes, where they are 0.
struct Request {
  int request, arg, amount;
  int png_length;
  int flc_count;
};

struct Recorder {
  std::vector<Request> requests;
  std::vector<CCPARS_Char> drawn;
  // Handed back to the parser for every request, so a test can change it to imitate another
  // renderer reply.
  int answer = 1;
};

// The renderer callbacks carry no user pointer, so they reach the running test's recorder through
// this global. It is valid only between SetUp and TearDown, and a callback outside that span would
// dereference null.
inline Recorder* g_recorder = nullptr;

inline int record_request(subtitle_ctx*, int, int request, int arg, int amount,
                          CCPARS_Bitmap* bmp) {
  g_recorder->requests.push_back(
      {request, arg, amount, bmp ? bmp->png_length : -1, bmp ? bmp->flc_count : -1});
  return g_recorder->answer;
}
inline void record_char(subtitle_ctx*, int set_type, const uint8_t* bytes) {
  // Both bytes are read whatever the set, so the caller must supply two even for a one-byte
  // character.
  g_recorder->drawn.push_back({set_type, bytes[0], bytes[1]});
}
inline const CCPARS_Renderer kRecordingRenderer = {record_request, record_char};

class ParserTest : public ::testing::Test {
 protected:
  // Parser settings and the DRCS store outlive a single test, so they are reset here. The recorder
  // must be in place before init runs, since the renderer is already installed by then.
  void SetUp() override {
    ASSERT_EQ(bitparser_create(&bp), 0);
    g_recorder = &rec;
    CCPARS_Set_Renderer(&kRecordingRenderer);
    CCPARS_Set_LogStream(stderr);
    CCPARS_Palette_Init(4);
    CCPARS_GroupType_Reset();
    CCPARS_DRCS_Clear();
    init(3);
  }
  void TearDown() override {
    CCPARS_Set_Renderer(nullptr);
    CCPARS_Set_Observer(nullptr, nullptr);
    CCPARS_DRCS_Clear();
    bitparser_destroy(bp);
    g_recorder = nullptr;
  }

  // A page of the given broadcast type at scale 1, after position init.
  void init(int isdbt_type, int type = 0) {
    // Value-initialising the whole context drops everything from an earlier page, so init can be
    // called again within a test.
    ctx = subtitle_ctx{};
    ctx.isdbt_type = isdbt_type;
    ctx.type = type;
    const bool oneseg = isdbt_type == 1 || isdbt_type == 2;
    ctx.disp_w = ctx.area_w = oneseg ? 320 : 960;
    ctx.disp_h = ctx.area_h = oneseg ? 60 : 540;
    ctx.def_font_w = ctx.def_font_h = oneseg ? 18 : 36;
    ctx.def_hspace = ctx.def_vspace = oneseg ? 1 : 4;
    ctx.default_color = CCPARS_CLUT[8];
    ctx.mode = isdbt_type == 2 ? 0x21 : 0x01;
    ctx.plane = ctx.prev_plane = -1;
    CCPARS_Set_IsdbtType(type, isdbt_type);
    // Runs after the geometry and type are filled in, because it works on this context.
    CCPARS_Parse_Pos_Init(&ctx, 0, 2, 0);
    // Wiped last, so requests made during set-up do not show up in a test's counts. This also puts
    // answer back to 1.
    rec = Recorder{};
  }

  // Handles every code of a statement body; returns the walk's result.
  int walk(const std::vector<uint8_t>& body, int mngr = 0) {
    return CCPARS_Walk_Statement(&ctx, mngr, bp, body.data(), static_cast<int>(body.size()));
  }

  std::vector<int> requests() const {
    std::vector<int> r;
    for (const auto& q : rec.requests) r.push_back(q.request);
    return r;
  }

  bitparser* bp = nullptr;
  subtitle_ctx ctx{};
  Recorder rec;
};

}  // namespace captest
