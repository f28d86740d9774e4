// The module loader: LoadLibrary / FreeLibrary / GetModuleHandle / GetProcAddress over dlopen,
// one entry per loaded file (by device and inode, whatever the spelling of its path), plus the
// per-module export and string tables that modules register from their static constructors.
// Path mapping is machine.cpp's; version blocks are version.cpp's.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// One loaded file. The entry's address is the HMODULE that callers hold, so an entry must stay at
// the same place for as long as the module is listed.
struct QmModule {
  std::string hostPath;
  std::string windowsPath;  // what GetModuleFileName reports
  dev_t device = 0;
  ino_t inode = 0;
  uintptr_t base = 0;  // load address, the key of the module's tables
  void* dl = nullptr;  // our dlopen handle; null for the main program and modules we did not load
  // Can be 0 for a listed module: the main program and modules filed by ModuleFromAddress start
  // without a reference, and FreeLibrary refuses them in that state.
  int refs = 0;        // LoadLibrary references
  bool isMain = false;
};

namespace {

// A registered table, tied to its module by load address. The entries are not copied, so they must
// be unregistered before the module is unmapped.
struct Table {
  uintptr_t base;
  const void* entries;
  size_t count;
};

struct Loader {
  // Held across dlopen/dlclose: a module's constructors and destructors register their tables
  // from inside the load, on the same thread.
  std::recursive_mutex mutex;
  // Held by pointer so that growing the vector, or inserting the main program at the front, moves
  // no entry and leaves issued handles valid.
  std::vector<std::unique_ptr<QmModule>> modules;  // modules[0] is the main program once known
  std::vector<Table> exportTables;
  std::vector<Table> stringTables;
  // Name given to SetMainModuleFileName; empty means the name is derived from the executable's
  // path.
  std::string mainOverride;
};

Loader& L() {
  static Loader* loader = new Loader;  // never destroyed: modules unregister during process exit
  return *loader;
}

// Asks the dynamic linker which loaded object contains the address. Returns 0 when none does, and
// the lookups by base treat 0 as "unknown", never as a match.
uintptr_t BaseOfAddress(const void* address, std::string* fileName) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fbase) return 0;
  if (fileName && info.dli_fname) *fileName = info.dli_fname;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// Takes the address of the object's dynamic section, which lies inside its image, and sends it
