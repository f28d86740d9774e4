// The file layer under the mail stores' SQLite connections. It is the system's default one except
// for the write-ahead log: SQLite writes each log frame as two writes (the frame's header, then
// its page), and a commit of a few pages paid a dozen or more kernel writes. Here the frames of a
// commit are gathered in memory and reach the log file in one write, before anything can depend
// on them: before the commit is published to other connections (the index header is written only
// after a memory barrier, under the write lock), before the log is read, synced, sized, truncated
// or closed, and before any lock on the index changes. What is on disk at every moment another
// connection or a crash could see is what SQLite alone would have put there.
#pragma once

struct sqlite3;

namespace qm::mail {

// The name to open a store connection with (sqlite3_open_v2's last argument); registers the
// layer on first use. Null when it could not be registered (then the default layer is used).
const char* StoreVfsName();

// The write-ahead log index of a connection opened through this layer, as SQLite itself maps it
// (the start of its first region, where the index header lies), for reading without a system
// call. Null while SQLite has no mapping (before the first read in WAL mode, after the log is
// closed) and for a connection of another layer. No other handle of the index file is ever
// opened: closing one would drop every lock this process holds on the file, SQLite's too.
const volatile unsigned char* StoreIndexOf(sqlite3* db);

}  // namespace qm::mail
