/*
 * Maps each notification code to one fixed payload size in bytes, without keeping state.
 */
#include "client/kvo_ui_types.h"

extern "C" int32_t kvo_notify_payload_size(int32_t code) {
  switch (code) {
    case 116:
    case 117:
    case 120:
    case 121:
    case 122:
    case 123:
    case 124:
    case 126:
    case 128:
    case 132:
    case 133:
    case 135:
    case 137:
    case 138:
    case 140:
    case 141: return 4;
    case 118:
    case 134:
    case 136: return 8;
    // Five 4-byte words plus ten 84-byte entries, 20 + 840, whatever the count word holds.
    case 119: return 860;
    case 125:
    case 131: return 12;
    case 127:
    case 139: return 16;
    case 130: return 28;
    case 142: return 24;
    case 143: return 84;
    // 129 also ends here, a gap between 128 and 130.
    default: return -1;
  }
}