// through BaseOfAddress. A base found from a dlopen handle is thus the same number as one found
// from a table or symbol of that module, which the comparisons by base rely on.
uintptr_t BaseOfHandle(void* dl) {
  link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return 0;
  return BaseOfAddress(map->l_ld, nullptr);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Accepts both separators, since host and Windows paths both come through here: "C:\\Apps/x.dll"
// gives "x.dll", and a name without a separator is returned whole.
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Looks only behind the last separator, so the dot in "C:\\v1.2\\mod" does not count and the
// callers add ".dll" to it.
bool HasExtension(const std::string& name) {
  std::string base = BaseName(name);
  return base.find('.') != std::string::npos;
}

// A host path without a Windows equivalent is reported as it is, so a module's name is not left
// empty.
std::string WindowsNameOf(const std::string& hostPath) {
  std::string windows = qm::WindowsPath(hostPath);
  return windows.empty() ? hostPath : windows;
}

// If stat fails, device and inode stay 0, and FindByIdentity never matches an entry with inode 0.
void FillIdentity(QmModule* module) {
  struct stat st {};
  if (stat(module->hostPath.c_str(), &st) == 0) {
    module->device = st.st_dev;
    module->inode = st.st_ino;
  }
}

// The main program entry, made on first use. Caller holds the mutex.
QmModule* MainModule() {
  Loader& l = L();
  if (!l.modules.empty() && l.modules[0]->isMain) return l.modules[0].get();
  auto main = std::make_unique<QmModule>();
  main->isMain = true;
  main->hostPath = RealPath("/proc/self/exe");
  FillIdentity(main.get());
  main->windowsPath = l.mainOverride.empty() ? WindowsNameOf(main->hostPath) : l.mainOverride;
  // The handle is needed only to learn the base. It is closed at once and dl stays null, which
  // keeps FreeLibrary from ever unloading the program.
  if (void* self = dlopen(nullptr, RTLD_NOW)) {
    main->base = BaseOfHandle(self);
    dlclose(self);
  }
  // Modules may have been filed earlier, so the entry goes in at the front: the check at the top
  // of this function looks only at modules[0].
  l.modules.insert(l.modules.begin(), std::move(main));
  return l.modules[0].get();
}

// Null stands for the main program. Other handles are compared with the list and not dereferenced,
// so one that was already freed is reported as unknown instead of being read.
QmModule* FindLoaded(HMODULE module) {
  if (!module) return MainModule();
  for (auto& m : L().modules)
    if (m.get() == module) return m.get();
  return nullptr;
}

QmModule* FindByIdentity(dev_t device, ino_t inode) {
  for (auto& m : L().modules)
    if (m->inode == inode && m->device == device && m->inode != 0) return m.get();
  return nullptr;
}

QmModule* FindByBase(uintptr_t base) {
  for (auto& m : L().modules)
    if (m->base == base && base != 0) return m.get();
  return nullptr;
}

// Compares the last part of the Windows path without regard to case; the first match in list order
// wins. The main program is entered first so that it can be found by name too.
QmModule* FindByFileName(const std::string& name) {
  MainModule();
  for (auto& m : L().modules)
    if (qm::CompareNoCaseCp1252(BaseName(m->windowsPath), name) == 0) return m.get();
  return nullptr;
}

// Returns an empty string if the query fails or its result does not fit; SearchFolders leaves such
// a folder out.
std::string WindowsDirectoryOf(UINT (*query)(LPSTR, UINT)) {
  char buffer[MAX_PATH + 1] = {};
  UINT n = query(buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH + 1] = {};
  DWORD n = GetCurrentDirectory(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Host folders searched for a bare module or program name, in Win32's order.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::recursive_mutex> lock(L().mutex);
    // The program's own folder goes in as a host path without any mapping, so it is searched even
    // when it lies outside the machine's drives.
    folders.push_back(FolderOf(MainModule()->hostPath));
  }
  for (const std::string& windows : {CurrentDirectory(), WindowsDirectoryOf(GetSystemDirectory),
                                     WindowsDirectoryOf(GetWindowsDirectory)}) {
    std::string host;
    if (!windows.empty() && qm::HostPath(windows, &host)) folders.push_back(host);
  }
  char path[4096] = {};
  DWORD n = GetEnvironmentVariable("PATH", path, sizeof path);
  if (n > 0 && n < sizeof path) {
    std::string list(path, n);
    size_t start = 0;
    // Splits at semicolons and skips empty entries. For "A;;B" start takes the values 0, 2 and 3,
    // giving "A", an empty piece and "B", then becomes 5 and ends the loop.
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(start, end - start);
      std::string host;
      if (!entry.empty() && qm::HostPath(entry, &host)) folders.push_back(host);
      start = end + 1;
    }
  }
  return folders;
}

// The member pointer selects the export or the string list. The base comes from the address of the
// entries themselves, so a table belongs to the module whose image contains it. During a load this
// runs inside dlopen with the mutex already held by the same thread.
void Register(std::vector<Table> Loader::*tables, const void* entries, size_t count) {
  uintptr_t base = BaseOfAddress(entries, nullptr);
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  (L().*tables).push_back({base, entries, count});
}

// Matches by the entries pointer given at registration; a table that is not listed is ignored.
void Unregister(std::vector<Table> Loader::*tables, const void* entries) {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  auto& list = L().*tables;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->entries == entries) {
      list.erase(it);
      return;
    }
}

// Returns the first table of the module. The pointer leads into the vector, so the caller must
// hold the mutex for as long as it uses the result.
const Table* TableOf(const std::vector<Table>& tables, uintptr_t base) {
  for (const Table& t : tables)
    if (t.base == base && base != 0) return &t;
  return nullptr;
}

}  // namespace

