// kvo-capdump: dumps caption PES (a dump of PES data fields, or a transport
// stream) as groups and tagged text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "captions/bits/bitparser.h"
#include "captions/parser/caption_stream_reader.h"
#include "captions/parser/caption_text.h"
#include "captions/parser/ccpars.h"
#include "captions/text/ccpars_conv.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

using namespace kvo::captions;

namespace {

constexpr const char* kHelp =
    "usage: kvo-capdump [--root DIR] [--type 1-4] [--es-text] [--pid PID] IN.es|IN.ts\n"
    "Decodes the caption data groups of a caption elementary stream or a transport stream\n"
    "and prints each statement's text and control codes.\n"
    "  --root DIR  the platform root (an existing folder; the caption font is read there)\n"
    "  --type      broadcast type: 1 Japan one-seg, 2 Brazil one-seg, 3 Japan full-seg\n"
    "              (default), 4 Brazil full-seg\n"
    "  --es-text   print the tagged text form of the statements\n"
    "  --pid       caption PID of a transport stream (default: first caption stream of the PMT)\n"
    "example: kvo-capdump build/run-root/sim/air/557143.ts\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-capdump", what); }

// The half-width form of an alphanumeric-set character (ASCII, with the yen
// sign and the overline for 0x5C and 0x7E); empty outside the set's range.
std::string alnum_half_width(uint8_t byte) {
  // Dropping the top bit makes both forms of a code give the same character: 0x41 and 0xC1 both
  // give "A". A space (0x20) or 0x7F gives an empty string.
  const uint8_t b = byte & 0x7F;
  if (b < 0x21 || b > 0x7E) return {};
  if (b == 0x5C) return utf8(0x00A5);
  if (b == 0x7E) return utf8(0x203E);
  return std::string(1, static_cast<char>(b));
}

// One Dumper serves the whole run, so the context carries sizes, colours and mode from one PES to
// the next. The parser calls observe() for the codes of a statement body, observe() appends to
// unit, and walk_units() prints unit once the body is done. The observer holds this object's
// address, so it must stay in place while registered.
struct Dumper {
  subtitle_ctx ctx{};
  bool es_text = false;
  std::string unit;  // text of the unit being walked
  // The cursor position right after the last character. If the next one starts elsewhere,
  // observe() prints a new position tag; -1 means no character yet.
  int last_x = -1, last_y = -1;

  // Starts again from a zeroed context, so any field whose starting value is not 0 has to be set
  // here. It must run before the first dump().
  void reset_context(int isdbt_type) {
    ctx = subtitle_ctx{};
    ctx.isdbt_type = isdbt_type;
    ctx.type = 0;
    // One-seg and full-seg differ in plane and character size. With full-seg a character takes
    // 36+4 by 36+24 dots, so the 960x540 plane holds 24 columns and 9 rows.
    const bool oneseg = isdbt_type == 1 || isdbt_type == 2;
    ctx.disp_w = ctx.area_w = oneseg ? 320 : 960;
    ctx.disp_h = ctx.area_h = oneseg ? 60 : 540;
    ctx.def_font_w = ctx.font_w = oneseg ? 18 : 36;
    ctx.def_font_h = ctx.font_h = oneseg ? 18 : 36;
    ctx.def_hspace = ctx.hspace = oneseg ? 1 : 4;
    ctx.def_vspace = ctx.vspace = oneseg ? 1 : 24;
    ctx.fg_color = ctx.half_fg_color = CCPARS_CLUT[7];
    ctx.bg_color = ctx.half_bg_color = ctx.raster_color = CCPARS_CLUT[8];
    ctx.default_color = CCPARS_CLUT[8];
    ctx.mode = isdbt_type == 2 || isdbt_type == 4 ? 0x21 : 0x01;
    // The repeat count and the ratios cannot stay at the 0 of the cleared context: 1 means a
    // character once, 1.0 means unscaled.
    ctx.repeat_count = 1;
    ctx.ratio_x = ctx.ratio_y = ctx.drcs_ratio_x = ctx.drcs_ratio_y = 1.0;
    ctx.plane = ctx.prev_plane = -1;
  }

