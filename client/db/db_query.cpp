/*
 * Runs SQLite statements on the service's database files for the readers. A Query opens its file,
 * then prepare binds the values and step moves through the rows; without a database prepare
 * returns false, and without a statement step returns SQLITE_MISUSE. The channel file and service
 * type follow the user interface's state, which is read anew at each call.
 */
#include "client/db/db_query.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/kvo_ui_state.h"
#include "common/kvo_db_file.h"

namespace kvo::ui::db {

const char* const kChannelPaths[2] = {"/kvo_data/ISDBT_CH_HOME.db", "/kvo_data/ISDBT_CH_AUTO.db"};
const char* const kLogoPath = "/kvo_data/ISDBTLogo.db";
const char* const kEpgPath = "/dev/shm/ISDBTEPG.db";
const char* const kValidService =
    "((serviceID > 0 ) AND ((serviceType == 1) OR ((serviceType == 192) AND ((audioPID > 2 AND "
    "audioPID < 8191) OR (videoPID > 2 AND videoPID < 8191)))))";

Query::Query(const char* system_path, const char* who, int line) : who_(who) {
  // Only the service makes these files.
  if (kvo::dbfile::open_existing(system_path, &db_) != SQLITE_OK) std::printf("%s %d\n", who, line);
}

Query::~Query() {
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(s_);
  sqlite3_close(db_);
}

bool Query::prepare(const char* sql, std::initializer_list<int64_t> values) {
  if (!db_) return false;
  sqlite3_finalize(s_);
  s_ = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s_);
    s_ = nullptr;
    return false;
  }
  // SQLite numbers its parameters from 1.
  int i = 1;
  for (int64_t v : values) sqlite3_bind_int64(s_, i++, v);
  return true;
}

int Query::step(int line) {
  if (!s_) return SQLITE_MISUSE;
  int rc = sqlite3_step(s_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) std::printf("[%s:%d] err:%d\n", who_, line, rc);
  return rc;
}

const char* channel_path() { return kChannelPaths[KVO_UI_ISDBT_Get_ChannelDBIndex() == 1 ? 1 : 0]; }

// List type 2, for example, gives 192 when loose but 0 when strict, a type that no valid service
// has.
int list_service_type(bool strict) {
  int t = KVO_UI_ISDBT_Get_CurrentListType();
  if (t == 0) return 1;
  if (t == 1 || !strict) return 192;
  return 0;
}

void copy_text(char* dest, size_t size, const unsigned char* text, int bytes) {
  if (!dest || size == 0) return;
  std::memset(dest, 0, size);
  if (!text || bytes <= 0) return;
  size_t n = static_cast<size_t>(bytes);
  if (n > size - 1) {
    // With size 4 and two characters of two bytes each, n starts at 3, inside the second
    // character, and steps back to 2.
    n = size - 1;
    // Drop a character the cut would split: back to its first byte.
    while (n > 0 && (text[n] & 0xC0) == 0x80) --n;
  }
  std::memcpy(dest, text, n);
}

// The low three bits count units and the next two bits tens, from 1 up: 1032 gives 0 + 1 * 10 + 1
// = 11. The highest result is 38.
int service_number(int service_id) {
  auto sid = static_cast<uint32_t>(service_id);
  return static_cast<int>((sid & 7) + ((sid >> 3) & 3) * 10 + 1);
}

}  // namespace kvo::ui::db
