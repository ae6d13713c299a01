// Damaged and unwritable database files at the service's start: a file that is
// not a database is moved aside and made afresh (the next scan's writes land
// in the new one); storage that cannot take the file gives one line and an
// error result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/kvo_db_file.h"
#include "tests/si/db/epg_fixture.h"
#include "tests/support/platform_root.h"

namespace fs = std::filesystem;

namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A sound database file with rows in several pages, then the damage.
std::string sound_file_bytes(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db,
               "create table t (a integer, b text); with recursive n(i) as (select 1 union all "
               "select i + 1 from n where i < 400) insert into t select i, printf('%0200d', i) "
               "from n",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string bytes = bytes_of(path);
  fs::remove(path);
  return bytes;
}

// The ways a file was found damaged.
struct Damage {
  const char* name;
  std::string (*make)(const std::string& path);
};

const Damage kDamages[] = {
    {"random bytes", [](const std::string&) { return random_bytes(8192, 7); }},
    {"a database header and nothing else",
     [](const std::string& path) { return sound_file_bytes(path).substr(0, 100); }},
    {"a table page overwritten",
     [](const std::string& path) {
       std::string b = sound_file_bytes(path);
       std::string junk = random_bytes(4096, 11);
       b.replace(4096, 4096, junk);  // page 2: the table's root
       return b;
     }},
};

// The tables of a database file, by name.
std::vector<std::string> tables(const char* system_path) {
  return dbtest::rows(system_path,
                      "select name from sqlite_master where type='table' order by name");
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DbRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dbtest::install_hooks();
    ISDBT_TSPARSE_SetTextCountry(0);
  }
  void TearDown() override {
    CloseDB_EPG_Table();
    CloseDB_Table();
    ISDBT_DB_SetHooks(nullptr);
  }
};

TEST_F(DbRecovery, DamagedFilesAreMovedAsideAndMadeAfresh) {
  const char* const kFiles[] = {kChannelHomePath, kChannelAutoPath, kLogoPath, kEpgPath};
  for (const Damage& damage : kDamages) {
    for (const char* file : kFiles) {
      SCOPED_TRACE(std::string(file) + ": " + damage.name);
      const std::string path = kvo::test::prepare_path(file);
      const std::string aside = kvo::dbfile::damaged_path(path);
      fs::remove(aside);
      const std::string bad = damage.make(path);
      put_bytes(path, bad);

      testing::internal::CaptureStdout();
      int channel = OpenDB_Table();
      int epg = OpenDB_EPG_Table();
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_EQ(channel, 0) << log;
      EXPECT_EQ(epg, 0) << log;
      // One line names both paths; the damaged bytes are kept as they were.
      EXPECT_EQ(count_of(log, "moved aside"), 1u) << log;
      EXPECT_NE(log.find(path + " is not a usable database"), std::string::npos) << log;
      EXPECT_NE(log.find("moved aside to " + aside), std::string::npos) << log;
      EXPECT_EQ(bytes_of(aside), bad);
      for (std::atomic<sqlite3*>* slot : {&g_pISDBTChHOMEDB, &g_pISDBTChAUTODB, &g_pISDBTMemroyDB,
                                          &g_pISDBTLogoDB, &g_pISDBTEPGDB})
        EXPECT_NE(slot->load(), nullptr);

      // The new file has its tables; the scan's writes land in it.
      EXPECT_FALSE(tables(file).empty());
      SetDB_ChannelDBIndex(std::string(file) == kChannelAutoPath ? 1 : 0);
      SetDB_Basic_Handle();
      dbtest::add_service(dbtest::si(27, 0x5C38, 1, "Chan"));
      dbtest::flush(27);
      const char* channels =
          std::string(file) == kChannelAutoPath ? kChannelAutoPath : kChannelHomePath;
      EXPECT_EQ(dbtest::rows(channels, "select channelNumber, serviceID from channels"),
                std::vector<std::string>{"27|23608"});
      epgtest::store(27, epgtest::header(0x4E, 0x5C38, 1, 0),
                     {{1, 60000, 20, 0, 0, 1, 0, 0, "News"}});
      EXPECT_EQ(epgtest::epg("select EventID from EPG_PF_27_0x5C38"),
                std::vector<std::string>{"1"});

      CloseDB_EPG_Table();
      CloseDB_Table();
      // The next start finds sound files and keeps their rows.
      testing::internal::CaptureStdout();
      EXPECT_EQ(OpenDB_Table(), 0);
      EXPECT_EQ(OpenDB_EPG_Table(), 0);
      const std::string again = testing::internal::GetCapturedStdout();
      EXPECT_EQ(again.find("moved aside"), std::string::npos) << again;
      EXPECT_EQ(dbtest::rows(channels, "select count(*) from channels"),
                std::vector<std::string>{"1"});
      CloseDB_EPG_Table();
      CloseDB_Table();
      for (const char* f : kFiles) fs::remove(kvo::platform::path(f));
    }
  }
}