namespace qm {

void RegisterExportTable(const ExportEntry* entries, size_t count) {
  Register(&Loader::exportTables, entries, count);
}
void UnregisterExportTable(const ExportEntry* entries) { Unregister(&Loader::exportTables, entries); }
void RegisterStringTable(const StringEntry* entries, size_t count) {
  Register(&Loader::stringTables, entries, count);
}
void UnregisterStringTable(const StringEntry* entries) { Unregister(&Loader::stringTables, entries); }

// Finds the module that contains an address, for example a function asking for its own handle. An
// entry made here has no references and no dlopen handle; it gets both only if LoadHostFile later
// takes it over. Returns null when the address lies in no loaded object.
HMODULE ModuleFromAddress(const void* address) {
  std::string fileName;
  uintptr_t base = BaseOfAddress(address, &fileName);
  if (!base) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  if (MainModule()->base == base) return MainModule();
  if (QmModule* known = FindByBase(base)) return known;
  // A module the dynamic linker brought in, or one whose constructors run inside our dlopen
  // before LoadLibrary has filed it: file it now; LoadLibrary adopts it by its base.
  auto module = std::make_unique<QmModule>();
  module->hostPath = RealPath(fileName);
  module->windowsPath = WindowsNameOf(module->hostPath);
  module->base = base;
  FillIdentity(module.get());
  L().modules.push_back(std::move(module));
  return L().modules.back().get();
}

bool FindOnSearchPath(const std::string& fileName, std::string* hostPath) {
  for (const std::string& folder : SearchFolders()) {
    std::string candidate = folder + "/" + fileName;
    // Inside the machine the name is matched case-insensitively by the path layer; outside it
    // (a program's own build folder) as spelled.
    std::string windowsFolder = qm::WindowsPath(folder);
    if (!windowsFolder.empty() && !qm::HostPath(windowsFolder + "\\" + fileName, &candidate)) continue;
    struct stat st {};
    // A folder that happens to carry the name is passed over, and the search goes on with the next
    // place.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      *hostPath = candidate;
      return true;
    }
  }
  return false;
}

void SetMainModuleFileName(const std::string& windowsPath) {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  // Stored before MainModule runs, so an entry created by that call already sees the new name; an
  // entry that existed before is updated below. An empty path brings back the real name.
  L().mainOverride = windowsPath;
  QmModule* main = MainModule();
  main->windowsPath = windowsPath.empty() ? WindowsNameOf(main->hostPath) : windowsPath;
}

}  // namespace qm

namespace {

// Loads the host file as a module (or finds it loaded). Caller holds the mutex.
HMODULE LoadHostFile(const std::string& hostPath) {
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Puts the main program in the list, so that loading its own file finds that entry instead of
  // opening it again.
  MainModule();
  if (QmModule* loaded = FindByIdentity(st.st_dev, st.st_ino)) {
    // Also the main program and linked-in modules: they count references but stay loaded.
    ++loaded->refs;
    return loaded;
  }
  void* dl = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // The module's constructors have run by now and may have filed an entry through
  // ModuleFromAddress, so the list is searched again by base before a new entry is made.
  uintptr_t base = BaseOfHandle(dl);
  QmModule* module = FindByBase(base);  // filed during its own constructors, or linked in already
  if (module && module->dl) {
    dlclose(dl);  // another name of a file we hold (a hard link): one instance
    ++module->refs;
    return module;
  }
  if (!module) {
    L().modules.push_back(std::make_unique<QmModule>());
    module = L().modules.back().get();
    module->base = base;
  }
  // An entry filed earlier is completed in place. Its address does not change, so a handle the
  // module obtained in its constructors equals the one returned here.
  module->dl = dl;
  module->hostPath = RealPath(hostPath);
  module->windowsPath = WindowsNameOf(module->hostPath);
  module->device = st.st_dev;
  module->inode = st.st_ino;
  ++module->refs;
  return module;
}

// Completes a path from the current directory, then maps it to the host. With "C:\\Work" current,
// "\\Temp\\a.dll" becomes "C:\\Temp\\a.dll" and "sub\\a.dll" becomes "C:\\Work\\sub\\a.dll". A
// name with a drive is passed on unchanged.
bool ResolveFullPath(const std::string& name, std::string* host) {
  std::string windows = name;
  bool hasDrive = name.size() >= 2 && name[1] == ':';
  if (!hasDrive) {
    std::string current = CurrentDirectory();
    if (current.empty()) return false;
    if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
      windows = current.substr(0, 2) + name;
    else
      windows = current + (current.back() == '\\' ? "" : "\\") + name;
  }
  return qm::HostPath(windows, host);
}

}  // namespace

// The file handle and the flags are ignored: each call is a normal load.
HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE, DWORD) { return LoadLibrary(fileName); }

