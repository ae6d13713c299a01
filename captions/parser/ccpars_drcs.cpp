// DRCS store (downloadable characters) and bitmap data units.
#include <cstring>

#include "captions/parser/ccpars_internal.h"
#include "common/kvo_memory.h"

using namespace kvo::captions;

namespace {

// One list per DRCS set: index 0 the 2-byte set DRCS-0, 1-15 DRCS-1..15.
CCPARS_DRCS_Code* g_head[CCPARS_DRCS_SETS] = {};
// Last node of each list, so that new codes are appended in arrival order. It is null exactly when
// the head is null.
CCPARS_DRCS_Code* g_tail[CCPARS_DRCS_SETS] = {};

// Frees a font list and its patterns. Geometric or zero-sized fonts have no pattern, and a partly
// read font can be freed as well because it was zeroed first.
void free_fonts(CCPARS_DRCS_Font* f) {
  while (f) {
    CCPARS_DRCS_Font* next = f->next;
    if (f->pattern) KVO_free(f->pattern);
    KVO_free(f);
    f = next;
  }
}

// Empties one set. Pointers obtained earlier from CCPARS_DRCS_First or CCPARS_Get_DRCS for this
// set are invalid afterwards.
void free_set(int set) {
  while (g_head[set]) {
    CCPARS_DRCS_Code* next = g_head[set]->next;
    free_fonts(g_head[set]->fonts);
    KVO_free(g_head[set]);
    g_head[set] = next;
  }
  g_tail[set] = nullptr;
}

}  // namespace

