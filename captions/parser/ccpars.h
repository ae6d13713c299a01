// Caption PES parser, 8-unit code interpreter and DRCS/bitmap data units.
// Callable from C. Runs on the caption decoder thread; the per-type state is
// global (one set per caption type), and only the language selection may be
// written from another thread.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "captions/parser/subtitle_context.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bitparser;

// ---- Data groups and data units -------------------------------------------

enum { CCPARS_MAX_LANGUAGES = 8, CCPARS_MAX_GROUPS = 256, CCPARS_MAX_UNIT_SIZE = 0x8000 };

// Data unit parameters.
enum {
  CCPARS_UNIT_STATEMENT = 0x20,
  CCPARS_UNIT_DRCS_1BYTE = 0x30,
  CCPARS_UNIT_DRCS_2BYTE = 0x31,
  CCPARS_UNIT_COLOR_MAP = 0x34,
  CCPARS_UNIT_BITMAP = 0x35,
};

typedef struct CCPARS_DataUnit {
  uint8_t unit_separator;
  uint8_t data_unit_parameter;
  uint32_t data_unit_size;
  uint8_t* data;  // own copy of the unit's bytes; null for an empty unit
  struct CCPARS_DataUnit* next;
} CCPARS_DataUnit;

typedef struct CCPARS_LangEntry {
  uint8_t language_tag;
  uint8_t DMF;
  uint8_t DC;
  uint32_t ISO_639_language_code;  // three letters, first in the high byte
  uint8_t format;
  uint8_t TCS;
  uint8_t rollup_mode;
} CCPARS_LangEntry;

typedef struct CCPARS_DataGroup {
  uint8_t data_group_id;  // bits 4-5 group type (0x00 A, 0x20 B), bits 0-3 data type
  uint8_t data_group_version;
  uint8_t data_group_link_number;
  uint8_t last_data_group_link_number;
  uint16_t data_group_size;
  uint16_t CRC_16;
  // statement data
  uint8_t stmt_TMD;
  uint32_t STM_hms;  // 24 bits: hours, minutes, seconds in BCD
  uint16_t STM_ms;   // 12 bits: milliseconds in BCD
  uint32_t stmt_data_unit_loop_length;
  CCPARS_DataUnit* stmt_units;
  // management data
  uint8_t mngr_TMD;
  uint32_t OTM_hms;
  uint16_t OTM_ms;
  uint8_t num_languages;
  CCPARS_LangEntry languages[CCPARS_MAX_LANGUAGES];
  uint32_t mngr_data_unit_loop_length;
  CCPARS_DataUnit* mngr_units;
  struct CCPARS_DataGroup* next;
} CCPARS_DataGroup;

typedef struct CCPARS_PES_Param {
  uint8_t data_identifier;  // 0x80 caption, 0x81 superimpose
  uint8_t private_stream_id;
  uint8_t reserved;
  uint8_t PES_data_packet_header_length;
  CCPARS_DataGroup* first_group;
} CCPARS_PES_Param;

// Parses one PES data field (length at most 32768, the caller's limit).
// Returns the number of groups parsed or a negative code; groups appended
// before a failure stay in the list (free them with CCPARS_Free_DataGroup).
int CCPARS_Parse_CCPES(subtitle_ctx* ctx, struct bitparser* bp, const uint8_t* data, int length,
                       CCPARS_PES_Param* param, int* unit_count);
// Reads the data units of one loop of loop_length bytes at the reader's
// position (cur is that position). Returns the unit count or -1.
int CCPARS_Parse_DataUnit(struct bitparser* bp, const uint8_t* cur, int data_type,
                          CCPARS_DataUnit** head, int loop_length);
int CCPARS_Free_DataGroup(CCPARS_DataGroup* first);

// ---- Per-type state --------------------------------------------------------

void CCPARS_GroupType_Reset(void);
int subtitle_lib_comp_grp_type(int type);
int CCPARS_Get_NeedPosInit(int type);
void CCPARS_Set_NeedPosInit(int type, int value);
int CCPARS_Get_NeedClear(int type);
void CCPARS_Set_NeedClear(int type, int value);
int CCPARS_Get_MngrGroupType(int type);
int CCPARS_Get_StmtGroupType(int type);
void CCPARS_Set_IsdbtType(int type, int value);  // also selects language 1
int CCPARS_Get_IsdbtType(int type);
void CCPARS_Set_LangIndex(int type, int value);
int CCPARS_Get_LangIndex(int type);
// The language table the caption decoder copies from management data.
int CCPARS_Get_LangCount(int type);
void CCPARS_Set_LangCount(int type, int count);
CCPARS_LangEntry* CCPARS_Get_LangTable(int type);