  // Static because the parser takes a plain function pointer; user is the Dumper given to
  // CCPARS_Set_Observer(). It both records text and moves the context's cursor, so the positions
  // printed depend on it running for each character.
  static void observe(void* user, subtitle_ctx* c, int, const CCPARS_CodeInfo* info) {
    auto* d = static_cast<Dumper*>(user);
    std::string t = code_text(*info, c->isdbt_type);
    // The alphanumeric set is full width in Japan, but middle size is half
    // width: there its characters are written in their half-width forms.
    if (info->ch.set_type == CCPARS_CS_ALNUM && (c->isdbt_type == 1 || c->isdbt_type == 3) &&
        (c->mode & SUBTITLE_MODE_SIZE_BITS) == SUBTITLE_MODE_HALF_WIDTH)
      t = alnum_half_width(info->ch.byte1);
    // A run of adjacent characters gets one tag, at its start. A change of colour or size alone
    // adds no tag, and codes that are not characters get none either.
    if (!d->es_text && info->ch.set_type != CCPARS_CS_NONE &&
        (c->act_x != d->last_x || c->act_y != d->last_y)) {
      // Where the next character lands, with its size and colours.
      char buf[128];
      // Four 11-character numbers, two 8-digit colours and 13 fixed characters make 73 at most,
      // well within the buffer.
      std::snprintf(buf, sizeof buf, "[%d,%d %dx%d fg=%04X bg=%04X]", c->act_x, c->act_y, c->font_w,
                    c->font_h, c->fg_color, c->bg_color);
      d->unit += buf;
    }
    d->unit += t;
    if (info->ch.set_type != CCPARS_CS_NONE) {
      // The interpreter does not move the cursor for characters: do it here.
      CCPARS_Cursor_CRLF(c, 0, 1, 1);
      CCPARS_Cursor_Forward(c, 0, 1, 0);
      // Taken after the advance, so the next character of the same run compares equal and gets no
      // tag.
      d->last_x = c->act_x;
      d->last_y = c->act_y;
    }
  }

  // Handles one group's units in two passes, so a statement can use a DRCS pattern whose unit
  // stands after it in the list. mngr is handed on to the statement walker: 1 for management data,
  // 0 for a statement.
  void walk_units(bitparser* bp, CCPARS_DataUnit* units, int mngr) {
    // DRCS patterns first, then the statement bodies.
    for (CCPARS_DataUnit* u = units; u; u = u->next) {
      if (!u->data || (u->data_unit_parameter != 0x30 && u->data_unit_parameter != 0x31)) continue;
      if (!CCPARS_DRCS_Process(bp, u->data, static_cast<int>(u->data_unit_size),
                               u->data_unit_parameter)) {
        // A refused DRCS unit is skipped without failing the PES; the remaining units and the
        // statement bodies are still handled.
        std::fprintf(stderr, "kvo-capdump: DRCS unit refused\n");
        continue;
      }
      print_drcs(u);
    }
    for (CCPARS_DataUnit* u = units; u; u = u->next) {
      if (!u->data || u->data_unit_parameter != 0x20) {
        if (u->data && u->data_unit_parameter == 0x35 && !es_text)
          std::printf("    <bitmap %u bytes>\n", u->data_unit_size);
        continue;
      }
      // observe() only appends, so without this the text of the previous body would be printed
      // again.
      unit.clear();
      CCPARS_Walk_Statement(&ctx, mngr, bp, u->data, static_cast<int>(u->data_unit_size));
      // A body that produced no text prints no line. The text goes in as an argument, so a percent
      // sign in a caption is printed as it is.
      if (!unit.empty()) std::printf(es_text ? "%s\n" : "    %s\n", unit.c_str());
    }
  }

