// Connections of the channel, service, audio-PID and logo databases, their
// schemas, the channel-database mutex and the SI module words kept with them.
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "common/kvo_db_file.h"
#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/sql_runner.h"
#include "si/db/store_file.h"

using kvo::si::db::StoreFile;

std::atomic<sqlite3*> g_pISDBTDB{nullptr};
std::atomic<sqlite3*> g_pISDBTChHOMEDB{nullptr};
std::atomic<sqlite3*> g_pISDBTChAUTODB{nullptr};
std::atomic<sqlite3*> g_pISDBTMemroyDB{nullptr};
std::atomic<sqlite3*> g_pISDBTLogoDB{nullptr};

// The statements as the stored files and the user interface know them
// (untyped columns and misspellings included).
const char* const kCreateChannels =
    "create table if not exists channels (_id integer primary key, channelNumber integer, "
    "countryCode integer, audioPID integer, videoPID integer, stPID integer, siPID integer, "
    "PMT_PID integer, remoconID integer, branchID integer, serviceType integer, serviceID integer, "
    "regionID integer, threedigitNumber integer, TStreamID integer, berAVG integer, channelName "
    "text, preset integer, networkID integer, areaCode integer, UsrOpt1 integer, frequency blob, "
    "affiliationID blob)";
const char* const kCreateServices =
    "create table if not exists services (_id integer primary key, uiCurrentChannelNumber "
    "integer, uiCurrentCountryCode integer, ucVersionNum integer, usNetworkId integer, "
    "uiTStreamID integer, usOrig_Net_ID integer, usServiceID integer, PMT_PID integer, "
    "remocon_ID integer, enType integer, fEIT_Schedule integer, fEIT_PresentFollowing integer, "
    "fCA_Mode_free integer, fAllowCountry integer, ucNameLen integer, strServiceName text, "
    "uiVideo_PID integer, ucVideo_IsScrambling integer, ucAudio_StreamType integer, "
    "ucVideo_StreamType integer, uiPCR_PID integer, uiTotalAudio_PID integer, ucLastTableID "
    "integer, uiLogicalChannel integer, usTotalCntSubtLang integer, uiTeletext_PID integer, "
    "ucCount_Teletext_Info integer, ucPMTVersionNum integer, ucSDTVersionNum integer, preset "
    "integer, DWNL_ID, LOGO_ID)";
const char* const kCreateAudioPID =
    "create table if not exists audioPID (_id integer primary key, usServiceID integer, "
    "uiCurrentChannelNumber integer, uiCurrentCountryCode integer, usNetworkID ingeger, "
    "uiAudio_PID integer, ucAudio_IsScrambling integer, ucAudio_StreamType integer, ucAudioType "
    "integer, acLangCode text)";
const char* const kCreateLogo =
    "create table if not exists logo (_id integer primay key, NetID integer, DWNL_ID integer, "
    "LOGO_ID integer, LOGO_Type integer, Ver integer, Size integer, Image blob)";

namespace {

pthread_mutex_t g_channel_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> g_db_index{0};
std::atomic<unsigned> g_write_failures{0};

// Connections replaced by the store check. Readers take the connection
// pointer before the channel-database mutex, so one replaced is kept open
// (reads of a file no longer at its path) until the databases are closed.
std::mutex g_retired_mutex;
std::vector<sqlite3*> g_retired;

void retire(sqlite3* db) {
  std::lock_guard<std::mutex> lock(g_retired_mutex);
  g_retired.push_back(db);
}

}  // namespace

void kvo_db_retire_connection(sqlite3* db) {
  if (db != nullptr) retire(db);
}

