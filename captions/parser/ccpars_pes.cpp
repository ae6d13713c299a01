// Caption PES: data groups, management and statement data, data units.
#include <cstring>

#include "captions/parser/ccpars_internal.h"
#include "common/kvo_memory.h"

using namespace kvo::captions;

namespace {

// Turns one caption PES into a linked list of data groups, each carrying lists of data units.
// CCPARS_Parse_CCPES reads the PES header, then per group a header, the management or statement
// fields, a unit loop and the CRC, with PesReader checking the remaining bytes before the fields.
// CCPARS_Parse_DataUnit reads one unit loop and leaves the shared bit reader at the loop's end,
// even on failure, so the group's CRC can follow. Groups are linked in before they are filled, so
// after an error the list may hold a partial group, and the caller releases it with
// CCPARS_Free_DataGroup.
constexpr int kSizeError = -1000;

// Releases a whole list with the payloads its units own; next is saved because the node is gone
// after KVO_free.
CCPARS_DataUnit* free_units(CCPARS_DataUnit* u) {
  while (u) {
    CCPARS_DataUnit* next = u->next;
    if (u->data) KVO_free(u->data);
    KVO_free(u);
    u = next;
  }
  return nullptr;
}

// One PES being read: the remaining-byte checks of every field.
struct PesReader {
  // Must have been pointed at data, since left() is the distance from data to the reader's current
  // byte. Fields therefore have to be read up to a byte boundary before the next check.
  bitparser* bp;
  const uint8_t* data;
  int length;
  int left() const { return length - consumed(bp, data); }
  // The field and at least one further byte lie inside the data.
  bool need(int bytes, int check) const {
    if (left() >= bytes + 1) return true;
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] PES Data Size is ERROR! (Data Size = %d Byte(s))\n",
               check, left());
    return false;
  }
};

// Maps format 8 to 11 onto disp_format 1 to 4, the values CCPARS_Parse_Default_Init switches on;
// anything else becomes 0 and gets its default layout.
void set_disp_format(subtitle_ctx* ctx, int format) {
  int f = 0;
  switch (format) {
    case 8: f = 1; break;
    case 9: f = 2; break;
    case 10: f = 3; break;
    case 11: f = 4; break;
    default: f = 0; break;
  }
  ctx->disp_format = f;
  CCPARS_Log(CCPARS_LOG_FLOW, "[%s] disp_format : %d\n", "CCPARS_Parse_CCPES", f);
}

// The loop may not reach past the group's announced size, nor past the PES
// bytes left before the group's CRC.
int bounded_loop(const PesReader& r, int loop, int group_left) {
  // With 60 bytes left, 58 are available; a group_left of 50 lowers that to 50, so a loop of 100
  // is cut to 50.
  int avail = r.left() - 2;
  if (group_left < avail) avail = group_left;
  // group_left is negative when the announced group size is smaller than the fields already read;
  // the loop then becomes empty.
  if (avail < 0) avail = 0;
  return loop < avail ? loop : avail;
}

}  // namespace

