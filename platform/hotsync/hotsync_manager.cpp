// One HotSync: user and sync-type decisions, conduit calls and the bookkeeping around them.
#include "platform/hotsync/hotsync_manager.h"

#include <cstdio>
#include <cstring>

#include "platform/handheld/device.h"
#include "platform/handheld/pdb_file.h"
#include "platform/handheld/sync_host.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/hotsync_log.h"
#include "platform/hotsync/user_list.h"
#include "platform/interfaces/message_lookup.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace qm::hotsync {

namespace {

void CopyText(char* target, size_t size, const std::string& text) {
  std::snprintf(target, size, "%s", text.c_str());
}

const char* SyncTypeText(int32_t type) {
  switch (type) {
    case kSyncTypeFast:
      return "fast sync";
    case kSyncTypeSlow:
      return "slow sync";
    case kSyncTypeHandheldToPc:
      return "handheld overwrites desktop";
    case kSyncTypePcToHandheld:
      return "desktop overwrites handheld";
    case kSyncTypeDoNothing:
      return "do nothing";
  }
  return "?";
}

std::string Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u:%02u", t.wMonth, t.wDay, t.wYear % 100, t.wHour,
                t.wMinute, t.wSecond);
  return buf;
}

void Log(const std::string& text) { LogAddEntry(text.c_str(), -1, 0); }

// The user this HotSync is for, added to the list when the handheld names one it lacks.
bool ResolveUser(const handheld::DeviceSettings& device, const std::string& hint, HotSyncUser* user,
                 int32_t* firstSync, std::string* error) {
  std::vector<HotSyncUser> readable;
  if (!LoadUsers(&readable)) {
    *error = "the user list " + UserListPath() + " is damaged or cannot be read";
    return false;
  }
  // A list that reads but cannot say who the handheld's user is must not pick one: the HotSync
  // would run as another user, or under a name no conduit takes.
  if (const std::string fault = UsersFault(readable); !fault.empty()) {
    *error = "the user list " + UserListPath() + " is damaged: " + fault;
    return false;
  }
  bool found = false;
  bool ok = UpdateUsers([&](std::vector<HotSyncUser>& users) {
    auto byName = [&](const std::string& name) -> HotSyncUser* {
      for (HotSyncUser& u : users) {
        if (strcasecmp(u.name.c_str(), name.c_str()) == 0) return &u;
      }
      return nullptr;
    };
    HotSyncUser* match = nullptr;
    if (device.userName.empty()) {
      // A new or reset handheld: the named user, or the only one.
      *firstSync = kFirstSyncHandheldReset;
      if (!hint.empty())
        match = byName(hint);
      else if (users.size() == 1)
        match = &users[0];
      if (!match) {
        *error = hint.empty() ? "the handheld has no user: choose one with /U<name>" : "no user " + hint;
        return false;
      }
    } else {
      for (HotSyncUser& u : users) {
        if (device.userId != 0 && u.id == device.userId) match = &u;
      }
      // The handheld's name is its own: an entry that has its id under another name is not its
      // user, and the HotSync does not run as that user.
      if (match && strcasecmp(match->name.c_str(), device.userName.c_str()) != 0) {
        *error = "the handheld's user \"" + device.userName + "\" has id " + std::to_string(device.userId) +
                 ", which the user list " + UserListPath() + " gives to \"" + match->name + "\"";
        return false;
      }
      if (!match) match = byName(device.userName);
      if (!match) {
        HotSyncUser added;
        added.name = device.userName;
        added.id = device.userId;
        for (const HotSyncUser& u : users) {
          if (added.id == 0 || u.id == added.id) added.id = 0;
        }
        for (uint32_t id = 1; added.id == 0; ++id) {
          bool taken = false;
          for (const HotSyncUser& u : users) taken = taken || u.id == id;
          if (!taken) added.id = id;
        }
        added.folder = FolderForUser(added.name, users);
        users.push_back(added);
        match = &users.back();
      }
      *firstSync = match->synced ? kFirstSyncNone : kFirstSyncThisDesktop;
    }
    *user = *match;
    found = true;
    return true;
  });
  if (!ok && found && error->empty()) *error = "cannot write the user list " + UserListPath();
  return ok;
}

}  // namespace

HWND OpenProgressWindow() {
  WNDCLASS wc = {};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "HotSyncProgress";
  RegisterClass(&wc);  // already registered on a second HotSync: that is fine
  return CreateWindow("HotSyncProgress", "HotSync Progress", WS_VISIBLE | WS_POPUP | WS_CAPTION, 200, 150,
                      320, 120, nullptr, nullptr, nullptr, nullptr);
}

