// A small SQL layer: query texts built from arrays of column texts, and the
// helpers that run them on an SQLite database.
//
// Column arrays are consecutive 512-byte text slots; a builder concatenates the
// first `count` slots (each up to its terminating zero). Every builder writes a
// zero-terminated text of at most DBSQL_QUERY_SIZE bytes into its output; a
// query that would not fit is refused (result -1, empty output, a log line).
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DBSQL_SLOT_SIZE = 512, DBSQL_QUERY_SIZE = 4096 };

sqlite3* dbsql_api_open(const char* directory, const char* file_name);
int dbsql_api_close(sqlite3* handle);

// Builders: 0, or -1 when the query does not fit (or an argument is null).
int dbsql_api_makeqry_select(const char* columns, int count, const char* table, char* out);
int dbsql_api_makeqry_select_where(const char* columns, int count, const char* table,
                                   const char* key_column, const char* key_pattern, char* out);
int dbsql_api_makeqry_delete(const char* table, const char* key_column, const char* key_pattern,
                             char* out);
int dbsql_api_makeqry_update(const char* table, const char* set_column, const char* set_value,
                             const char* key_column, const char* key_value, char* out);
int dbsql_api_makeqry_insert(const char* formats, int count, const char* table, char* out);
int dbsql_api_create_table(const char* definitions, int count, const char* table, char* out);
int dbsql_api_makeqry_droptable(const char* table, char* out);

// Runners: the sqlite3_exec result (failures are logged).
int dbsql_api_doqry_Create(sqlite3* handle, const char* query);
int dbsql_api_doqry_Delete(sqlite3* handle, const char* query);
int dbsql_api_doqry_Update(sqlite3* handle, const char* query);
int dbsql_api_makeqry_drop(sqlite3* handle, const char* query);
// BEGIN; query; COMMIT.
int dbsql_api_doqry_Insert(sqlite3* handle, const char* query);

sqlite3_stmt* dbsql_api_prepare(sqlite3* handle, const char* query, sqlite3_stmt** statement);
// Prints every row (column 0 as integer and text, then column 11 as text) and
// finalizes nothing: the caller owns the statement. Returns the number of rows.
int dbsql_api_print_rows(sqlite3_stmt* statement);

#ifdef __cplusplus
}
#endif
