// A conduit for the HotSync Manager's tests. It records what it was given in "seen.txt" in its
// local path, checks that the progress window exists, adds a memo to its remote database through
// the sync library, writes a HotSync log entry and returns the DWORD "TestResult" of its
// registration key (0 when absent).
#include <cstdio>
#include <string>

#include "platform/handheld/sync_api.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/hotsync_log.h"
#include "platform/win32/win32.h"

QM_EXPORT LONG GetConduitName(char* buffer, WORD size) {
  std::snprintf(buffer, size, "Test Conduit");
  return 0;
}

QM_EXPORT DWORD GetConduitVersion() { return 0x101; }

QM_EXPORT LONG OpenConduit(void* parent, CSyncProperties* p) {
  if (!parent || !p) return -1;
  char line[2048];
  std::snprintf(line, sizeof line,
                "SyncType=%d\nFirstSync=%d\nUserName=%s\nPathName=%s\nUserFolder=%s\nLocalName=%s\n"
                "RegistryPath=%s\nRemote=%s\nRemoteCount=%d\nCreator=%08X\nProgressWindow=%d\n",
                int(p->m_SyncType), int(p->m_FirstSync), p->m_UserName, p->m_PathName, p->m_UserFolder,
                p->m_LocalName, p->m_RegistryPath, p->m_RemoteName[0], int(p->m_nRemoteCount),
                unsigned(p->m_Creator), FindWindow(nullptr, "HotSync Progress") != nullptr);
  std::string seen = line;

  HANDLE registration = nullptr;
  LONG status = SyncRegisterConduit(&registration);
  BYTE db = 0;
  if (status == 0) status = SyncOpenDB(p->m_RemoteName[0], 0, &db, 0xE0);
  if (status == 0) {
    BYTE memo[] = "written by the test conduit";
    SyncRawRecord rec;
    rec.dbHandle = db;
    rec.attributes = 0;
    rec.recordSize = sizeof memo;
    rec.data = memo;
    status = SyncWriteRec(&rec);
    LONG closed = SyncCloseDB(db);
    if (status == 0) status = closed;
  }
  if (registration) SyncUnRegisterConduit(registration);
  seen += "SyncStatus=" + std::to_string(status) + "\n";
  qm::ReplaceFileAtomically(std::string(p->m_PathName) + "\\seen.txt", seen);
  LogAddEntry("Test conduit ran", 22, 0);

  DWORD result = 0;
  qm::RegReadDword(HKEY_CURRENT_USER, p->m_RegistryPath, "TestResult", &result);
  return LONG(result);
}
