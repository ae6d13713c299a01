/*
 * Turns caller-supplied text pieces into SQL statements and runs them on an SQLite connection.
 * Builders join the pieces and pass the result through emit, which alone writes the output buffer;
 * runners hand finished text to sqlite3_exec. Pieces are pasted in as they stand, so quotes and
 * separators must already be part of them. The usual order is open, build, run or prepare, then
 * finalize any statement and close. Nothing is remembered between calls: the caller owns the
 * connection, the buffers and the statements.
 */
#include "si/query/dbsql_api.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Concatenates the first `count` 512-byte slots, each up to its zero.
std::string join_slots(const char* slots, int count) {
  // No separator is added, so the slots carry their own commas: "id," and "name" give "id,name".
  // strnlen stops a slot without a zero at 512 bytes, and a count of 0 or less gives an empty
  // text.
  std::string joined;
  for (int i = 0; i < count; ++i) {
    const char* slot = slots + static_cast<size_t>(i) * DBSQL_SLOT_SIZE;
    joined.append(slot, strnlen(slot, DBSQL_SLOT_SIZE));
  }
  return joined;
}

// A key text loses its last character when it holds a comma (the trailing
// comma of a column-list slot).
std::string cut_comma(const char* text) {
  // Null counts as empty text. "title," becomes "title", while a text without a comma is
  // unchanged; a found comma also proves the string is not empty, as pop_back requires.
  std::string s = text ? text : "";
  if (s.find(',') != std::string::npos) s.pop_back();
  return s;
}

// Writes the query into the 4096-byte output, or refuses it.
int emit(const char* who, const std::string& query, char* out) {
  // The comparison is >= because the terminator needs a byte too: 4095 characters fit, 4096 are
  // refused.
  if (query.size() >= DBSQL_QUERY_SIZE) {
    std::printf("[%s] query of %zu bytes does not fit in %d bytes, refused\n", who, query.size(),
                DBSQL_QUERY_SIZE);
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, query.c_str(), query.size() + 1);
  return 0;
}

int run(sqlite3* handle, const char* query) {
  char* error = nullptr;
  // SQLite allocates the error text, so it must go back through sqlite3_free, which accepts null
  // after a success. The log line uses the connection's own message instead.
  int rc = sqlite3_exec(handle, query, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) std::printf("fail to sqlite3_exec(), %s\n", sqlite3_errmsg(handle));
  sqlite3_free(error);
  return rc;
}

}  // namespace

extern "C" sqlite3* dbsql_api_open(const char* directory, const char* file_name) {
  // Adds no path separator, so directory has to end with one.
  std::string path = std::string(directory ? directory : "") + (file_name ? file_name : "");
  std::printf("SQLDB_PATH : %s \n", path.c_str());
  sqlite3* handle = nullptr;
  // A failed sqlite3_open usually still yields a handle that has to be closed, and its message
  // must be read before that.
  if (sqlite3_open(path.c_str(), &handle) != SQLITE_OK) {
    std::printf("fail to sqlite3_open(), %s\n", sqlite3_errmsg(handle));
    sqlite3_close(handle);
    return nullptr;
  }
  return handle;
}

// SQLite refuses with SQLITE_BUSY while statements are not finalized, and the connection then
// stays open.
extern "C" int dbsql_api_close(sqlite3* handle) { return sqlite3_close(handle); }

extern "C" int dbsql_api_makeqry_select(const char* columns, int count, const char* table,
                                        char* out) {
  // A null argument returns before out is written, whereas a query that is too long leaves an
  // empty text there.
  if (!columns || !table || !out) return -1;
  return emit("dbsql_api_makeqry_select", "SELECT " + join_slots(columns, count) + " FROM " + table,
              out);
}

// The pattern must bring its own quotes: key "name," with pattern "'a%'" yields WHERE name LIKE
// 'a%'.
extern "C" int dbsql_api_makeqry_select_where(const char* columns, int count, const char* table,
                                              const char* key_column, const char* key_pattern,
                                              char* out) {
  if (!columns || !table || !key_column || !key_pattern || !out) return -1;
  return emit("dbsql_api_makeqry_select_where",
              "SELECT " + join_slots(columns, count) + " FROM " + table + " WHERE " +
                  cut_comma(key_column) + " LIKE " + cut_comma(key_pattern),
              out);
}

// Matches with LIKE, so wildcards in the pattern delete every row they cover.
extern "C" int dbsql_api_makeqry_delete(const char* table, const char* key_column,
                                        const char* key_pattern, char* out) {
  if (!table || !key_column || !key_pattern || !out) return -1;
  return emit("dbsql_api_makeqry_delete",
              std::string("DELETE FROM ") + table + " WHERE " + cut_comma(key_column) + " LIKE " +
                  cut_comma(key_pattern),
              out);
}