LONG ReadRegistrations(std::vector<ConduitRegistration>* list) {
  list->clear();
  for (int n = 0; n < 100; ++n) {
    ConduitRegistration r;
    r.slot = n;
    r.key = std::string(kHotSyncRootKey) + "\\Application" + std::to_string(n);
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, r.key.c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    RegCloseKey(key);
    RegReadString(HKEY_CURRENT_USER, r.key, "Conduit", &r.conduit);
    RegReadDword(HKEY_CURRENT_USER, r.key, "Creator", &r.creator);
    RegReadString(HKEY_CURRENT_USER, r.key, "Remote0", &r.remote);
    RegReadString(HKEY_CURRENT_USER, r.key, "Directory", &r.directory);
    RegReadString(HKEY_CURRENT_USER, r.key, "File0", &r.file);
    RegReadString(HKEY_CURRENT_USER, r.key, "Module", &r.module);
    list->push_back(r);
  }
  return ERROR_SUCCESS;
}

LONG ThisPcId(DWORD* id) {
  const std::string core = std::string(kHotSyncRootKey) + "\\Core";
  const LONG rc = RegReadDword(HKEY_CURRENT_USER, core, "PCID", id);
  if (rc == ERROR_SUCCESS && *id != 0) return rc;
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  *id = DWORD(NowUtcMillis() * 2654435761u) | 1;  // any non-zero value unlikely to be another PC's
  return RegWriteDword(HKEY_CURRENT_USER, core, "PCID", *id);
}

namespace {
// The short text of a conduit's result, from the message library of the folder the conduit was
// loaded from.
std::string LibraryText(HMODULE conduit, LONG result) {
  char path[MAX_PATH] = {};
  GetModuleFileName(conduit, path, sizeof path);
  const std::string file = path;
  const size_t slash = file.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  HMODULE library = messages::LoadMessageLibrary(file.substr(0, slash + 1));
  if (!library) return {};
  std::string text = messages::ShortErrorText(library, int32_t(result));
  FreeLibrary(library);
  return text;
}

// The words a conduit gave its result in the log: the last line it added since entry `from` that
// ends in " (<result>)", without the number. The console then says what the log says.
std::string LoggedText(size_t from, LONG result) {
  const std::vector<HotSyncLogEntry> entries = HotSyncLogEntries();
  const std::string number = " (" + std::to_string(result) + ")";
  std::string found;
  for (size_t i = from; i < entries.size(); ++i) {
    const std::string& text = entries[i].text;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > number.size() && line.ends_with(number))
        found = line.substr(0, line.size() - number.size());
      start = end + 1;
    }
  }
  return found;
}

// A failure before any conduit runs: into the summary, and into the HotSync log of the HotSync
// folder, since no user's log is known yet.
void FailEarly(HotSyncReport* report, const std::string& error) {
  report->error = error;
  SetHotSyncLogFile(CoreFolder() + "\\HotSync.Log");
  Log("HotSync failed " + Now() + ": " + error);
  SetHotSyncLogFile("");
}
// Installs what waits in the user's install folder on the handheld, as the HotSync Manager does at
// the end of a HotSync: each handheld database file (an application's resource database or a
// record database) becomes the handheld's database of its name and leaves the queue. A file that
// is no such database, or cannot be written, stays queued; its outcome says why.
void InstallQueuedFiles(const std::string& userFolder, const std::string& handheldFolder,
                        std::vector<InstallOutcome>* outcomes) {
  const std::string queue = userFolder + "\\Install";
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile((queue + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFile(find, &found));
  FindClose(find);
  for (const std::string& name : names) {
    InstallOutcome out;
    out.file = name;
    const std::string path = queue + "\\" + name;
    std::string bytes;
    handheld::PdbDatabase db;
    const handheld::PdbStatus status =
        ReadWholeFile(path, &bytes)
            ? handheld::ParsePdb(std::vector<uint8_t>(bytes.begin(), bytes.end()), &db)
            : handheld::PdbStatus::kIoError;
    const bool resource = status == handheld::PdbStatus::kResourceFile;
    if (status != handheld::PdbStatus::kOk && !resource) {
      out.error = std::string("not a handheld database (") + handheld::PdbStatusText(status) + ")";
    } else if (db.name.empty() || db.name.find_first_of("/\\") != std::string::npos) {
      out.error = "not a handheld database (no usable name)";
    } else {
      out.database = db.name;
      // Replaces an older version of the database, of either kind.
      const std::string target = handheldFolder + "/" + db.name + (resource ? ".prc" : ".pdb");
      const std::string other = handheld::DatabaseFile(handheldFolder, db.name);
      if (!ReplaceHostFileAtomically(target, bytes)) {
        out.error = "cannot be written to the handheld";
      } else {
        if (other != target) std::remove(other.c_str());
        if (!DeleteFile(path.c_str())) out.error = "installed, but cannot be taken out of " + queue;
      }
    }
    Log("Install " + name + (out.error.empty() ? " - OK" : " - failed: " + out.error));
    outcomes->push_back(out);
  }
}

}  // namespace