  // Prints from the pattern store and not from the unit's bytes, so it must run after
  // CCPARS_DRCS_Process() has accepted the unit.
  void print_drcs(const CCPARS_DataUnit* u) {
    // The unit replaced the sets it names; print those sets' codes.
    bool sets[CCPARS_DRCS_SETS] = {};
    // A 0x31 unit fills set 0; a 0x30 unit fills sets from 1 up.
    if (u->data_unit_parameter == 0x31) {
      sets[0] = true;
    } else {
      for (int s = 1; s < CCPARS_DRCS_SETS; ++s) sets[s] = CCPARS_DRCS_First(s) != nullptr;
      // Only sets this unit mentioned: walk the unit's code list.
      bool named[CCPARS_DRCS_SETS] = {};
      const uint8_t* p = u->data;
      uint32_t n = u->data_unit_size;
      if (n >= 1) {
        // The first code's set byte is enough for the usual one-set unit;
        // every code of the unit is checked by its node in the store below.
        for (int s = 1; s < CCPARS_DRCS_SETS; ++s)
          for (CCPARS_DRCS_Code* c = CCPARS_DRCS_First(s); c; c = c->next)
            if (n >= 3 && (c->character_code >> 8) == p[1]) named[s] = true;
      }
      for (int s = 0; s < CCPARS_DRCS_SETS; ++s) sets[s] = named[s];
    }
    for (int s = 0; s < CCPARS_DRCS_SETS; ++s) {
      if (!sets[s]) continue;
      for (CCPARS_DRCS_Code* c = CCPARS_DRCS_First(s); c; c = c->next) {
        // A code can have several fonts, and each is printed as a block of its own.
        for (CCPARS_DRCS_Font* f = c->fonts; f; f = f->next) {
          if (es_text) {
            // The id is the low byte of the code in decimal: code 0x4121 gives id 33.
            std::printf("<DRCS set=\"%d\" id=\"%d\">\n%s</DRCS>\n", s, c->character_code & 0xFF,
                        drcs_rows(*f).c_str());
          } else {
            std::printf("    DRCS set %d code 0x%04X font %d mode %d depth %u %ux%u\n%s", s,
                        c->character_code, f->fontId, f->mode, f->depth, f->width, f->height,
                        drcs_rows(*f).c_str());
          }
        }
      }
    }
  }