// A file damaged while the service has it open: the check before a scan
// copies it aside and empties it in place; the connections stay the same and
// the scan's writes land in the file again. A sound file is left alone.
TEST_F(DbRecovery, DamagedWhileOpenIsEmptiedBeforeTheScan) {
  ASSERT_EQ(OpenDB_Table(), 0);
  ASSERT_EQ(OpenDB_EPG_Table(), 0);
  SetDB_Basic_Handle();
  dbtest::add_service(dbtest::si(27, 0x5C38, 1, "Chan"));
  dbtest::flush(27);
  epgtest::store(27, epgtest::header(0x4E, 0x5C38, 1, 0), {{1, 60000, 20, 0, 0, 1, 0, 0, "News"}});
  EPGDB_FlushBatch();  // the damage comes between two batches
  sqlite3* before[] = {g_pISDBTChHOMEDB, g_pISDBTChAUTODB, g_pISDBTLogoDB, g_pISDBTEPGDB};

  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckDB_Table(), 0);
  EXPECT_EQ(CheckDB_EPG_Table(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "sound files: nothing to say";
  EXPECT_EQ(dbtest::home("select count(*) from channels"), std::vector<std::string>{"1"});

  const char* const kFiles[] = {kChannelHomePath, kChannelAutoPath, kLogoPath, kEpgPath};
  std::vector<std::string> bad;
  for (const char* file : kFiles) {
    bad.push_back(random_bytes(8192, static_cast<unsigned>(bad.size()) + 20));
    put_bytes(kvo::platform::path(file), bad.back());
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckDB_Table(), 0);
  EXPECT_EQ(CheckDB_EPG_Table(), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    SCOPED_TRACE(kFiles[i]);
    const std::string path = kvo::platform::path(kFiles[i]);
    const std::string aside = kvo::dbfile::damaged_path(path);
    EXPECT_NE(
        log.find(path + " is not a usable database (file is not a database): copied aside to " +
                 aside + ", emptied in place"),
        std::string::npos)
        << log;
    EXPECT_EQ(bytes_of(aside), bad[i]);
    EXPECT_FALSE(tables(kFiles[i]).empty());
  }
  sqlite3* after[] = {g_pISDBTChHOMEDB, g_pISDBTChAUTODB, g_pISDBTLogoDB, g_pISDBTEPGDB};
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));

  dbtest::add_service(dbtest::si(27, 0x5C38, 1, "Chan"));
  dbtest::flush(27);
  EXPECT_EQ(dbtest::home("select channelNumber, serviceID from channels"),
            std::vector<std::string>{"27|23608"});
  epgtest::store(27, epgtest::header(0x4E, 0x5C38, 2, 0), {{2, 60000, 21, 0, 0, 1, 0, 0, "Film"}});
  EXPECT_EQ(epgtest::epg("select EventID from EPG_PF_27_0x5C38"), std::vector<std::string>{"2"});
}

// A second damaged file replaces the first kept copy; a stale journal of the
// old copy does not come back with it.
TEST_F(DbRecovery, NewestDamagedCopyIsKept) {
  const std::string path = kvo::test::prepare_path(kChannelHomePath);
  const std::string aside = kvo::dbfile::damaged_path(path);
  put_bytes(aside + "-journal", random_bytes(512, 3));
  for (unsigned seed : {1u, 2u}) {
    put_bytes(path, random_bytes(4096, seed));
    EXPECT_EQ(OpenDB_Table(), 0);
    CloseDB_Table();
    EXPECT_EQ(bytes_of(aside), random_bytes(4096, seed));
  }
  EXPECT_FALSE(fs::exists(aside + "-journal"));
}

