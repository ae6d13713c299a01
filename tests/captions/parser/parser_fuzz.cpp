// Fuzz harness: caption PES parser and the code interpreter over every unit,
// DRCS and bitmap units included, for each broadcast type.
#include <cstddef>
#include <cstdint>

#include "captions/bits/bitparser.h"
#include "captions/parser/ccpars.h"
#include "captions/text/ccpars_conv.h"

namespace {

// Reads the last PNG byte, so a length beyond the buffer turns into an out-of-range read. The
// constant reply of 1 lets parsing go on.
int answer(subtitle_ctx*, int, int, int, int, CCPARS_Bitmap* bmp) {
  if (bmp && bmp->png_length > 0) {
    volatile uint8_t sink = bmp->png_data[bmp->png_length - 1];
    (void)sink;
  }
  return 1;
}
void draw(subtitle_ctx*, int, const uint8_t*) {}
const CCPARS_Renderer kRenderer = {answer, draw};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 40000) return 0;
  // Reader, log stream and renderer are set up once per process and reused for all inputs.
  static bitparser* bp = [] {
    bitparser* b = nullptr;
    bitparser_create(&b);
    CCPARS_Set_LogStream(fopen("/dev/null", "w"));
    CCPARS_Set_Renderer(&kRenderer);
    return b;
  }();
  // The first byte drives the set-up and the PES starts after it. For 0x83, 131 % 4 is 3, giving
  // broadcast type 4, and the top bit makes ctx.type 1.
  const int isdbt_type = 1 + data[0] % 4;
  subtitle_ctx ctx{};
  ctx.isdbt_type = isdbt_type;
  ctx.type = data[0] >> 7;
  ctx.disp_w = ctx.area_w = 960;
  ctx.disp_h = ctx.area_h = 540;
  ctx.def_font_w = ctx.def_font_h = 36;
  ctx.def_hspace = 4;
  ctx.def_vspace = 24;
  ctx.mode = 1;
  CCPARS_Set_IsdbtType(ctx.type, isdbt_type);
  CCPARS_PES_Param param{};
  int units = 0;
  // The result is ignored on purpose of coverage: groups linked before a failure are still in
  // param, and the loop below interprets them too.
  CCPARS_Parse_CCPES(&ctx, bp, data + 1, static_cast<int>(size - 1), &param, &units);
  for (CCPARS_DataGroup* g = param.first_group; g; g = g->next) {
    // Low four bits of zero mark management data; other values are statements, which get a fresh
    // position init before their units are walked.
    const bool mngr = (g->data_group_id & 0x0F) == 0;
    if (!mngr) CCPARS_Parse_Pos_Init(&ctx, 0, 2, 0);
    ctx.code_count = 0;
    for (CCPARS_DataUnit* u = mngr ? g->mngr_units : g->stmt_units; u; u = u->next) {
      // An empty unit has a null data pointer, so it is skipped.
      if (!u->data) continue;
      const int n = static_cast<int>(u->data_unit_size);
      switch (u->data_unit_parameter) {
        case 0x20: CCPARS_Walk_Statement(&ctx, mngr, bp, u->data, n); break;
        case 0x30:
        case 0x31: CCPARS_DRCS_Process(bp, u->data, n, u->data_unit_parameter); break;
        case 0x35: CCPARS_Bitmap_Process(&ctx, bp, u->data, n); break;
        default: break;
      }
    }
  }
  // Freed only after the walks, which read unit data held by these groups.
  CCPARS_Free_DataGroup(param.first_group);
  // Look-ups over whatever the store holds now.
  for (int set = 12; set <= 27; ++set) {
    // The remainder is 0 to 93, so both bytes stay within 0x21 to 0x7E, the range of 94-character
    // sets.
    const uint8_t bytes[2] = {static_cast<uint8_t>(0x21 + size % 94),
                              static_cast<uint8_t>(0x21 + data[0] % 94)};
    CCPARS_Get_DRCS(bytes, set, 16, 16);
  }
  // For other sizes the fonts stay, and a later input may draw them.
  if (size % 7 == 0) CCPARS_DRCS_Clear();
  return 0;
}