extern "C" {

// Bits per pixel for the two bitmap modes; 0 marks a mode without pixel data.
int CCPARS_DRCS_Bits(int mode) { return mode == 0 ? 1 : mode == 1 ? 2 : 0; }

CCPARS_DRCS_Code* CCPARS_DRCS_First(int set_index) {
  return (set_index >= 0 && set_index < CCPARS_DRCS_SETS) ? g_head[set_index] : nullptr;
}

void CCPARS_DRCS_Clear(void) {
  for (int s = 0; s < CCPARS_DRCS_SETS; ++s) free_set(s);
}

// Unlinks and frees one node, then returns the older neighbour, or the newer one if there is no
// older, or null if the list is now empty.
CCPARS_DRCS_Code* CCPARS_Free_DRCS_Code(CCPARS_DRCS_Code* node) {
  if (!node) return nullptr;
  CCPARS_DRCS_Code* older = node->prev;
  CCPARS_DRCS_Code* newer = node->next;
  if (older) older->next = newer;
  if (newer) newer->prev = older;
  // A node does not record its set, so the ends of all lists are compared with it.
  for (int s = 0; s < CCPARS_DRCS_SETS; ++s) {
    if (g_head[s] == node) g_head[s] = newer;
    if (g_tail[s] == node) g_tail[s] = older;
  }
  free_fonts(node->fonts);
  KVO_free(node);
  return older ? older : newer;
}

// Reads a DRCS unit into the store and returns the end of the unit, or null on an error. Codes
// stored before the error stay in place, since nodes and fonts are linked before their contents
// are read; a later clear can then free them.
const uint8_t* CCPARS_DRCS_Process(bitparser* bp, const uint8_t* data, int size, int parameter) {
  if (!bp) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] DRCS handle is ERROR!\n", 1);
    return nullptr;
  }
  if (!data || size <= 0) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] DRCS Data Size is ERROR! (Data Size = %d Byte(s))\n",
               2, size);
    return nullptr;
  }
  point(bp, data, size);
  auto left = [&] { return size - consumed(bp, data); };
  // check is just a number for the log that tells which test failed.
  auto need = [&](int bytes, int check) {
    if (left() >= bytes) return true;
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] DRCS Data Size is ERROR! (Data Size = %d Byte(s))\n",
               check, left());
    return false;
  };
  bool seen[CCPARS_DRCS_SETS] = {};
  if (!need(1, 3)) return nullptr;
  const int number_of_code = static_cast<int>(read(bp, 8));
  for (int i = 0; i < number_of_code; ++i) {
    // Three bytes are the 16-bit character code and the font count read further down.
    if (!need(3, 4)) return nullptr;
    const uint16_t code = static_cast<uint16_t>(read(bp, 16));
    int set = 0;
    // In 1-byte units the high byte names the set: 0x4121 goes to set 1 as character 0x21. Other
    // units go to set 0.
    if (parameter == CCPARS_UNIT_DRCS_1BYTE) {
      const int number = code >> 8;
      if (number < 0x41 || number > 0x4F) {
        CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] DRCS Number is ERROR! (Number = %d)\n", 5,
                   number);
        return nullptr;
      }
      set = number - 0x40;
    }
    // Freed once per unit, at the first code for the set; freeing again would drop the codes this
    // unit has already added.
    if (!seen[set]) {
      // A DRCS unit replaces the sets it mentions.
      free_set(set);
      seen[set] = true;
    }
    auto* node = static_cast<CCPARS_DRCS_Code*>(KVO_malloc(sizeof(CCPARS_DRCS_Code)));
    if (!node) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[ISDBT_Caption:%d]mem alloc error!!\n", 6);
      CCPARS_Log(CCPARS_LOG_ERROR, "Failed to allocate New DRCS Structure Memory!\n");
      return nullptr;
    }
    std::memset(node, 0, sizeof *node);
    node->character_code = code;
    node->prev = g_tail[set];
    if (g_tail[set])
      g_tail[set]->next = node;
    else
      g_head[set] = node;
    g_tail[set] = node;
    CCPARS_Log(CCPARS_LOG_FLOW, "DRCS:0x%02X, CharCode:0x%04X\n", parameter, code);

    node->number_of_fonts = static_cast<uint8_t>(read(bp, 8));
    // Points at the link to fill next, so the first and later fonts are appended in the same way.
    CCPARS_DRCS_Font** ftail = &node->fonts;
    for (int f = 0; f < node->number_of_fonts; ++f) {
      if (!need(1, 7)) return nullptr;
      auto* font = static_cast<CCPARS_DRCS_Font*>(KVO_malloc(sizeof(CCPARS_DRCS_Font)));
      if (!font) {
        CCPARS_Log(CCPARS_LOG_ERROR, "[ISDBT_Caption:%d] mem alloc error!!\n", 8);
        CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] drcs_font is NULL\n", 8);
        return nullptr;
      }
      std::memset(font, 0, sizeof *font);
      *ftail = font;
      ftail = &font->next;
      font->fontId = static_cast<uint8_t>(read(bp, 4));
      font->mode = static_cast<uint8_t>(read(bp, 4));
      if (font->mode == 0 || font->mode == 1) {
        if (!need(3, 9)) return nullptr;
        font->depth = read(bp, 8);
        font->width = read(bp, 8);
        font->height = read(bp, 8);
        CCPARS_Log(CCPARS_LOG_FLOW, "%d, %d, %d\n", font->depth, font->width, font->height);
        const uint32_t pixels = font->width * font->height;
        // Rounded up to whole bytes at 1 or 2 bits per pixel: 36 x 36 is 1296 pixels, so 162 or
        // 324 bytes; 5 x 5 takes 4 or 7. Both sides are at most 255, so the product cannot
        // overflow.
        const uint32_t bytes = font->mode == 0 ? (pixels + 7) / 8 : (pixels + 3) / 4;
        if (static_cast<int>(bytes) > left()) {
          CCPARS_Log(CCPARS_LOG_ERROR,
                     "Pattern Data Size(%d) is more than remainded Raw Data Length(%d)!\n",
                     static_cast<int>(bytes), left());
          return nullptr;
        }
        if (bytes > 0) {
          font->pattern = static_cast<uint8_t*>(KVO_malloc(bytes));
          if (!font->pattern) {
            CCPARS_Log(CCPARS_LOG_ERROR, "Failed to allocate The DRCS Data Memory!\n");
            return nullptr;
          }
          std::memcpy(font->pattern, bp->cur, bytes);
          font->pattern_size = bytes;
          // memcpy does not move the parser, so it is advanced past the pattern here.
          for (uint32_t k = 0; k < bytes; ++k) bitparser_next_byte(bp);
        }
      } else {
        if (!need(4, 10)) return nullptr;
        font->regionX = read(bp, 8);
        font->regionY = read(bp, 8);
        font->geometric_length = static_cast<uint16_t>(read(bp, 16));
        if (font->geometric_length > left()) {
          CCPARS_Log(CCPARS_LOG_ERROR,
                     "[CCPARS][%d] DRCS Data Size is ERROR! (Data Size = %d Byte(s))\n", 11,
                     left());
          return nullptr;
        }
        // The geometric data is passed over and not kept; only its region and length are stored.
        for (int k = 0; k < font->geometric_length; ++k) bitparser_next_byte(bp);
      }
    }
  }
  // Leftover bytes are logged but do not make the unit fail.
  if (left() != 0)
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] WARNING!! Ramain DRCS Raw Data is NOT 0! (%d)\n", 12,
               left());
  return data + size;
}