// Nothing in the way of the file: storage that cannot hold it gives one line
// naming the path, an error result, no connection, and the scan's later
// writes do nothing and say nothing.
TEST_F(DbRecovery, DirectoryInPlaceOfTheFile) {
  struct Case {
    const char* file;
    bool epg;
  } const cases[] = {{kChannelHomePath, false}, {kLogoPath, false}, {kEpgPath, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kvo::test::prepare_path(c.file);
    fs::create_directories(path + "/inside");
    testing::internal::CaptureStdout();
    int rc = c.epg ? OpenDB_EPG_Table() : OpenDB_Table();
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    DeleteDB_Table();
    UpdateDB_Channel_SQL(27, 0, -1);
    EPGDB_UpdateAll(0, 27, 0x5C38, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(rc, SQLITE_OK);
    EXPECT_NE(rc, 1);
    EXPECT_EQ(count_of(log, path), 1u) << log;
    EXPECT_NE(log.find(path + ": a directory is in its place"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(path + "/inside")) << "the directory is left as it was";
    EXPECT_EQ(c.epg ? g_pISDBTEPGDB.load()
                    : (c.file == kLogoPath ? g_pISDBTLogoDB.load() : g_pISDBTChHOMEDB.load()),
              nullptr);
    CloseDB_EPG_Table();
    CloseDB_Table();
    fs::remove_all(path);
  }
}

// A read-only folder (permissions do not stop root: the opens run in a child
// that gives root up). A channel file in it is opened for reading only (its
// list is read and played, nothing is written), said in one line after the
// one saying why it cannot be written; an EPG file that is not there cannot be
// made: the open fails with one line and an error result. An existing file
// keeps its rows.
TEST_F(DbRecovery, ReadOnlyFolder) {
  ASSERT_EQ(OpenDB_Table(), 0);
  SetDB_Basic_Handle();
  dbtest::add_service(dbtest::si(27, 0x5C38, 1, "Chan"));
  dbtest::flush(27);
  CloseDB_Table();
  const std::string home = kvo::platform::path(kChannelHomePath);
  const std::string before = bytes_of(home);
  const std::string epg_dir = kvo::test::prepare_path("/dev/shm/x");
  fs::remove(fs::path(epg_dir));

  struct Case {
    const char* name;
    bool epg;
    std::string folder;
  } const cases[] = {
      {"channel file in a read-only folder", false, fs::path(home).parent_path()},
      {"EPG file missing in a read-only folder", true, fs::path(epg_dir).parent_path()},
  };
  ASSERT_EQ(::chmod(kvo::test::root().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(fs::path(c.folder).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), 0555), 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(2);
      if (c.epg) {
        const int rc = OpenDB_EPG_Table();
        std::fflush(stdout);
        _exit(rc != SQLITE_OK && rc != 1 && g_pISDBTEPGDB.load() == nullptr ? 0 : 1);
      }
      const int rc = OpenDB_Table();
      SetDB_Basic_Handle();
      const bool read_only = g_pISDBTChHOMEDB.load() != nullptr &&
                             sqlite3_db_readonly(g_pISDBTChHOMEDB.load(), "main") == 1 &&
                             kvo_db_channel_store_writable() == 0;
      const bool read = kvo_db_get_channel_totalcount_ForALL() == 1;
      std::fflush(stdout);
      _exit(rc == SQLITE_OK && read_only && read ? 0 : 1);
    }
    ::close(out[1]);
    std::string log;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
      log.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::chmod(c.folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: could not give root up; 1: the open did not fail (EPG) or did not open the channel "
           "list for reading\n"
        << log;
    const std::string named = c.epg ? kvo::platform::path(kEpgPath) : home;
    EXPECT_EQ(count_of(log, named), c.epg ? 1u : 2u) << log;
    EXPECT_NE(log.find(named + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("folder is read-only"), std::string::npos) << log;
    if (!c.epg) {
      EXPECT_NE(log.find(named + " cannot be written: opened read-only"), std::string::npos) << log;
    }
  }
  EXPECT_EQ(bytes_of(home), before);
  EXPECT_FALSE(fs::exists(kvo::dbfile::damaged_path(home)));
}

}  // namespace