// A bare name is looked up among the loaded modules first and only then on the search path; a name
// with a separator or colon goes through ResolveFullPath. Every success adds one reference, to be
// given back with FreeLibrary.
HMODULE LoadLibrary(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = fileName;
  if (!HasExtension(name)) name += ".dll";
  bool bare = name.find_first_of("\\/:") == std::string::npos;
  if (bare) {
    {
      std::lock_guard<std::recursive_mutex> lock(L().mutex);
      if (QmModule* loaded = FindByFileName(name)) {
        ++loaded->refs;
        return loaded;
      }
    }
    // The mutex is free during the search. If another thread loads the same file meanwhile,
    // LoadHostFile finds it by device and inode and only counts a reference.
    std::string found;
    if (!qm::FindOnSearchPath(name, &found)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(L().mutex);
    return LoadHostFile(found);
  }
  std::string host;
  if (!ResolveFullPath(name, &host)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  return LoadHostFile(host);
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  // Null is refused here, although FindLoaded would take it for the main program.
  QmModule* m = module ? FindLoaded(module) : nullptr;
  if (!m || m->refs <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // At zero references a module without a dlopen handle stays in the list, since it was not loaded
  // by this loader.
  if (--m->refs > 0 || !m->dl) return TRUE;
  void* dl = m->dl;
  auto& list = L().modules;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == m) {
      // Destroys the entry, which is why dl was copied first. The list is settled before dlclose,
      // whose destructors may call back into the loader.
      list.erase(it);
      break;
    }
  dlclose(dl);  // runs the module's destructors, which unregister its tables
  return TRUE;
}

// Adds no reference. A bare name is compared with the loaded names; a path is resolved and
// compared by device and inode, so its spelling does not matter.
HMODULE GetModuleHandle(LPCSTR moduleName) {
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  if (!moduleName) return MainModule();
  std::string name = moduleName;
  if (!HasExtension(name)) name += ".dll";
  if (name.find_first_of("\\/:") == std::string::npos) {
    if (QmModule* m = FindByFileName(name)) return m;
  } else {
    std::string host;
    struct stat st {};
    if (ResolveFullPath(name, &host) && stat(host.c_str(), &st) == 0) {
      MainModule();
      if (QmModule* m = FindByIdentity(st.st_dev, st.st_ino)) return m;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(L().mutex);
    QmModule* m = FindLoaded(module);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = m->windowsPath;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The terminator needs a place too, so a path exactly as long as the buffer is cut. With size 4,
  // "C:\\Work" becomes "C:\\" plus the terminator, and 4 is returned.
  if (path.size() >= size) {
    memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(fileName, path.c_str(), path.size() + 1);
  return DWORD(path.size());
}

// The module's export table is asked first, by ordinal or by exact name. Ordinals exist only
// there; a name that is not in the table is looked up with dlsym.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  uintptr_t base = 0;
  void* dl = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(L().mutex);
    QmModule* m = FindLoaded(module);
    if (!m || !procName) {
      SetLastError(m ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return nullptr;
    }
    base = m->base;
    dl = m->dl;
    if (const Table* table = TableOf(L().exportTables, base)) {
      auto* entries = static_cast<const qm::ExportEntry*>(table->entries);
      for (size_t i = 0; i < table->count; ++i) {
        // An entry with ordinal 0 has none and can match by name only; an entry without a name
        // matches by ordinal only.
        bool match =
            IS_INTRESOURCE(procName)
                ? entries[i].ordinal != 0 && entries[i].ordinal == reinterpret_cast<uintptr_t>(procName)
                : entries[i].name && strcmp(entries[i].name, procName) == 0;
        if (match) return entries[i].address;
      }
    }
  }
  if (IS_INTRESOURCE(procName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Modules without a dlopen handle are searched through the program's global scope; that
  // temporary handle is closed again right after the lookup.
  void* self = dl ? dl : dlopen(nullptr, RTLD_NOW);
  void* symbol = self ? dlsym(self, procName) : nullptr;
  if (!dl && self) dlclose(self);
  // dlsym also searches the module's dependencies; only the module's own exports count.
  if (!symbol || BaseOfAddress(symbol, nullptr) != base) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  // Cleared before anything can fail, so the caller never reads text left from an earlier call.
  if (buffer && size > 0) buffer[0] = '\0';
  std::lock_guard<std::recursive_mutex> lock(L().mutex);
  QmModule* m = FindLoaded(instance);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A module may carry several tables (a library's shared strings beside its own); all are searched.
  const char* text = nullptr;
  for (const Table& table : L().stringTables) {
    if (table.base != m->base || !m->base) continue;
    auto* entries = static_cast<const qm::StringEntry*>(table.entries);
    for (size_t i = 0; i < table.count && !text; ++i)
      if (entries[i].id == id) text = entries[i].text;
  }
  // An empty text is treated like a missing one.
  if (!text || !*text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (!buffer || size <= 0) return 0;
  // One byte is kept for the terminator: with size 5, at most 4 characters are copied. The mutex
  // is still held because the text lies in the module's image, which FreeLibrary could unmap.
  size_t n = std::min(strlen(text), size_t(size - 1));
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return int(n);
}