extern "C" {

// Returns 0 for an empty list and 1 otherwise. The pointer comes by value, so the caller's copy
// dangles afterwards and has to be cleared there.
int CCPARS_Free_DataGroup(CCPARS_DataGroup* first) {
  if (!first) return 0;
  while (first) {
    CCPARS_DataGroup* next = first->next;
    free_units(first->stmt_units);
    free_units(first->mngr_units);
    KVO_free(first);
    first = next;
  }
  return 1;
}

// Appends the units of one loop to *head and returns how many were added, or -1. cur must equal
// the reader's position on entry, because the remaining length is measured from it. After -1,
// units parsed before the bad one are still in the list and belong to the caller.
int CCPARS_Parse_DataUnit(bitparser* bp, const uint8_t* cur, int data_type, CCPARS_DataUnit** head,
                          int loop_length) {
  static const char* fn = "CCPARS_Parse_DataUnit";
  if (!bp || !head) return -1;
  const uint8_t* start = cur;
  int count = 0;
  CCPARS_DataUnit** tail = head;
  while (*tail) tail = &(*tail)->next;
  auto left = [&] { return loop_length - static_cast<int>(bp->cur - start); };
  auto fail = [&](CCPARS_DataUnit* unit) {
    int rest = left();
    CCPARS_Log(CCPARS_LOG_ERROR,
               "[%s] WARNING!! Data Unit Parsing Failed => Remain Data Unit Length is %d!\n", fn,
               rest);
    // Skips the rest of the loop so that the caller can go on with the bytes behind it.
    for (int i = 0; i < rest; ++i) bitparser_next_byte(bp);
    if (unit) {
      // Unlink the failed unit; the units before it stay.
      CCPARS_DataUnit** p = head;
      while (*p && *p != unit) p = &(*p)->next;
      if (*p) *p = nullptr;
      if (unit->data) KVO_free(unit->data);
      KVO_free(unit);
    }
    return -1;
  };
  // A unit header takes 5 bytes: separator, parameter and a 24-bit size.
  while (left() >= 5) {
    auto* unit = static_cast<CCPARS_DataUnit*>(KVO_malloc(sizeof(CCPARS_DataUnit)));
    if (!unit) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] mem alloc error!!\n", "CCPARS_Allocate_DataUnit");
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Failed to allocate New Data Unit Structure Memory!\n", fn);
      return fail(nullptr);
    }
    // Zeroing ends the list at this unit and leaves data null, which fail() relies on when it
    // releases a unit without payload.
    std::memset(unit, 0, sizeof *unit);
    *tail = unit;
    tail = &unit->next;
    unit->unit_separator = static_cast<uint8_t>(read(bp, 8));
    if (unit->unit_separator != 0x1F) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Data Unit Separator Code is Inavlid! [0x%X]\n", fn,
                 unit->unit_separator);
      return fail(unit);
    }
    unit->data_unit_parameter = static_cast<uint8_t>(read(bp, 8));
    uint8_t p = unit->data_unit_parameter;
    // The parameter is restricted for management data (data_type 0); statement units pass with any
    // value.
    if (data_type == 0 && p != 0x20 && p != 0x30 && p != 0x31 && p != 0x34) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Data Unit Parameter is Invalid! [0x%02X]\n", fn, p);
      return fail(unit);
    }
    unit->data_unit_size = read(bp, 24);
    if (unit->data_unit_size > CCPARS_MAX_UNIT_SIZE) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Statement Data Unit Size (%d) exceeds %d bytes!\n", fn,
                 static_cast<int>(unit->data_unit_size), CCPARS_MAX_UNIT_SIZE);
      return fail(unit);
    }
    // left() no longer includes the header here: in a loop of 20 bytes the first unit can hold at
    // most 15.
    if (static_cast<int>(unit->data_unit_size) > left()) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] Data Unit Size is more than remainded data length!\n", fn);
      return fail(unit);
    }
    // An empty unit stays in the list with null data and is counted.
    if (unit->data_unit_size > 0) {
      unit->data = static_cast<uint8_t*>(KVO_malloc(unit->data_unit_size));
      if (!unit->data) {
        CCPARS_Log(CCPARS_LOG_ERROR, "[%s] mem alloc error!!\n", fn);
        return fail(unit);
      }
      // The copy makes the unit independent of the PES buffer. memcpy does not move the reader, so
      // it is advanced separately.
      std::memcpy(unit->data, bp->cur, unit->data_unit_size);
      for (uint32_t i = 0; i < unit->data_unit_size; ++i) bitparser_next_byte(bp);
    }
    ++count;
  }
  // One to four stray bytes are too short for a header and are skipped without an error: a loop of
  // 12 with a 4-byte unit uses 9, skips 3 and returns 1.
  int rest = left();
  if (rest > 0) {
    CCPARS_Log(CCPARS_LOG_ERROR, "[%s] WARNING!! Data Unit is %d. Remain Data Unit Length is %d.\n",
               fn, count, rest);
    for (int i = 0; i < rest; ++i) bitparser_next_byte(bp);
  }
  return count;
}

