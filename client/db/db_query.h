// One statement on one database file: open (never creating the file), prepare
// with bound integers, step, and finalize and close when the object ends.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kvo::ui::db {

extern const char* const kChannelPaths[2];  // HOME, AUTO
extern const char* const kLogoPath;
extern const char* const kEpgPath;
extern const char* const kValidService;
constexpr const char* kListOrder = "ORDER BY remoconID ASC, branchID ASC, threedigitNumber ASC";

class Query {
 public:
  // Opens a system path (mapped under the platform root); logs "%s %d\n"
  // with who and line when it cannot.
  Query(const char* system_path, const char* who, int line);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool opened() const { return db_ != nullptr; }
  // Prepares the statement and binds the values in order; false on failure.
  bool prepare(const char* sql, std::initializer_list<int64_t> values = {});
  // One step; logs results other than a row or done as "[%s:%d] err:%d\n".
  int step(int line);
  sqlite3_stmt* stmt() const { return s_; }
  sqlite3* db() const { return db_; }
  int col(int c) const { return sqlite3_column_int(s_, c); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
  const char* who_;
};

// The channel database of the UI state's index.
const char* channel_path();
// The service type of the current list: strict gives 0 for list types other
// than 0 and 1; otherwise any non-zero list type gives 192.
int list_service_type(bool strict);
// Copies a column's text into dest of `size` bytes: cut at a character
// boundary, terminated, the rest of dest zeroed.
void copy_text(char* dest, size_t size, const unsigned char* text, int bytes);
// The service number of a service id (its last digit and the type digit).
int service_number(int service_id);

}  // namespace kvo::ui::db
