// The stores' file layer gathers a commit's log writes: what another connection or process reads,
// what a killed writer leaves behind and what a transaction reads back of its own spilled pages
// must be as without it.
#include "platform/mailclient/store_vfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm::mail {
namespace {

class StoreVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qm-store-vfs-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/store.db";
    ASSERT_NE(StoreVfsName(), nullptr);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A connection in the stores' mode, through the layer or (|vfs| null) the default one.
  static sqlite3* Open(const std::string& path, const char* vfs) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    return db;
  }
  static bool Exec(sqlite3* db, const std::string& sql) {
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return ok;
  }
  static std::string Text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(s);
    return out;
  }
  // A value of row |i|, its length varying so that rows fill pages unevenly.
  static std::string Value(int i, int size) {
    return std::string(static_cast<size_t>(size + i % 97), static_cast<char>('a' + i % 26)) +
           std::to_string(i);
  }
  static bool Insert(sqlite3* db, int tag, int i, int size) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(tag, i, v) VALUES(?, ?, ?)", -1, &s, nullptr) != SQLITE_OK)
      return false;
    const std::string v = Value(i, size);
    sqlite3_bind_int(s, 1, tag);
    sqlite3_bind_int(s, 2, i);
    sqlite3_bind_blob(s, 3, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    if (!ok) ADD_FAILURE() << sqlite3_extended_errcode(db) << " " << sqlite3_errmsg(db);
    sqlite3_finalize(s);
    return ok;
  }
  // Rows whose value is not the one their index makes (as text, like the other answers).
  static std::string WrongRows(sqlite3* db, int size) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT i, v FROM t", -1, &s, nullptr) != SQLITE_OK) return "<error>";
    int wrong = 0, rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const std::string expected = Value(sqlite3_column_int(s, 0), size);
      const char* v = static_cast<const char*>(sqlite3_column_blob(s, 1));
      wrong += std::string(v ? v : "", static_cast<size_t>(sqlite3_column_bytes(s, 1))) != expected;
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? std::to_string(wrong) : "<error>";
  }

  std::string dir_;
  std::string path_;
};

TEST_F(StoreVfsTest, CommitIsSeenAtOnceByAnotherConnectionAndProcess) {
  // The other process starts before anything is opened here, and answers each question on a pipe.
  int ask[2], answer[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ask[1]);
    close(answer[0]);
    sqlite3* db = nullptr;
    for (char c; read(ask[0], &c, 1) == 1;) {
      if (!db) db = Open(path_, nullptr);
      const std::string seen =
          db ? Text(db, "SELECT COUNT(*) || ':' || COALESCE(SUM(length(v)), 0) FROM t") : "<no db>";
      if (write(answer[1], seen.c_str(), seen.size() + 1) < 0) break;
    }
    sqlite3_close(db);
    _exit(0);
  }
  close(ask[0]);
  close(answer[1]);
  auto askChild = [&] {
    std::string seen;
    char c = 'q';
    if (write(ask[1], &c, 1) != 1) return seen;
    while (read(answer[0], &c, 1) == 1 && c) seen.push_back(c);
    return seen;
  };

  sqlite3* writer = Open(path_, StoreVfsName());
  sqlite3* reader = Open(path_, nullptr);
  ASSERT_TRUE(writer && reader);
  // A small log limit makes the log restart often: its header is then rewritten at the start.
  ASSERT_TRUE(Exec(writer, "PRAGMA wal_autocheckpoint=16; CREATE TABLE t(tag INTEGER, i INTEGER, v BLOB)"));
  long long rows = 0, bytes = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // One row, or a few hundred with values over several pages each.
    const int count = round % 3 == 0 ? 1 : 50 + round * 5;
    const int size = round % 2 ? 100 : 9000;
    ASSERT_TRUE(Exec(writer, "BEGIN IMMEDIATE"));
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(Insert(writer, round, i, size));
      bytes += static_cast<long long>(Value(i, size).size());
    }
    ASSERT_TRUE(Exec(writer, "COMMIT"));
    rows += count;
    const std::string expected = std::to_string(rows) + ":" + std::to_string(bytes);
    EXPECT_EQ(Text(reader, "SELECT COUNT(*) || ':' || COALESCE(SUM(length(v)), 0) FROM t"), expected);
    EXPECT_EQ(askChild(), expected);
  }
  EXPECT_EQ(Text(reader, "PRAGMA integrity_check"), "ok");
  close(ask[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  sqlite3_close(reader);
  sqlite3_close(writer);
}

TEST_F(StoreVfsTest, WriterKilledMidTransactionLeavesEveryTransactionWholeOrAbsent) {
  // Each round a writer process commits transactions of many rows (larger than its page cache,
  // so they spill into the log before their commit) and is killed wherever it is.
  constexpr int kRows = 400;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(done[0]);
      sqlite3* db = Open(path_, StoreVfsName());
      if (!db ||
          !Exec(db, "PRAGMA cache_size=20; CREATE TABLE IF NOT EXISTS t(tag INTEGER, i INTEGER, v BLOB)"))
        _exit(2);
      for (int tag = round * 1000;; ++tag) {
        if (!Exec(db, "BEGIN IMMEDIATE")) _exit(3);
        for (int i = 0; i < kRows; ++i)
          if (!Insert(db, tag, i, 700)) _exit(4);
        if (!Exec(db, "COMMIT")) _exit(5);
        const char c = 'c';
        if (write(done[1], &c, 1) != 1) _exit(6);
      }
    }
    close(done[1]);
    // Kill after some commits, at a different point of the next transaction each round.
    char c;
    for (int k = 0; k < 2 + round; ++k) ASSERT_EQ(read(done[0], &c, 1), 1);
    usleep(static_cast<useconds_t>(3000 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);
    int reported = 2 + round;
    while (read(done[0], &c, 1) == 1) ++reported;
    close(done[0]);

    sqlite3* db = Open(path_, nullptr);
    ASSERT_TRUE(db);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    const std::string lo = std::to_string(round * 1000), hi = std::to_string(round * 1000 + 999);
    EXPECT_EQ(Text(db, "SELECT COUNT(*) FROM (SELECT tag FROM t GROUP BY tag HAVING COUNT(*) != " +
                           std::to_string(kRows) + ")"),
              "0");
    const int whole =
        std::stoi(Text(db, "SELECT COUNT(DISTINCT tag) FROM t WHERE tag BETWEEN " + lo + " AND " + hi));
    EXPECT_GE(whole, reported);  // every reported commit is there; one more may have made it
    EXPECT_LE(whole, reported + 1);
    EXPECT_EQ(WrongRows(db, 700), "0");
    sqlite3_close(db);
  }
  // The store takes commits through the layer again.
  sqlite3* db = Open(path_, StoreVfsName());
  ASSERT_TRUE(db);
  EXPECT_TRUE(Exec(db, "INSERT INTO t(tag, i, v) VALUES(-1, 0, x'00')"));
  EXPECT_EQ(Text(db, "SELECT COUNT(*) FROM t WHERE tag = -1"), "1");
  sqlite3_close(db);
}