// Returns the number of groups read, or a negative code. ctx may be null; then type is 0 and no
// display settings are stored. unit_count receives the result of the last unit loop parsed, not a
// sum over the groups.
int CCPARS_Parse_CCPES(subtitle_ctx* ctx, bitparser* bp, const uint8_t* data, int length,
                       CCPARS_PES_Param* param, int* unit_count) {
  if (!bp) return -1;
  if (unit_count) *unit_count = 0;
  if (!param) {
    CCPARS_Log(CCPARS_LOG_ERROR, "Pointer of PES caption parameter structure is NULL!\n");
    return -1;
  }
  // Cleared before the input checks, so freeing the list is valid after any later return.
  param->first_group = nullptr;
  if (!data || length < 2) return -1;
  // Matches the limit in point(), keeping the reader and PesReader in agreement about the size.
  if (length > 0xFFFF) length = 0xFFFF;
  point(bp, data, length);
  PesReader r{bp, data, length};
  const int type = ctx ? ctx->type : 0;

  param->data_identifier = static_cast<uint8_t>(read(bp, 8));
  if (param->data_identifier == 0x80) {
    CCPARS_Log(CCPARS_LOG_FLOW, "<<<<<<< SUBTITLE >>>>>>>\n");
  } else if (param->data_identifier == 0x81) {
    CCPARS_Log(CCPARS_LOG_FLOW, "<<<<<<< SUPERIMPOSE >>>>>>>\n");
  } else {
    CCPARS_Log(CCPARS_LOG_ERROR, " PES Data Identifier is Invalid! (0x%02X)\n",
               param->data_identifier);
    return -2;
  }
  if (length == 2) {
    CCPARS_Log(CCPARS_LOG_ERROR, "PES Data Size is ERROR!- 1 (Data Size = %d Byte(s))\n", length);
    return kSizeError;
  }
  param->private_stream_id = static_cast<uint8_t>(read(bp, 8));
  if (param->private_stream_id != 0xFF) {
    CCPARS_Log(CCPARS_LOG_ERROR, " Private Stream ID is Invalid! (0x%02X)\n",
               param->private_stream_id);
    return -3;
  }
  if (length == 3) {
    CCPARS_Log(CCPARS_LOG_ERROR, "PES Data Size is ERROR!- 2 (Data Size = %d Byte(s))\n", length);
    return kSizeError;
  }
  param->reserved = static_cast<uint8_t>(read(bp, 4));
  param->PES_data_packet_header_length = static_cast<uint8_t>(read(bp, 4));
  // The header bytes are skipped unread; a header that reaches the end of the data yields 0
  // groups, not an error.
  for (int i = 0; i < param->PES_data_packet_header_length && r.left() > 0; ++i)
    bitparser_next_byte(bp);
  if (r.left() <= 0) return 0;

  int groups = 0;
  CCPARS_DataGroup** tail = &param->first_group;
  int result = 0;
  while (r.left() > 0 && groups < CCPARS_MAX_GROUPS) {
    auto* g = static_cast<CCPARS_DataGroup*>(KVO_malloc(sizeof(CCPARS_DataGroup)));
    if (!g) {
      CCPARS_Log(CCPARS_LOG_ERROR, "[%s] mem alloc error!!\n", "CCPARS_Allocate_DataGroup");
      CCPARS_Log(CCPARS_LOG_ERROR, "Failed the memory allocation of caption data group!\n");
      result = -1001;
      break;
    }
    std::memset(g, 0, sizeof *g);
    *tail = g;
    tail = &g->next;

    if (!r.need(1, 1)) {
      result = kSizeError;
      break;
    }
    g->data_group_id = static_cast<uint8_t>(read(bp, 6));
    g->data_group_version = static_cast<uint8_t>(read(bp, 2));
    // Splits the 6-bit id: 0x21 gives group type 0x20 and data type 1, a statement. Data type 0
    // marks management data.
    const uint8_t group_type = g->data_group_id & 0x30;
    const uint8_t data_type = g->data_group_id & 0x0F;
    if (group_type != 0x00 && group_type != 0x20) {
      CCPARS_Log(CCPARS_LOG_ERROR, "Group Type of Data Group ID is Inavlid! (0x%02X)\n",
                 g->data_group_id);
      result = -6;
      break;
    }
    if (data_type > 8) {
      CCPARS_Log(CCPARS_LOG_ERROR, "Caption Data Type of Data Group ID is Inavlid! (0x%02X)\n",
                 g->data_group_id);
      result = -61;
      break;
    }
    // Runs before the group's size and contents are checked, so it is called even for a group that
    // fails later.
    track_group_type(type, data_type == 0, group_type);
    if (!r.need(4, 2)) {
      result = kSizeError;
      break;
    }
    g->data_group_link_number = static_cast<uint8_t>(read(bp, 8));
    g->last_data_group_link_number = static_cast<uint8_t>(read(bp, 8));
    g->data_group_size = static_cast<uint16_t>(read(bp, 16));
    if (g->data_group_size > CCPARS_MAX_UNIT_SIZE) {
      CCPARS_Log(CCPARS_LOG_ERROR, "Data Group Size(%d) exceeds %d bytes!\n", g->data_group_size,
                 CCPARS_MAX_UNIT_SIZE);
      result = -9;
      break;
    }
    const uint8_t* group_start = bp->cur;
    auto group_left = [&] { return g->data_group_size - static_cast<int>(bp->cur - group_start); };

    if (data_type == 0) {
      if (!r.need(1, 3)) {
        result = kSizeError;
        break;
      }
      g->mngr_TMD = static_cast<uint8_t>(read(bp, 2));
      read(bp, 6);
      if (g->mngr_TMD == 2) {
        if (!r.need(5, 4)) {
          result = kSizeError;
          break;
        }
        // 24 + 12 + 4 bits make up the 5 bytes checked above; the last 4 are discarded to get back
        // to a byte boundary.
        g->OTM_hms = read(bp, 24);
        g->OTM_ms = static_cast<uint16_t>(read(bp, 12));
        read(bp, 4);
      }
      if (!r.need(1, 5)) {
        result = kSizeError;
        break;
      }
      g->num_languages = static_cast<uint8_t>(read(bp, 8));
      if (g->num_languages > CCPARS_MAX_LANGUAGES) {
        CCPARS_Log(CCPARS_LOG_ERROR, "Management Data Language Numbers [%d] exceeds %d!\n",
                   g->num_languages, CCPARS_MAX_LANGUAGES);
        result = -11;
        break;
      }
      for (int i = 0; i < g->num_languages && result == 0; ++i) {
        CCPARS_LangEntry& l = g->languages[i];
        if (!r.need(1, 6)) {
          result = kSizeError;
          break;
        }
        l.language_tag = static_cast<uint8_t>(read(bp, 3));
        read(bp, 1);
        l.DMF = static_cast<uint8_t>(read(bp, 4));
        if (l.language_tag > 7) {
          CCPARS_Log(CCPARS_LOG_ERROR, "Management Data %d Language Tag is Inavlid! [%d] / [%d]\n",
                     i, l.language_tag, 7);
          result = -12;
          break;
        }
        // These DMF values bring one extra byte; for others DC stays zero from the memset.
        if (l.DMF >= 12 && l.DMF <= 14) {
          if (!r.need(1, 7)) {
            result = kSizeError;
            break;
          }
          l.DC = static_cast<uint8_t>(read(bp, 8));
        }
        if (!r.need(4, 8)) {
          result = kSizeError;
          break;
        }
        l.ISO_639_language_code = read(bp, 24);
        l.format = static_cast<uint8_t>(read(bp, 4));
        l.TCS = static_cast<uint8_t>(read(bp, 2));
        l.rollup_mode = static_cast<uint8_t>(read(bp, 2));
        if (l.TCS != 0) {
          CCPARS_Log(CCPARS_LOG_ERROR, "Character Coding is NOT 8bit-code! (0x%02X)\n", l.TCS);
          result = -17;
          break;
        }
        // Each language overwrites the last, so with several entries the final one decides
        // disp_format and rollup_mode. A failure in a later entry does not undo this.
        if (ctx) {
          set_disp_format(ctx, l.format);
          ctx->rollup_mode = l.rollup_mode == 1 ? 1 : 0;
        }
      }
      // The breaks inside the language loop leave just that loop, so the error has to be passed on
      // here.
      if (result != 0) break;
      if (!r.need(3, 9)) {
        result = kSizeError;
        break;
      }
      g->mngr_data_unit_loop_length = read(bp, 24);
      if (g->mngr_data_unit_loop_length > CCPARS_MAX_UNIT_SIZE) {
        CCPARS_Log(CCPARS_LOG_ERROR, "Management Data Unit Length(%d) exceeds %d bytes.\n",
                   static_cast<int>(g->mngr_data_unit_loop_length), CCPARS_MAX_UNIT_SIZE);
        result = -171;
        break;
      }
      if (g->mngr_data_unit_loop_length != 0) {
        int loop = bounded_loop(r, static_cast<int>(g->mngr_data_unit_loop_length), group_left());
        // A result of -1 does not fail the PES: the reader already stands at the loop's end, and
        // the units that did parse are kept.
        int n = CCPARS_Parse_DataUnit(bp, bp->cur, 0, &g->mngr_units, loop);
        if (unit_count) *unit_count = n;
      }
    } else {
      if (!r.need(1, 10)) {
        result = kSizeError;
        break;
      }
      g->stmt_TMD = static_cast<uint8_t>(read(bp, 2));
      read(bp, 6);
      if (g->stmt_TMD == 1 || g->stmt_TMD == 2) {
        if (!r.need(5, 11)) {
          result = kSizeError;
          break;
        }
        g->STM_hms = read(bp, 24);
        g->STM_ms = static_cast<uint16_t>(read(bp, 12));
        read(bp, 4);
      }
      if (!r.need(3, 12)) {
        result = kSizeError;
        break;
      }
      g->stmt_data_unit_loop_length = read(bp, 24);
      if (g->stmt_data_unit_loop_length > CCPARS_MAX_UNIT_SIZE) {
        CCPARS_Log(CCPARS_LOG_ERROR, "Statement Data Unit Length(%d) exceeds %d bytes!\n",
                   static_cast<int>(g->stmt_data_unit_loop_length), CCPARS_MAX_UNIT_SIZE);
        result = -20;
        break;
      }
      if (g->stmt_data_unit_loop_length != 0) {
        int loop = bounded_loop(r, static_cast<int>(g->stmt_data_unit_loop_length), group_left());
        int n = CCPARS_Parse_DataUnit(bp, bp->cur, data_type, &g->stmt_units, loop);
        if (unit_count) *unit_count = n;
        // Stricter than management data: a statement that announces units must deliver at least
        // one. This also catches a loop that bounded_loop() cut to zero.
        if (n < 1) {
          CCPARS_Log(CCPARS_LOG_ERROR, "There is NOT The Statement Data Unit!\n");
          result = -21;
          break;
        }
      }
    }
    // Checked by hand because need() asks for one byte beyond the field, while the last group's
    // CRC may end exactly at the end of the data.
    if (r.left() < 2) {
      CCPARS_Log(CCPARS_LOG_ERROR,
                 "[CCPARS][%d] PES Data Size is ERROR! (Data Size = %d Byte(s))\n", 13, r.left());
      result = kSizeError;
      break;
    }
    g->CRC_16 = static_cast<uint16_t>(read(bp, 16));
    ++groups;
  }
  // Groups read before the error remain in param->first_group, although their number is not
  // returned.
  if (result != 0) return result;
  // A reader error is logged but leaves the returned count as it is.
  if (groups > 0 && bp->error)
    CCPARS_Log(CCPARS_LOG_ERROR, "[CCPARS][%d] WARNING!! Bit Parser Length Error!\n", 14);
  return groups;
}

}  // extern "C"