  // False when the PES was refused.
  bool dump(bitparser* bp, const CaptionPes& pes, int index) {
    // Zeroed so that first_group is null, and the loop below sees an empty list, if the parser
    // stops before it links a group.
    CCPARS_PES_Param param{};
    int units = 0;
    int n = CCPARS_Parse_CCPES(&ctx, bp, pes.data.data(), static_cast<int>(pes.data.size()), &param,
                               &units);
    // The heading comes before the refusal message, so a refused PES still shows in the dump. A
    // negative pts_ms means the PES has no time, and none is printed.
    if (!es_text) {
      std::printf("PES %d", index);
      if (pes.pts_ms >= 0) std::printf(" pts %lld ms", static_cast<long long>(pes.pts_ms));
      std::printf(" %zu bytes, %s\n", pes.data.size(),
                  param.data_identifier == 0x81 ? "superimpose" : "caption");
    }
    // The loop below runs even after a refusal, so groups linked before the parser gave up are
    // still printed.
    if (n < 0) std::fprintf(stderr, "kvo-capdump: PES %d refused (%d)\n", index, n);
    for (CCPARS_DataGroup* g = param.first_group; g; g = g->next) {
      // The low four bits are 0 for management data, otherwise the language number of a statement;
      // bit 0x20 tells group B from A. An id of 0x21 is group B, language 1.
      const int data_type = g->data_group_id & 0x0F;
      const char group = (g->data_group_id & 0x20) ? 'B' : 'A';
      if (data_type == 0) {
        if (es_text) {
          // One line per language (an empty line when the data names none).
          for (int i = 0; i < g->num_languages; ++i) {
            // Three letters packed in 24 bits, first letter highest: 0x6A706E prints as "jpn".
            uint32_t l = g->languages[i].ISO_639_language_code;
            std::printf("<Closed caption management data for language: %c%c%c>\n", l >> 16 & 0xFF,
                        l >> 8 & 0xFF, l & 0xFF);
          }
          if (g->num_languages == 0) std::printf("\n");
        } else {
          std::printf("  management group %c, TMD %d", group, g->mngr_TMD);
          // Printed in hexadecimal because each four bits hold one decimal digit: 0x012345 reads
          // as 01:23:45.
          if (g->mngr_TMD == 2) std::printf(", OTM %06X.%03X", g->OTM_hms, g->OTM_ms);
          for (int i = 0; i < g->num_languages; ++i) {
            const CCPARS_LangEntry& e = g->languages[i];
            uint32_t l = e.ISO_639_language_code;
            std::printf(", language %d %c%c%c format %d DMF %d", e.language_tag, l >> 16 & 0xFF,
                        l >> 8 & 0xFF, l & 0xFF, e.format, e.DMF);
          }
          std::printf("\n");
        }
        walk_units(bp, g->mngr_units, 1);
      } else {
        if (!es_text) {
          std::printf("  statement group %c, language %d, TMD %d", group, data_type, g->stmt_TMD);
          if (g->stmt_TMD == 1 || g->stmt_TMD == 2)
            std::printf(", STM %06X.%03X", g->STM_hms, g->STM_ms);
          std::printf("\n");
        }
        // Each statement group starts with fresh counters and a fresh writing position, while the
        // other context fields set by earlier groups are left to the parser.
        ctx.code_count = 0;
        ctx.cs_seen = 0;
        CCPARS_Parse_Pos_Init(&ctx, 0, 2, 0);
        // Makes the first character of the group print its tag, even where the previous group
        // ended at the same position.
        last_x = last_y = -1;
        walk_units(bp, g->stmt_units, 0);
      }
    }
    // The units are reached through the groups, so the list is freed only after both kinds of
    // group have been walked.
    CCPARS_Free_DataGroup(param.first_group);
    return n >= 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  int type = 3;
  // -1 lies outside the accepted range, since 0 is a PID the option allows; it asks for the first
  // caption stream.
  int pid = -1;
  bool es_text = false;
  const char* in = nullptr;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long long v = 0;
    // Checked once here, so the ++i in the branches below cannot run past the arguments.
    if ((a == "--type" || a == "--pid" || a == "--root") && i + 1 >= argc)
      return usage(a + " needs a value");
    if (a == "--type") {
      if (!kvo::tools::read_number(argv[++i], 1, 4, &v))
        return usage(std::string("--type ") + argv[i] + " is not 1 to 4");
      type = static_cast<int>(v);
    } else if (a == "--pid") {
      if (!kvo::tools::read_number(argv[++i], 0, 0x1FFF, &v))
        return usage(std::string("--pid ") + argv[i] + " is not a PID 0 to 0x1FFF");
      pid = static_cast<int>(v);
    } else if (a == "--root") {
      root = argv[++i];
    } else if (a == "--es-text") {
      es_text = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here; it is taken as the input name.
      return usage("unknown option " + a);
    } else if (in != nullptr) {
      return usage(std::string("one input only, not also ") + a);
    } else {
      in = argv[i];
    }
  }
  if (!in) return usage("no input file given");
  if (root && !kvo::tools::use_root("kvo-capdump", root)) return 1;
  std::vector<uint8_t> file;
  if (!kvo::tools::read_input("kvo-capdump", in, file)) return 1;
  std::vector<CaptionPes> pes;
  const std::string name = in;
  // The name alone decides the format, and case matters: anything not ending in ".ts" is split as
  // an elementary stream.
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ts") == 0) {
    TsCaptions ts;
    std::string err;
    if (!read_caption_ts(file, pid, &ts, &err)) {
      std::fprintf(stderr, "kvo-capdump: %s: %s\n", in, err.c_str());
      return 1;
    }
    if (!es_text) {
      std::printf("caption PID 0x%04X", ts.pid);
      if (ts.component_tag >= 0) std::printf(", component tag 0x%02X", ts.component_tag);
      std::printf("\n");
    }
    pes = std::move(ts.pes);
  } else {
    pes = split_caption_es(file);
    if (pes.empty()) {
      std::fprintf(stderr, "kvo-capdump: %s holds no caption PES data field\n", in);
      return 1;
    }
  }

  // These calls set state shared by the whole parser, so they come before the first dump(). Its
  // log goes to standard error, which keeps standard output for the dump.
  CCPARS_Set_LogStream(stderr);
  CCPARS_Palette_Init(4);
  CCPARS_GroupType_Reset();
  CCPARS_Set_IsdbtType(0, type);
  CCPARS_Set_Default_GSet(0, type);
  bitparser* bp = nullptr;
  if (bitparser_create(&bp) != 0) return 1;
  Dumper d;
  d.es_text = es_text;
  d.reset_context(type);
  CCPARS_Set_Observer(&Dumper::observe, &d);
  size_t refused = 0;
  // DRCS patterns stay in the store between PES, so a later PES can use those an earlier one sent.
  // This is why the PES go through in stream order and the store is cleared after the loop.
  for (size_t i = 0; i < pes.size(); ++i)
    refused += d.dump(bp, pes[i], static_cast<int>(i)) ? 0 : 1;
  // The observer points at d, so it is removed before d goes out of scope.
  CCPARS_Set_Observer(nullptr, nullptr);
  CCPARS_DRCS_Clear();
  bitparser_destroy(bp);
  // Some refused PES do not fail the run; it fails when none was parsed. An empty list from a
  // transport stream also ends here, as 0 equals 0.
  if (refused == pes.size()) {
    std::fprintf(stderr, "kvo-capdump: no PES of %s could be parsed (%zu refused)\n", in, refused);
    return 1;
  }
  return 0;
}