TEST_F(StoreVfsTest, TransactionReadsBackWhatItSpilledToTheLog) {
  sqlite3* db = Open(path_, StoreVfsName());
  ASSERT_TRUE(db);
  // A page cache of a few pages: the transaction's pages go to the log long before its commit and
  // are read back from there; updates rewrite frames the transaction already wrote.
  ASSERT_TRUE(Exec(db, "PRAGMA cache_size=8; CREATE TABLE t(tag INTEGER, i INTEGER, v BLOB)"));
  ASSERT_TRUE(Exec(db, "CREATE INDEX t_i ON t(i)"));
  ASSERT_TRUE(Exec(db, "BEGIN IMMEDIATE"));
  constexpr int kRows = 3000;
  long long bytes = 0;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(Insert(db, 1, i, 300));
    bytes += static_cast<long long>(Value(i, 300).size());
  }
  EXPECT_EQ(Text(db, "SELECT COUNT(*) || ':' || SUM(length(v)) FROM t"),
            std::to_string(kRows) + ":" + std::to_string(bytes));
  EXPECT_EQ(WrongRows(db, 300), "0");
  EXPECT_EQ(Text(db, "SELECT v FROM t WHERE i = 1234"), Value(1234, 300));
  ASSERT_TRUE(Exec(db, "UPDATE t SET tag = 2 WHERE i % 3 = 0"));
  ASSERT_TRUE(Exec(db, "DELETE FROM t WHERE i % 5 = 0"));
  ASSERT_TRUE(Exec(db, "COMMIT"));

  sqlite3* other = Open(path_, nullptr);
  ASSERT_TRUE(other);
  EXPECT_EQ(Text(other, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Text(other, "SELECT COUNT(*) FROM t"), std::to_string(kRows - kRows / 5));
  EXPECT_EQ(Text(other, "SELECT COUNT(*) FROM t WHERE tag = 2"), "800");  // multiples of 3 but not 5
  EXPECT_EQ(WrongRows(other, 300), "0");
  sqlite3_close(other);
  sqlite3_close(db);
}

}  // namespace
}  // namespace qm::mail