int32_t ChooseSyncType(bool fast, int32_t preference) {
  switch (preference) {
    case kPrefPcToHandheld:
      return kSyncTypePcToHandheld;
    case kPrefHandheldToPc:
      return kSyncTypeHandheldToPc;
    case kPrefDoNothing:
      return kSyncTypeDoNothing;
    default:
      return fast ? kSyncTypeFast : kSyncTypeSlow;
  }
}

HotSyncReport RunHotSync(HWND parent, const std::string& userName) {
  HotSyncReport report;
  if (handheld::SyncHostConnect() != 0) {
    report.error = "no handheld is connected";
    return report;
  }
  const std::string folder = handheld::SyncHostFolder();
  // A handheld syncs with one desktop at a time: a second HotSync of it is refused while one runs.
  handheld::HandheldLock running;
  if (!running.Acquire(handheld::HotSyncLockFile(folder), 0)) {
    report.error = "a HotSync of handheld \"" + folder.substr(folder.find_last_of('/') + 1) +
                   "\" is already running; a handheld syncs with one desktop at a time";
    handheld::SyncHostDisconnect(false);
    return report;
  }
  handheld::DeviceSettings device;
  handheld::LoadDeviceSettings(folder, &device);

  // The registry first: a HotSync that cannot read it, or cannot keep its own id in it, runs
  // nothing rather than reporting a HotSync of no conduits.
  // A hive read in part would answer with what survived: no registered conduits, a HotSync of
  // nothing that says it is complete.
  if (const std::string damage = RegistryHiveDamage(HKEY_CURRENT_USER); !damage.empty()) {
    FailEarly(&report, "the registry hive holding the HotSync settings cannot be used (" + damage + ")");
    handheld::SyncHostDisconnect(false);
    return report;
  }
  DWORD pcId = 0;
  std::vector<ConduitRegistration> registrations;
  LONG rc = ThisPcId(&pcId);
  if (rc == ERROR_SUCCESS) rc = ReadRegistrations(&registrations);
  if (rc != ERROR_SUCCESS) {
    FailEarly(&report,
              "cannot read or write the HotSync settings in the registry (error " + std::to_string(rc) + ")");
    handheld::SyncHostDisconnect(false);
    return report;
  }
  HotSyncUser user;
  std::string userError;
  if (!ResolveUser(device, userName, &user, &report.firstSync, &userError)) {
    FailEarly(&report, userError);
    handheld::SyncHostDisconnect(false);
    return report;
  }
  report.user = user.name;
  const bool fast = report.firstSync == kFirstSyncNone && device.lastPcId == pcId;

  const std::string userFolder = CoreFolder() + "\\" + user.folder;
  CreateDirectory(userFolder.c_str(), nullptr);
  SetHotSyncLogFile(userFolder + "\\HotSync.Log");
  Log("HotSync started " + Now());

  HWND progress = OpenProgressWindow();
  std::vector<uint32_t> usedTemporary;
  for (const ConduitRegistration& r : registrations) {
    if (r.creator == 0 || r.conduit.empty()) continue;  // switched off
    ConduitOutcome out;
    out.name = r.module.empty() ? r.conduit : r.module;
    int32_t preference = kPrefSynchronize;
    auto temp = user.temporary.find(r.creator);
    if (temp != user.temporary.end()) {
      preference = temp->second;
      usedTemporary.push_back(r.creator);
    } else if (auto perm = user.permanent.find(r.creator); perm != user.permanent.end()) {
      preference = perm->second;
    }
    out.syncType = ChooseSyncType(fast, preference);

    CSyncProperties props;
    props.m_SyncType = out.syncType;
    std::string path = userFolder + (r.directory.empty() ? "" : "\\" + r.directory);
    CreateDirectory(path.c_str(), nullptr);
    CopyText(props.m_PathName, sizeof props.m_PathName, path);
    CopyText(props.m_UserName, sizeof props.m_UserName, user.name);
    CopyText(props.m_RegistryPath, sizeof props.m_RegistryPath, r.key);
    CopyText(props.m_UserFolder, sizeof props.m_UserFolder, userFolder);
    CopyText(props.m_LocalName, sizeof props.m_LocalName, r.file);
    props.m_FirstSync = report.firstSync;
    props.m_nRemoteCount = r.remote.empty() ? 0 : 1;
    CopyText(props.m_RemoteName[0], sizeof props.m_RemoteName[0], r.remote);
    props.m_Creator = r.creator;
    props.m_DbType = FourCC("DATA");

    HMODULE module = LoadLibrary(r.conduit.c_str());
    if (!module) {
      out.error = "cannot load " + r.conduit + " (error " + std::to_string(GetLastError()) + ")";
    } else if (auto open = reinterpret_cast<OpenConduitFn>(GetProcAddress(module, "OpenConduit")); !open) {
      out.error = r.conduit + " has no OpenConduit";
    } else {
      if (auto name = reinterpret_cast<GetConduitNameFn>(GetProcAddress(module, "GetConduitName"))) {
        char buffer[256] = {};
        if (name(buffer, sizeof buffer) == 0 && buffer[0]) out.name = buffer;
      }
      const size_t logged = HotSyncLogEntries().size();
      out.result = open(parent, &props);
      // A conduit says the sync type it ran by where its own settings changed the one it was given.
      out.syncType = props.m_SyncType;
      if (out.result != 0) out.text = LibraryText(module, out.result);
      if (out.result != 0 && out.text.empty()) out.text = LoggedText(logged, out.result);
    }
    if (module) FreeLibrary(module);
    handheld::SyncHostEndConduit();
    Log(out.name + (out.error.empty() && out.result == 0 ? " - OK" : " - failed"));
    report.conduits.push_back(out);
  }
  if (progress) DestroyWindow(progress);

  report.ok = !handheld::SyncHostLinkDropped();
  for (const ConduitOutcome& c : report.conduits) report.ok = report.ok && c.error.empty() && c.result == 0;
  if (!handheld::SyncHostLinkDropped()) {
    InstallQueuedFiles(userFolder, folder, &report.installs);
    for (const InstallOutcome& i : report.installs) report.ok = report.ok && i.error.empty();
    // The handheld now belongs to this user and last met this desktop. A handheld that has a name
    // keeps it: the desktop's list names the handheld's user, it does not rename it.
    if (device.userName.empty()) device.userName = user.name;
    device.userId = user.id;
    device.lastPcId = pcId;
    handheld::SaveDeviceSettings(folder, device);
    UpdateUsers([&](std::vector<HotSyncUser>& users) {
      for (HotSyncUser& u : users) {
        if (u.id != user.id) continue;
        u.synced = true;
        for (uint32_t tag : usedTemporary) u.temporary.erase(tag);  // a temporary choice holds once
      }
      return true;
    });
  }
  // What the conduits logged is the user's account of the HotSync: without it the HotSync has
  // not told what it did.
  if (HotSyncLogFileFailed()) {
    report.unwrittenLog = userFolder + "\\HotSync.Log";
    report.ok = false;
  }
  Log(report.ok ? "OK " + user.name : "HotSync completed with errors for " + user.name);
  SetHotSyncLogFile("");
  // The journal keeps the length of every HotSync that ran to its end, in sync calls: the numbering
  // of the handheld's DisconnectAfter and KillAfter faults, for tests that stop one at each call.
  AppendJournal("hotsync", {{"user", user.name},
                            {"ok", report.ok ? "1" : "0"},
                            {"sync-calls", std::to_string(handheld::SyncHostCallCount())}});
  handheld::SyncHostDisconnect(true);
  return report;
}