namespace {

void close_retired() {
  std::lock_guard<std::mutex> lock(g_retired_mutex);
  for (sqlite3* db : g_retired) sqlite3_close(db);
  g_retired.clear();
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A store file that exists but cannot be written (a read-only folder or
// medium) is opened for reading: its list is read and played, and no scan
// can store. SQLITE_OK with the slot set, or the failing result.
int open_slot_read_only(std::atomic<sqlite3*>* slot, const char* path, const char* who) {
  const std::string mapped = kvo::platform::path(path);
  if (!is_file(mapped)) return SQLITE_CANTOPEN;
  sqlite3* db = nullptr;
  const int rc = kvo::si::db::open_read_only(mapped, &db);
  if (rc != SQLITE_OK) return rc;
  slot->store(db);
  std::printf("[%s] %s cannot be written: opened read-only (its list is read, no scan is stored)\n",
              who, mapped.c_str());
  return SQLITE_OK;
}
std::atomic<int> g_option{0};
std::atomic<int> g_area_code{0};

int close_slot(std::atomic<sqlite3*>& slot, int line) {
  sqlite3* db = slot.exchange(nullptr);
  if (!db) return 0;
  int rc = sqlite3_close(db);
  if (rc != SQLITE_OK) std::printf("[%s:%d] err:%d\n", "CloseDB_Table", line, rc);
  return rc;
}

// The channel file's tables in order, stopping at the first failure.
int create_channel_tables(sqlite3* db) {
  int rc = KVO_SQLITE3_EXEC(db, kCreateChannels, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::printf("[%s] CREATE TABLE channels failed", "CreateDB_Table");
    return rc;
  }
  rc = KVO_SQLITE3_EXEC(db, kCreateServices, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::printf("[%s] CREATE TABLE services failed", "CreateDB_Table");
    return rc;
  }
  rc = KVO_SQLITE3_EXEC(db, kCreateAudioPID, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) std::printf("CREATE TABLE audioPID failed");
  return rc;
}

int create_logo_table(sqlite3* db) {
  int rc = KVO_SQLITE3_EXEC(db, kCreateLogo, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) std::printf("[%s] CREATE TABLE Logo failed", "CreateLogoDB_Table");
  return rc;
}

}  // namespace

void kvo_db_channel_lock() { pthread_mutex_lock(&g_channel_mutex); }
void kvo_db_channel_unlock() { pthread_mutex_unlock(&g_channel_mutex); }

int CreateDB_Table(std::atomic<sqlite3*>* slot, const char* path) {
  if (slot->load()) return 1;
  sqlite3* db = nullptr;
  int rc = kvo::dbfile::open_store(path, "CreateDB_Table", &db);
  if (rc != SQLITE_OK) {
    if (open_slot_read_only(slot, path, "CreateDB_Table") == SQLITE_OK) return SQLITE_OK;
    std::printf("[%s] handle open fail\n", "CreateDB_Table");
    return rc;
  }
  slot->store(db);
  return create_channel_tables(db);
}

int CreateLogoDB_Table(std::atomic<sqlite3*>* slot, const char* path) {
  if (slot->load()) return 1;
  sqlite3* db = nullptr;
  int rc = kvo::dbfile::open_store(path, "CreateLogoDB_Table", &db);
  if (rc != SQLITE_OK) {
    if (open_slot_read_only(slot, path, "CreateLogoDB_Table") == SQLITE_OK) return SQLITE_OK;
    std::printf("[%s] handle open fail\n", "CreateLogoDB_Table");
    return rc;
  }
  slot->store(db);
  return create_logo_table(db);
}

int OpenDB_Table() {
  struct Slot {
    std::atomic<sqlite3*>* slot;
    const char* path;
    const char* name;
    const char* failure;
    bool logo;
  } slots[] = {
      {&g_pISDBTChHOMEDB, kChannelHomePath, "g_pISDBTChHOMEDB",
       "CREATE TABLE Channel HOME DB failed", false},
      {&g_pISDBTChAUTODB, kChannelAutoPath, "g_pISDBTChAUTODB",
       "CREATE TABLE Channel AUTO DB failed", false},
      {&g_pISDBTMemroyDB, ":memory:", "g_pISDBTMemroyDB", "CREATE TABLE Memory DB failed", false},
      {&g_pISDBTLogoDB, kLogoPath, "g_pISDBTLogoDB", "CREATE TABLE Logo DB failed", true},
  };
  int result = 1;
  for (const Slot& s : slots) {
    if (s.slot->load()) {
      std::printf("[%s] WARNING - %s is already created.\n", "OpenDB_Table", s.name);
      continue;
    }
    result = s.logo ? CreateLogoDB_Table(s.slot, s.path) : CreateDB_Table(s.slot, s.path);
    if (result != SQLITE_OK) {
      std::printf("%s\n", s.failure);
      return result;
    }
  }
  KVOISDBT_ChannelDB_DeInit();
  KVOISDBT_ServiceDB_DeInit();
  KVOISDBT_ChannelDB_Init();
  KVOISDBT_ServiceDB_Init();
  g_db_index = 0;
  return result;
}

namespace {

// The store check of one file slot: a connection whose file was removed or
// replaced, or whose file can no longer (or can again) be written, is
// replaced by a new one on the file at the path (none when that cannot be
// opened). True when the slot changed.
bool refresh_slot(std::atomic<sqlite3*>* slot, const char* path, bool logo, const char* who) {
  sqlite3* db = slot->load();
  if (!db) return false;
  const StoreFile state = kvo::si::db::store_file_state(db);
  // A transaction in hand (a new list being written) is never cut short.
  if (state == StoreFile::kSound || sqlite3_get_autocommit(db) == 0) return false;
  const char* why = state == StoreFile::kMoved      ? "was removed or replaced"
                    : state == StoreFile::kReadOnly ? "can no longer be written"
                                                    : "can be written again";
  std::printf("[%s] %s %s since it was opened: opened again\n", who,
              sqlite3_db_filename(db, "main"), why);
  // The current connection stays the old one until the caller makes the new
  // one current: a reader in between reads the old file.
  slot->store(nullptr);
  retire(db);
  if (logo)
    CreateLogoDB_Table(slot, path);
  else
    CreateDB_Table(slot, path);
  return true;
}

}  // namespace

int kvo_db_open_channel_store() {
  const char* who = "kvo_db_open_channel_store";
  struct Slot {
    std::atomic<sqlite3*>* slot;
    const char* path;
    bool logo;
  } slots[] = {
      {&g_pISDBTChHOMEDB, kChannelHomePath, false},
      {&g_pISDBTChAUTODB, kChannelAutoPath, false},
      {&g_pISDBTMemroyDB, ":memory:", false},
      {&g_pISDBTLogoDB, kLogoPath, true},
  };
  bool opened = false;
  bool reopened = false;
  for (const Slot& s : slots) {
    if (s.slot->load()) {
      reopened |= refresh_slot(s.slot, s.path, s.logo, who);
      continue;
    }
    const int rc = s.logo ? CreateLogoDB_Table(s.slot, s.path) : CreateDB_Table(s.slot, s.path);
    opened |= rc == SQLITE_OK;
  }
  if (opened) {
    // Lists missing after a failed first opening (those that exist are kept).
    KVOISDBT_ChannelDB_Init();
    KVOISDBT_ServiceDB_Init();
  }
  if (g_pISDBTDB.load() == nullptr || opened || reopened) SetDB_Basic_Handle();
  if (g_pISDBTDB.load() == nullptr) {
    std::printf("[%s] the channel store cannot be opened\n", who);
    return 1;
  }
  if (opened) std::printf("[%s] the channel store is open again\n", who);
  return 0;
}

int kvo_db_channel_store_writable() {
  sqlite3* db = g_pISDBTDB;
  return db && sqlite3_db_readonly(db, "main") == 0 ? 1 : 0;
}

unsigned kvo_db_channel_write_failures() { return g_write_failures.load(); }

void kvo_db_note_write_failure(sqlite3* db) {
  if (db && (db == g_pISDBTChHOMEDB.load() || db == g_pISDBTChAUTODB.load() ||
             db == g_pISDBTMemroyDB.load() || db == g_pISDBTLogoDB.load()))
    ++g_write_failures;
}

int CheckDB_Table() {
  kvo_db_channel_lock();
  int result = SQLITE_OK;
  for (std::atomic<sqlite3*>* slot : {&g_pISDBTChHOMEDB, &g_pISDBTChAUTODB, &g_pISDBTLogoDB}) {
    sqlite3* db = slot->load();
    if (!db) continue;
    bool emptied = false;
    int rc = kvo::dbfile::empty_if_damaged(db, "CheckDB_Table", &emptied);
    if (emptied) rc = slot == &g_pISDBTLogoDB ? create_logo_table(db) : create_channel_tables(db);
    if (rc != SQLITE_OK) result = rc;
  }
  kvo_db_channel_unlock();
  return result;
}

int CloseDB_Table() {
  KVOISDBT_ChannelDB_DeInit();
  KVOISDBT_ServiceDB_DeInit();
  g_pISDBTDB = nullptr;
  close_slot(g_pISDBTChHOMEDB, __LINE__);
  close_slot(g_pISDBTChAUTODB, __LINE__);
  close_slot(g_pISDBTMemroyDB, __LINE__);
  close_slot(g_pISDBTLogoDB, __LINE__);
  kvo_db_channel_close_list_reader();
  close_retired();
  return 0;
}

namespace {

// Which handle was asked for while a new channel list held it (see point_handle).
enum class Deferred { none, basic, memory };
Deferred g_deferred_handle = Deferred::none;

// Points the handle in use at `want`, with the channel lock held. While a new
// channel list is written, the handle stays on the list's connection for
// every thread but its writer: the list would otherwise go on in another
// store, outside its transaction. The change is made at the list's end.
void point_handle(sqlite3* want, Deferred kind, const char* who) {
  sqlite3* pinned = kvo_db_channel_list_pinned();
  if (pinned != nullptr && want != pinned) {
    std::printf("[%s] a new channel list is being written: the list in use changes at its end\n",
                who);
    g_deferred_handle = kind;
    return;
  }
  g_deferred_handle = Deferred::none;
  g_pISDBTDB = want;
}

}  // namespace

int SetDB_Basic_Handle() {
  std::printf("%s!!!!!\n", "SetDB_Basic_Handle");
  kvo_db_channel_lock();
  point_handle(g_db_index == 1 ? g_pISDBTChAUTODB.load() : g_pISDBTChHOMEDB.load(), Deferred::basic,
               "SetDB_Basic_Handle");
  kvo_db_channel_unlock();
  return 0;
}

int SetDB_Memory_Handle() {
  std::printf("%s!!!!!\n", "SetDB_Memory_Handle");
  kvo_db_channel_lock();
  point_handle(g_pISDBTMemroyDB.load(), Deferred::memory, "SetDB_Memory_Handle");
  kvo_db_channel_unlock();
  return 0;
}

sqlite3* kvo_db_channel_read_handle() {
  sqlite3* db = g_pISDBTDB;
  sqlite3* pinned = kvo_db_channel_list_pinned();
  if (pinned == nullptr || db != pinned) return db;
  // Another list chosen meanwhile is not being written: read it directly.
  if (g_deferred_handle == Deferred::basic) {
    sqlite3* want = g_db_index == 1 ? g_pISDBTChAUTODB.load() : g_pISDBTChHOMEDB.load();
    if (want != nullptr && want != pinned) return want;
  } else if (g_deferred_handle == Deferred::memory) {
    sqlite3* want = g_pISDBTMemroyDB.load();
    if (want != nullptr && want != pinned) return want;
  }
  sqlite3* reader = kvo_db_channel_list_reader();
  return reader != nullptr ? reader : db;
}

sqlite3* kvo_db_channel_read_handle_briefly() {
  kvo_db_channel_lock();
  sqlite3* db = kvo_db_channel_read_handle();
  kvo_db_channel_unlock();
  return db;
}

void kvo_db_channel_apply_deferred_handle() {
  kvo_db_channel_lock();
  const Deferred kind = g_deferred_handle;
  kvo_db_channel_unlock();
  if (kind == Deferred::basic) SetDB_Basic_Handle();
  if (kind == Deferred::memory) SetDB_Memory_Handle();
}

int GetDB_ChannelDBIndex() { return g_db_index; }
void SetDB_ChannelDBIndex(int index) { g_db_index = index > 1 ? 1 : (index < 0 ? 0 : index); }
sqlite3* ISDBT_GetDB_Handle() { return g_pISDBTDB; }
void ISDBT_TSPARSE_SetOption(int option) { g_option = option; }
int ISDBT_TSPARSE_GetOption() { return g_option; }
void ISDBT_TSPARSE_SetAreaCode(int area_code) { g_area_code = area_code; }
int ISDBT_TSPARSE_GetAreaCode() { return g_area_code; }

int ISDBT_TSPARSE_GetRemoconID(uint8_t* out) {
  if (out) *out = ISDBT_TSPARSE_GetSIState()->remote_control_key_id;
  return 1;
}

int ISDBT_TSPARSE_GetNetworkID(uint16_t* out) {
  if (out) *out = ISDBT_TSPARSE_GetSIState()->network_id;
  return 1;
}

int ISDBT_Get_ThreeDigitNumber(int, int service_id, int remote_key_id, int service_type) {
  return (service_id & 7) + remote_key_id * 10 + 1 + (service_type == 192 ? 600 : 0);
}

int ISDBT_Get_PartialReceptionServiceID(int layout, int service_id, int want_1seg,
                                        int drop_number) {
  int type_bits = layout == 1 ? 0x18 : 0x180;
  int id = service_id & ~type_bits;
  if (drop_number) id &= ~0x0E;  // bits 1 to 3
  if (want_1seg) id |= type_bits;
  return id;
}
