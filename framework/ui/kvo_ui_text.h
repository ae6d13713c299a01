// The UI text table: 196 rows in English (language 0) and Japanese (language 1).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVO_UI_TEXT_ROWS 196

// The text of a row (owned by the table). A language other than 0 and 1 (with
// a log line) or a row outside 0..195 gives "".
const char* get_isdbt_text_data(int32_t language, int32_t index);

#ifdef __cplusplus
}
#endif