// Selects rows with =, not LIKE, so % has no special meaning here. The table name is also passed
// through cut_comma, which the other builders do not do.
extern "C" int dbsql_api_makeqry_update(const char* table, const char* set_column,
                                        const char* set_value, const char* key_column,
                                        const char* key_value, char* out) {
  if (!table || !set_column || !set_value || !key_column || !key_value || !out) return -1;
  int rc = emit("dbsql_api_makeqry_update",
                "UPDATE " + cut_comma(table) + " SET " + cut_comma(set_column) + " = " +
                    cut_comma(set_value) + " WHERE " + cut_comma(key_column) + " = " +
                    cut_comma(key_value),
                out);
  // Printing is valid after a refusal as well, because emit has then stored an empty text.
  std::printf("pqry : %s \n", out);
  return rc;
}

// The slots hold the value list itself; "?," and "?" give VALUES(?,?), ready for
// dbsql_api_prepare.
extern "C" int dbsql_api_makeqry_insert(const char* formats, int count, const char* table,
                                        char* out) {
  if (!formats || !table || !out) return -1;
  return emit("dbsql_api_makeqry_insert",
              std::string("INSERT INTO ") + table + " VALUES(" + join_slots(formats, count) + ")",
              out);
}

extern "C" int dbsql_api_create_table(const char* definitions, int count, const char* table,
                                      char* out) {
  if (!definitions || !table || !out) return -1;
  // Prints the definitions only up to the first zero, normally the first slot, while the query
  // uses all count slots.
  std::printf("dbsql_api_create_table(%s,%d,%s) \n", definitions, count, table);
  return emit("dbsql_api_create_table",
              std::string("CREATE TABLE ") + table + "( " + join_slots(definitions, count) + ")",
              out);
}

extern "C" int dbsql_api_makeqry_droptable(const char* table, char* out) {
  if (!table || !out) return -1;
  return emit("dbsql_api_makeqry_droptable", std::string("DROP TABLE ") + table, out);
}

extern "C" int dbsql_api_doqry_Create(sqlite3* handle, const char* query) {
  std::printf("pqry : %s \n", query);
  return run(handle, query);
}

extern "C" int dbsql_api_doqry_Delete(sqlite3* handle, const char* query) {
  return run(handle, query);
}

extern "C" int dbsql_api_doqry_Update(sqlite3* handle, const char* query) {
  return run(handle, query);
}

// Executes a finished query like the other runners; the text itself comes from
// dbsql_api_makeqry_droptable.
extern "C" int dbsql_api_makeqry_drop(sqlite3* handle, const char* query) {
  int rc = run(handle, query);
  std::printf("dbsql_api_makeqry_drop(0x%lx,%s) \n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)), query);
  return rc;
}

// Returns the result of the query alone; failures of BEGIN and COMMIT reach only stderr.
extern "C" int dbsql_api_doqry_Insert(sqlite3* handle, const char* query) {
  std::printf("dbsql_api_doqry_Insert_1\n");
  if (sqlite3_exec(handle, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::fprintf(stderr, "fail to BEGIN, %s\n", sqlite3_errmsg(handle));
  std::printf("dbsql_api_doqry_Insert_2\n");
  std::printf("pqry : %s \n", query);
  int rc = run(handle, query);
  std::printf("dbsql_api_doqry_Insert_3\n");
  if (sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    std::fprintf(stderr, "fail to COMMIT, %s\n", sqlite3_errmsg(handle));
  return rc;
}

extern "C" sqlite3_stmt* dbsql_api_prepare(sqlite3* handle, const char* query,
                                           sqlite3_stmt** statement) {
  sqlite3_stmt* stmt = nullptr;
  // The length -1 makes SQLite read up to the zero. With no tail pointer requested, only the first
  // statement in the text is compiled.
  if (sqlite3_prepare_v2(handle, query, -1, &stmt, nullptr) != SQLITE_OK) {
    std::printf("fail to sqlite3_prepare(), %s\n", sqlite3_errmsg(handle));
    stmt = nullptr;
  }
  std::printf("stmt : 0x%lx \n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(stmt)));
  if (statement) *statement = stmt;
  return stmt;
}

extern "C" int dbsql_api_print_rows(sqlite3_stmt* statement) {
  std::printf("stmt : 0x%lx \n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(statement)));
  if (!statement) return 0;
  int rows = 0;
  // Any result other than a row ends the loop, so the count alone does not separate a normal end
  // from an error.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto text = [&](int column) {
      const unsigned char* t = sqlite3_column_text(statement, column);
      // An SQL NULL comes back as a null pointer, which %s must not receive.
      return t ? reinterpret_cast<const char*>(t) : "";
    };
    int id = sqlite3_column_int(statement, 0);
    std::printf("[%d] %s\n", id, text(0));
    // Column 11 exists only when there are at least 12 columns; narrower results print an empty
    // text.
    std::printf("[%d] %s\n", id, sqlite3_column_count(statement) > 11 ? text(11) : "");
    ++rows;
  }
  return rows;
}