void CCPARS_Parse_Default_Init(subtitle_ctx* ctx);
void CCPARS_Parse_Pos_Init(subtitle_ctx* ctx, int mngr, int index, int data);

// ---- Log -------------------------------------------------------------------

enum {
  CCPARS_LOG_ERROR = 0x01,
  CCPARS_LOG_FLOW = 0x04,
  CCPARS_LOG_C0 = 0x10,
  CCPARS_LOG_C1 = 0x20,
  CCPARS_LOG_CSI = 0x40,
  CCPARS_LOG_GROUP = 0x80,
};
void CCPARS_Set_LogLevel(int mask);
int CCPARS_Get_LogLevel(void);
// Where the log lines go (standard output unless set; null restores it).
void CCPARS_Set_LogStream(FILE* stream);
void CCPARS_Log(int mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- 8-unit code ------------------------------------------------------------

typedef enum CCPARS_CharSetType {
  CCPARS_CS_NONE = 0,
  CCPARS_CS_KANJI = 1,
  CCPARS_CS_ALNUM = 2,
  CCPARS_CS_LATIN_EXT = 3,
  CCPARS_CS_LATIN_SPECIAL = 4,
  CCPARS_CS_HIRAGANA = 5,
  CCPARS_CS_KATAKANA = 6,
  CCPARS_CS_MOSAIC_A = 7,
  CCPARS_CS_MOSAIC_B = 8,
  CCPARS_CS_MOSAIC_C = 9,
  CCPARS_CS_MOSAIC_D = 10,
  CCPARS_CS_JISX0201_KATAKANA = 11,
  CCPARS_CS_DRCS0 = 12,
  CCPARS_CS_DRCS1 = 13,
  CCPARS_CS_DRCS15 = 27,
  CCPARS_CS_MACRO = 28,
} CCPARS_CharSetType;

typedef struct CCPARS_Char {
  int32_t set_type;  // CCPARS_CharSetType; 0 when the code was a control
  uint8_t byte1;     // as received (bit 7 set when it came through GR)
  uint8_t byte2;     // second byte of the 2-byte sets 1 and 12
} CCPARS_Char;

typedef struct CCPARS_GSet {
  int32_t g[4];    // G0-G3: set types
  int32_t gl, gr;  // 0-3
} CCPARS_GSet;

// The bitmap data unit handed to the renderer (request 11).
typedef struct CCPARS_Bitmap {
  int32_t flc_count;
  uint8_t* flc_indexes;
  int32_t x_position, y_position;
  int32_t png_length;
  const uint8_t* png_data;
} CCPARS_Bitmap;

// Renderer requests of control_char_disp.
enum {
  CCPARS_RENDER_NEW_PAGE = 0,
  CCPARS_RENDER_BEL = 1,
  CCPARS_RENDER_CS = 3,
  CCPARS_RENDER_SP = 4,
  CCPARS_RENDER_DEL = 5,
  CCPARS_RENDER_EMIT_PAGE = 6,
  CCPARS_RENDER_TIME = 7,
  CCPARS_RENDER_CAN = 8,
  CCPARS_RENDER_RCS = 9,
  CCPARS_RENDER_BITMAP = 11,
};

// What the interpreter drives: the renderer callback and the drawing of a
// graphic character of a set (1-6, 12-27). Set once at start; a null entry
// (or no table) means nothing is drawn and every request answers 1.
typedef struct CCPARS_Renderer {
  int (*control_char_disp)(subtitle_ctx* ctx, int mngr, int request, int arg, int amount,
                           CCPARS_Bitmap* bitmap);
  void (*draw_char)(subtitle_ctx* ctx, int set_type, const uint8_t* bytes);
} CCPARS_Renderer;
void CCPARS_Set_Renderer(const CCPARS_Renderer* renderer);
const CCPARS_Renderer* CCPARS_Get_Renderer(void);
int CCPARS_Render(subtitle_ctx* ctx, int mngr, int request, int arg, int amount,
                  CCPARS_Bitmap* bitmap);

// One code as the interpreter handled it: the code byte, the bytes after it
// that it consumed (parameters; for CSI everything up to and including the
// final byte), and the graphic character when it was one.
typedef struct CCPARS_CodeInfo {
  uint8_t code;
  const uint8_t* params;
  int32_t param_length;
  CCPARS_Char ch;
} CCPARS_CodeInfo;
typedef void (*CCPARS_Observer)(void* user, subtitle_ctx* ctx, int mngr,
                                const CCPARS_CodeInfo* info);
// An optional observer of every code handled (null removes it).
void CCPARS_Set_Observer(CCPARS_Observer observer, void* user);

// Handles one code at `code` of a data unit that ends at `end`. Returns the
// position after the code and its parameters (never beyond end), or null for
// a null reader, an empty range or a TIME wait the renderer refused.
const uint8_t* CCPARS_Ctrl_Code(subtitle_ctx* ctx, int mngr, struct bitparser* bp,
                                const uint8_t* code, const uint8_t* end, CCPARS_Char* out);
int CCPARS_Ext_Ctrl_Code(subtitle_ctx* ctx, int mngr, int final_byte, int count, const int* params);
int CCPARS_GSet_FinalByte(int final_byte);
int CCPARS_DRCS_FinalByte(int final_byte);
void CCPARS_Set_Default_GSet(int type, int isdbt_type);
CCPARS_GSet* CCPARS_Get_GSet(int type);
int CCPARS_Macro_Process(subtitle_ctx* ctx, uint8_t macro);
int CCPARS_Restore_GL(int type);
void CCPARS_Set_Color(subtitle_ctx* ctx, int mngr, int kind, int back, int intensity, int index);

void CCPARS_Cursor_Forward(subtitle_ctx* ctx, int mngr, int count, int need_init);
void CCPARS_Cursor_Backward(subtitle_ctx* ctx, int mngr, int count, int need_init);
void CCPARS_Cursor_Down(subtitle_ctx* ctx, int mngr, int count, int need_init);
void CCPARS_Cursor_Up(subtitle_ctx* ctx, int mngr, int count, int need_init);
void CCPARS_Cursor_CRLF(subtitle_ctx* ctx, int mngr, int count, int check);
// Cell width and height at the active attributes.
void CCPARS_Cell_Size(const subtitle_ctx* ctx, int* width, int* height);

// Steps through one statement-body unit: every code through CCPARS_Ctrl_Code,
// graphic characters to the renderer's draw_char (macros expanded, the single
// shift ended after each). Returns 0, or -1 handler error, -2 no progress,
// -3 past the unit (each logged).
int CCPARS_Walk_Statement(subtitle_ctx* ctx, int mngr, struct bitparser* bp, const uint8_t* data,
                          int size);

// ---- DRCS and bitmaps ---------------------------------------------------------

typedef struct CCPARS_DRCS_Font {
  uint8_t fontId;
  uint8_t mode;
  uint32_t depth, width, height;
  uint8_t* pattern;
  uint32_t pattern_size;  // bytes held at pattern
  uint32_t regionX, regionY;
  uint16_t geometric_length;
  struct CCPARS_DRCS_Font* next;
} CCPARS_DRCS_Font;

typedef struct CCPARS_DRCS_Code {
  struct CCPARS_DRCS_Code* prev;  // older
  struct CCPARS_DRCS_Code* next;  // newer
  uint16_t character_code;
  uint8_t number_of_fonts;
  CCPARS_DRCS_Font* fonts;
} CCPARS_DRCS_Code;

enum { CCPARS_DRCS_SETS = 16 };

// Stores the patterns of a DRCS unit (parameter 0x30 or 0x31). Returns the
// position after the unit's data, null on any error.
const uint8_t* CCPARS_DRCS_Process(struct bitparser* bp, const uint8_t* data, int size,
                                   int parameter);
// Bytes of a DRCS character (bit 7 ignored), set type 12-27, requested size.
CCPARS_DRCS_Font* CCPARS_Get_DRCS(const uint8_t* bytes, int set_type, int width, int height);
CCPARS_DRCS_Code* CCPARS_Free_DRCS_Code(CCPARS_DRCS_Code* node);
// Oldest code of a set (0-15), for walking the store.
CCPARS_DRCS_Code* CCPARS_DRCS_First(int set_index);
// Empties the whole store.
void CCPARS_DRCS_Clear(void);
// Bits per pixel of a pattern of this mode (mode 0 one, mode 1 two; 0 for others).
int CCPARS_DRCS_Bits(int mode);
int CCPARS_Bitmap_Process(subtitle_ctx* ctx, struct bitparser* bp, const uint8_t* data, int size);

#ifdef __cplusplus
}
#endif
