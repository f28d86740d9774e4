// Loading and binding the SAM modules, the connection table and the manager's log.
#include "platform/corvenna/sam_binding.h"

#include <algorithm>
#include <array>

namespace qm::corvenna {
namespace {

// Keeps one table of SAM modules and of the connections made to them, shared by all functions
// here. FindSam and AvailableSams load a module on first need, SamEntry looks up its functions,
// and NewConnection issues the id by which FindConnection later returns the connection.
// ReleaseSams destroys the connections and unloads the modules, so connection pointers and entry
// points obtained earlier must not be used after it.
struct Registry {
  Registry() {
    const std::pair<uint32_t, const char*> known[] = {
        {kPilotFormat, "Dunmere.SAM"}, {kOutlookFormat, "Vantry.SAM"}, {kSchedPlusFormat, "Halbrook.SAM"}};
    for (size_t i = 0; i < sams.size(); ++i)
      sams[i].kind = known[i].first, sams[i].fileName = known[i].second;
  }
  std::array<SamModule, 3> sams;
  std::vector<std::unique_ptr<SamConnection>> connections;
  // Counts on even after ReleaseSams, so a dropped id is not soon given to another connection.
  uint32_t nextConnection = 1;
};

Registry& R() {
  static Registry registry;
  return registry;
}

}  // namespace

// Keeps the trailing separator, so callers append a file name directly.
std::string OwnFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileName(QM_THIS_MODULE(), path, sizeof path);
  std::string folder(path);
  size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

static Status Load(SamModule* sam) {
  // One LoadLibrary per module matches the single FreeLibrary in ReleaseSams.
  if (sam->module) return kOk;
  sam->module = LoadLibrary((OwnFolder() + sam->fileName).c_str());
  if (!sam->module) {
    LogLine(std::to_string(kSamNotLoaded) + " step=loading " + sam->fileName);
    return kSamNotLoaded;
  }
  sam->formatInstance = samINSTDef{};
  sam->formatInstance.formatCode = sam->kind;
  return kOk;
}

Status FindSam(uint32_t code, SamModule** sam) {
  *sam = nullptr;
  for (SamModule& candidate : R().sams)
    if (candidate.kind == code) {
      // A known code whose module fails to load returns the load status, not kTmInvalidSamId; the
      // output stays null either way.
      Status status = Load(&candidate);
      if (status == kOk) *sam = &candidate;
      return status;
    }
  return kTmInvalidSamId;
}

std::vector<SamModule*> AvailableSams() {
  std::vector<SamModule*> out;
  for (SamModule& sam : R().sams) {
    if (!sam.module) {
      // Only formats whose module is installed are offered; a missing one is not a failure here.
      std::string path = OwnFolder() + sam.fileName;
      // Testing for the file first keeps Load from logging an error for it.
      if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    }
    if (Load(&sam) == kOk) out.push_back(&sam);
  }
  return out;
}

// A missing name is logged as an error, so Reconcile looks up its optional function with
// GetProcAddress instead.
FARPROC SamEntry(const SamModule& sam, const char* name) {
  FARPROC entry = sam.module ? GetProcAddress(sam.module, name) : nullptr;
  if (!entry) LogLine(std::to_string(kEntryPointNotFound) + " step=binding " + name + " of " + sam.fileName);
  return entry;
}

SamConnection* NewConnection(SamModule* sam) {
  auto connection = std::make_unique<SamConnection>();
  connection->id = R().nextConnection++;
  connection->sam = sam;
  connection->instance->formatCode = sam->kind;
  R().connections.push_back(std::move(connection));
  // The vector holds owning pointers, so this address stays valid while the list grows, until the
  // connection is dropped.
  return R().connections.back().get();
}

SamConnection* FindConnection(uint32_t id) {
  for (auto& connection : R().connections)
    if (connection->id == id) return connection.get();
  return nullptr;
}

void DropConnection(uint32_t id) {
  auto& list = R().connections;
  list.erase(std::remove_if(list.begin(), list.end(), [id](auto& c) { return c->id == id; }), list.end());
}

void ReleaseSams() {
  R().connections.clear();
  for (SamModule& sam : R().sams) {
    if (sam.module) FreeLibrary(sam.module);
    // Null makes the next Load bring the module in again.
    sam.module = nullptr;
    sam.formatName.clear();
  }
}

void LogLine(const std::string& line) {
  std::string path = OwnFolder() + kTmLogName;
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  // A log that cannot be opened loses the line but does not disturb the caller.
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace qm::corvenna