// Finds the font for a character. The result belongs to the store and lasts until its set is
// replaced or cleared.
CCPARS_DRCS_Font* CCPARS_Get_DRCS(const uint8_t* bytes, int set_type, int width, int height) {
  if (!bytes || set_type < CCPARS_CS_DRCS0 || set_type > CCPARS_CS_DRCS15) return nullptr;
  const int set = set_type - CCPARS_CS_DRCS0;
  uint16_t key;
  bool whole;
  if (set == 0) {
    // Bit 7 is removed so that characters from GL and GR match the same code: A1 A2 and 21 22 both
    // give 0x2122.
    key = static_cast<uint16_t>(((bytes[0] & 0x7F) << 8) | (bytes[1] & 0x7F));
    whole = true;
  } else {
    key = bytes[0] & 0x7F;
    whole = false;
  }
  for (CCPARS_DRCS_Code* n = g_head[set]; n; n = n->next) {
    // For 1-byte sets the high byte of the stored code is the set number, so it is left out of the
    // comparison.
    const uint16_t stored = whole ? n->character_code : (n->character_code & 0xFF);
    if (stored != key || !n->fonts) continue;
    // A single font is returned whatever its size, so the caller must go by the font's own width
    // and height. With several, the size has to match exactly.
    if (!n->fonts->next) {
      CCPARS_Log(CCPARS_LOG_FLOW, "CCPARS_Get_DRCS Success [0x%04X, %d(%d), %d(%d)]\n", key, width,
                 n->fonts->width, height, n->fonts->height);
      return n->fonts;
    }
    for (CCPARS_DRCS_Font* f = n->fonts; f; f = f->next) {
      if (static_cast<int>(f->width) == width && static_cast<int>(f->height) == height) {
        CCPARS_Log(CCPARS_LOG_FLOW, "CCPARS_Get_DRCS Success [0x%04X, %d, %d]\n", key, width,
                   height);
        return f;
      }
    }
  }
  CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] CCPARS_Get_DRCS Fail[0x%04X, %d, %d]\n", 13, key,
             width, height);
  return nullptr;
}

// Splits a bitmap unit into position, flashing colour indexes and PNG data, and passes it to the
// renderer.
int CCPARS_Bitmap_Process(subtitle_ctx* ctx, bitparser* bp, const uint8_t* data, int size) {
  static const char* fn = "CCPARS_Bitmap_Process";
  if (!ctx || !bp || !data || size <= 0) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[%s] p_sub_ctx:#%p, handle:#%p, raw:#%p, size:%d\n", fn,
               static_cast<void*>(ctx), static_cast<void*>(bp), static_cast<const void*>(data),
               size);
    return -1;
  }
  point(bp, data, size);
  CCPARS_Bitmap bmp{};
  if (size < 5) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[%s] p_sub_ctx:#%p, handle:#%p, raw:#%p, size:%d\n", fn,
               static_cast<void*>(ctx), static_cast<void*>(bp), static_cast<const void*>(data),
               size);
    return -1;
  }
  bmp.x_position = static_cast<int32_t>(read(bp, 16));
  bmp.y_position = static_cast<int32_t>(read(bp, 16));
  bmp.flc_count = static_cast<int32_t>(read(bp, 8));
  CCPARS_Log(CCPARS_LOG_FLOW, "[%s] x:%d, y:%d, flc_idx_num:%d\n", fn, bmp.x_position,
             bmp.y_position, bmp.flc_count);
  if (5 + bmp.flc_count > size) {
    // The flashing indexes would reach past the unit: no PNG is left.
    CCPARS_Log(CCPARS_LOG_ERROR, "[%s] flashing colours (%d) exceed the unit (%d)\n", fn,
               bmp.flc_count, size);
    return -1;
  }
  if (bmp.flc_count > 0) {
    bmp.flc_indexes = static_cast<uint8_t*>(KVO_malloc(bmp.flc_count));
    if (!bmp.flc_indexes) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] allocation error\n", fn);
      return 0;
    }
    for (int i = 0; i < bmp.flc_count; ++i) bmp.flc_indexes[i] = static_cast<uint8_t>(read(bp, 8));
  }
  // What follows the 5 header bytes and the indexes is the PNG: size 105 with 3 indexes leaves 97.
  // It may be 0.
  bmp.png_length = size - 5 - bmp.flc_count;
  // Points into the unit's own data. Together with the indexes freed below, it is meant for use
  // during the render call.
  bmp.png_data = bp->cur;
  CCPARS_Render(ctx, 0, CCPARS_RENDER_BITMAP, 0, 0, &bmp);
  if (bmp.flc_indexes) KVO_free(bmp.flc_indexes);
  return 0;
}

}  // extern "C"