std::string SummaryText(const HotSyncReport& report) {
  if (!report.error.empty()) return "HotSync failed: " + report.error + "\n";
  static const char* const kFirst[] = {"", " (first sync of this desktop)", " (new or reset handheld)"};
  std::string out = "HotSync for " + report.user + kFirst[report.firstSync] + "\n";
  for (const ConduitOutcome& c : report.conduits) {
    char line[512];
    if (!c.error.empty()) {
      std::snprintf(line, sizeof line, "  %s: %s: %s\n", c.name.c_str(), SyncTypeText(c.syncType),
                    c.error.c_str());
    } else if (!c.text.empty()) {
      std::snprintf(line, sizeof line, "  %s: %s: failed (%d: %s)\n", c.name.c_str(),
                    SyncTypeText(c.syncType), int(c.result), c.text.c_str());
    } else {
      std::snprintf(line, sizeof line, "  %s: %s: %s (%d)\n", c.name.c_str(), SyncTypeText(c.syncType),
                    c.result == 0 ? "OK" : "failed", int(c.result));
    }
    out += line;
  }
  for (const InstallOutcome& i : report.installs)
    out += "  Install " + i.file + ": " + (i.error.empty() ? "installed as " + i.database : i.error) + "\n";
  if (!report.unwrittenLog.empty()) out += "  HotSync log " + report.unwrittenLog + ": cannot be written\n";
  out += report.ok ? "HotSync complete\n" : "HotSync completed with errors\n";
  return out;
}

}  // namespace qm::hotsync
