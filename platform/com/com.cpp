// COM basics: GUID text, BSTR, code-page conversion, VARIANT, the apartment flag, the task
// allocator, class lookup and object creation, and the running-object table (a file under
// session/ shared by every process; the object behind another process's entry is rebuilt in the
// asking process by the local server's hook).
#include "platform/com/com.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"

// Provides COM's entry points over the registry, loadable modules and a table file. Text is wide
// towards callers but Windows-1252 in the registry and the table, so most lookups pass through the
// GUID and code-page conversions. CoInitialize raises a per-thread count that CoCreateInstance and
// GetActiveObject require; creation then goes to a module's class factory or to an installed hook.
// For running objects the file lists names, owners and cookies, while g_localObjects holds this
// process's pointers under the same cookies. File access goes through WithRot and its lock,
// pointer access through g_rotMutex.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- local server hooks ----
namespace {
std::mutex g_hooksMutex;
qm::com::LocalServerHooks g_hooks;

// Returns a copy so that the lock is released before a hook is called; a hook may therefore
// install other hooks or call back into this code without deadlock.
qm::com::LocalServerHooks Hooks() {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  return g_hooks;
}

bool TakeComFault(const std::string& call) {
  auto take = Hooks().takeFault;
  return take && take(call);
}
}  // namespace

void qm::com::SetLocalServerHooks(const LocalServerHooks& hooks) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_hooks = hooks;
}

// ---- GUIDs ----
std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

// Checks the text against the layout character by character and gathers the 32 hex digits, in
// either case. |g| is written only after the whole text has passed, so a failed parse leaves it
// unchanged.
bool GuidFromString(const std::string& text, GUID* g) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  const char* layout = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  std::string hex;
  for (size_t i = 0; i < 38; ++i) {
    if (layout[i] == 'X') {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
      hex += text[i];
    } else if (text[i] != layout[i]) {
      return false;
    }
  }
  // Offsets count hex digits without punctuation: 0 to 7 for Data1, 8 to 11 for Data2, 12 to 15
  // for Data3, then two digits for each byte of Data4.
  auto part = [&](size_t at, size_t n) { return std::strtoul(hex.substr(at, n).c_str(), nullptr, 16); };
  g->Data1 = static_cast<uint32_t>(part(0, 8));
  g->Data2 = static_cast<uint16_t>(part(8, 4));
  g->Data3 = static_cast<uint16_t>(part(12, 4));
  for (int i = 0; i < 8; ++i) g->Data4[i] = static_cast<uint8_t>(part(16 + 2 * i, 2));
  return true;
}

// Lays the GUID out as 16 bytes with the three integers low byte first, whatever the host's byte
// order: a Data1 of 0x00020400 becomes 00 04 02 00. GuidFromBytes is the inverse.
std::string GuidBytes(const GUID& g) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((g.Data1 >> (8 * i)) & 0xFF));
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((g.Data2 >> (8 * i)) & 0xFF));
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((g.Data3 >> (8 * i)) & 0xFF));
  b.append(reinterpret_cast<const char*>(g.Data4), 8);
  return b;
}

GUID GuidFromBytes(const void* bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  GUID g;
  g.Data1 = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  g.Data2 = static_cast<uint16_t>(p[4] | (p[5] << 8));
  g.Data3 = static_cast<uint16_t>(p[6] | (p[7] << 8));
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// ---- code page 1252 ----
namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes, kept as the same code point.
const char16_t k1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::u16string WideFromAnsi(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Only 0x80 to 0x9F can differ from Unicode: 0x80 becomes 0x20AC, while the unassigned 0x81
    // stays 0x81.
    if (c >= 0x80 && c < 0xA0 && k1252High[c - 0x80])
      out.push_back(k1252High[c - 0x80]);
    else
      out.push_back(c);
  }
  return out;
}

std::string AnsiFromWide(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t w : text) {
    if (w < 0x80 || (w >= 0xA0 && w < 0x100)) {
      out.push_back(static_cast<char>(w));
      continue;
    }
    char c = '?';
    // Searches the table in reverse, from character to index. A zero entry matches only its own
    // code point, so 0x81 survives a round trip; a character outside the code page keeps the '?',
    // and a surrogate pair gives two of them.
    for (int i = 0; i < 32; ++i)
      if (k1252High[i] == w || (!k1252High[i] && w == 0x80 + i)) c = static_cast<char>(0x80 + i);
    out.push_back(c);
  }
  return out;
}

// ---- BSTR: a 4-byte byte count before the characters, two NULs after ----
namespace {
// For two characters |length| is 4 and the block is 12 bytes: count, text, two NULs. The returned
// pointer is 4 bytes into the block, so it must be released with SysFreeString and not with free.
// Null |bytes| gives zeroed text; null comes back when memory runs out.
BSTR AllocBytes(const void* bytes, UINT length) {
  char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + length + sizeof(OLECHAR) * 2));
  if (!block) return nullptr;
  uint32_t n = length;
  std::memcpy(block, &n, sizeof n);
  char* data = block + sizeof n;
  if (bytes)
    std::memcpy(data, bytes, length);
  else
    std::memset(data, 0, length);
  std::memset(data + length, 0, sizeof(OLECHAR) * 2);
  return reinterpret_cast<BSTR>(data);
}
}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocBytes(bytes, length); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  uint32_t n;
  std::memcpy(&n, reinterpret_cast<char*>(text) - sizeof n, sizeof n);
  return n;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BSTR BstrFromAnsi(const std::string& text) {
  std::u16string w = WideFromAnsi(text);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Stops at the first NUL and does not read the length prefix, so it accepts any NUL-terminated
// wide text as well as a BSTR, but text after an embedded NUL is dropped.
std::string AnsiFromBstr(const OLECHAR* text) {
  if (!text) return {};
  std::u16string w;
  while (*text) w.push_back(*text++);
  return AnsiFromWide(w);
}

// ---- VARIANT ----
void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // Both kinds hold one counted reference, released through punkVal because IDispatch derives
      // from IUnknown and the union shares the pointer.
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // The duplicate is finished before |dest| is cleared, so copying a variant onto itself works.
  // Strings get their own allocation and interfaces an extra reference; other types are copied bit
  // by bit, so a by-reference variant still points at the same target.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR) {
    copy.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
  } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
    src->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

// Converts through a double: the first switch reads the source into |number|, the second writes
// the target type. |dest| is replaced only once |out| is complete, so it may be the same variant
// as |src|, and a failed conversion leaves it unchanged. A string source is not parsed and
// converts only to VT_BSTR.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  const VARIANT* s = src;
  if (s->vt == (VT_BYREF | VT_VARIANT) && s->pvarVal) s = s->pvarVal;
  if (s->vt == vt) return VariantCopy(dest, s);
  double number = 0;
  bool numeric = true;
  switch (s->vt) {
    case VT_I2:
      number = s->iVal;
      break;
    case VT_I4:
      number = s->lVal;
      break;
    case VT_R8:
      number = s->dblVal;
      break;
    case VT_DATE:
      number = s->date;
      break;
    case VT_BOOL:
      // True counts as -1, the value of VARIANT_TRUE, so converting it to VT_I4 gives -1 and not
      // 1.
      number = s->boolVal ? -1 : 0;
      break;
    case VT_EMPTY:
      number = 0;
      break;
    default:
      numeric = false;
  }
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  switch (vt) {
    case VT_I4:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      // The range test comes first because the cast could not hold a larger value. In range,
      // halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      if (number > 2147483647.0 || number < -2147483648.0) return DISP_E_OVERFLOW;
      out.lVal = static_cast<int32_t>(std::lround(number));
      break;
    case VT_I2:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      if (number > 32767.0 || number < -32768.0) return DISP_E_OVERFLOW;
      out.iVal = static_cast<int16_t>(std::lround(number));
      break;
    case VT_BOOL:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_R8:
      if (!numeric) return DISP_E_TYPEMISMATCH;
      out.dblVal = number;
      break;
    case VT_DATE:
      if (!numeric || s->vt == VT_BOOL) return DISP_E_TYPEMISMATCH;
      out.date = number;
      break;
    case VT_BSTR: {
      // An empty source counts as the number 0 for the other targets, but as text it is an empty
      // string, not "0".
      if (!numeric || s->vt == VT_EMPTY) {
        if (s->vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out.bstrVal = SysAllocStringLen(u"", 0);
        break;
      }
      // Fifteen significant digits hide binary rounding: the sum of 0.1 and 0.2 prints as 0.3. A
      // boolean becomes a word and not -1 or 0.
      char buf[64];
      if (s->vt == VT_BOOL)
        std::snprintf(buf, sizeof buf, "%s", number ? "True" : "False");
      else
        std::snprintf(buf, sizeof buf, "%.15g", number);
      out.bstrVal = BstrFromAnsi(buf);
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

// ---- apartment and allocator ----
namespace {
thread_local int t_initCount = 0;

class CTaskAllocator : public IMalloc {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  // The one instance is static, so references are not counted and Release does not destroy it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Alloc(size_t size) override { return std::malloc(size ? size : 1); }
  void* Realloc(void* p, size_t size) override { return std::realloc(p, size); }
  void Free(void* p) override { std::free(p); }
};
CTaskAllocator g_taskAllocator;
}  // namespace

HRESULT CoInitialize(void*) {
  if (TakeComFault("CoInitialize")) return E_UNEXPECTED;
  // S_FALSE is still a success and has raised the count, so it needs its own CoUninitialize. A
  // forced failure above leaves the count as it was.
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetMalloc(DWORD, IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  *malloc = &g_taskAllocator;
  return S_OK;
}
void* CoTaskMemAlloc(size_t size) { return g_taskAllocator.Alloc(size); }
void CoTaskMemFree(void* p) { g_taskAllocator.Free(p); }

// ---- class lookup and object creation ----
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::string text;
  if (qm::RegReadString(HKEY_CLASSES_ROOT, AnsiFromBstr(progId) + "\\CLSID", "", &text) != ERROR_SUCCESS)
    return CO_E_CLASSSTRING;
  return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

namespace {

// The class object of an in-process server registered under HKCR "CLSID\{clsid}\InprocServer32".
// The module stays loaded for the rest of the process, as objects it made may outlive any caller.
HRESULT InprocClassObject(const std::string& modulePath, REFCLSID clsid, IClassFactory** factory) {
  HMODULE module = LoadLibrary(modulePath.c_str());
  if (!module) return HRESULT_FROM_WIN32(GetLastError());
  auto getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (!getClassObject) {
    // Only a module without the entry point is unloaded; nothing from it has been handed out yet.
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  return getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

}  // namespace

// Tries the in-process server first when the context allows it and the registry names one; an
// error on that path is final and does not fall back to the local server hook. |*out| is nulled
// before the other checks, so their early returns leave null there. Aggregation through |outer| is
// refused.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer) return E_INVALIDARG;
  std::string modulePath;
  if ((context & CLSCTX_INPROC_SERVER) &&
      qm::RegReadString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "",
                        &modulePath) == ERROR_SUCCESS) {
    ComPtr<IClassFactory> factory;
    HRESULT hr = InprocClassObject(modulePath, clsid, factory.Out());
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, iid, out);
  }
  auto createServerObject = Hooks().createServerObject;
  if (!(context & CLSCTX_LOCAL_SERVER) || !createServerObject) return REGDB_E_CLASSNOTREG;
  ComPtr<IUnknown> object;
  HRESULT hr = createServerObject(clsid, object.Out());
  if (FAILED(hr)) return hr;
  return object->QueryInterface(iid, out);
}

// Takes over the contents of |args|, given in call order, and clears them even when |object| is
// null, so the caller must not clear its own copies. |scode| and |description| may be null and are
// set only for DISP_E_EXCEPTION.
HRESULT qm::com::InvokeById(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
                            VARIANT* result, SCODE* scode, std::string* description) {
  HRESULT hr = E_POINTER;
  if (object) {
    // Invoke wants the last argument first: (a, b, c) is passed as c, b, a.
    std::reverse(args.begin(), args.end());
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    // A property put must name its value argument. Named arguments come first in the array, and
    // the reversal has put the caller's last one, the new value, at index 0.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      params.rgdispidNamedArgs = &putId;
      params.cNamedArgs = 1;
    }
    EXCEPINFO excep;
    std::memset(&excep, 0, sizeof excep);
    hr = object->Invoke(id, IID_NULL, 2048, flags, &params, result, &excep, nullptr);
    if (hr == DISP_E_EXCEPTION && scode) *scode = excep.scode;
    if (hr == DISP_E_EXCEPTION && description && excep.bstrDescription)
      *description = AnsiFromBstr(excep.bstrDescription);
    // The called object allocates these strings and the caller of Invoke frees them; the zeroing
    // above leaves untouched fields null, which SysFreeString accepts.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  for (auto& a : args) VariantClear(&a);
  return hr;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IMoniker> name;
  // The lookup name is "!" followed by the braced class id, so an object must be registered under
  // exactly that name to be found here.
  std::u16string text = WideFromAnsi(GuidToString(clsid));
  CreateItemMoniker(u"!", text.c_str(), name.Out());
  hr = rot->GetObject(name.Get(), out);
  return FAILED(hr) ? MK_E_UNAVAILABLE : hr;
}

// ---- running-object table ----
namespace {

std::string RotPath() { return qm::MachineRoot() + "/session/rot.txt"; }

// A registering process is known by its id and its start time: an entry of a process that ended
// without revoking it (killed) counts for nothing, even once its id is given to another process
// or while it lingers unreaped.
uint64_t OwnStartTime() {
  static const uint64_t start = qm::ProcessStartTime(DWORD(getpid()));
  return start;
}

struct RotEntry {
  long pid;
  uint64_t start;  // the process's start time
  DWORD cookie;
  std::string name;  // display name, Windows-1252
};

// One line of the table: "<pid>@<start time> <cookie> <display name>". A line without a start time
// cannot be told from one of a process that reused the id, so it is not trusted.
bool ParseRotLine(const std::string& line, RotEntry* e) {
  // "123@456 7 !Doc" gives pid 123, start 456, cookie 7 and the name "!Doc". The first number must
  // end exactly at the '@' and the second at the end of the word, so "12x@456" is refused.
  std::istringstream ls(line);
  std::string owner;
  if (!(ls >> owner >> e->cookie)) return false;
  const size_t at = owner.find('@');
  if (at == std::string::npos) return false;
  char* end = nullptr;
  e->pid = std::strtol(owner.c_str(), &end, 10);
  if (end != owner.c_str() + at) return false;
  e->start = std::strtoull(owner.c_str() + at + 1, &end, 10);
  if (*end != '\0') return false;
  // Drops the one separating space; getline then takes the rest, so spaces within or at the start
  // of a name survive.
  ls.get();
  std::getline(ls, e->name);
  return true;
}

// Runs |fn| over the table's entries; |fn| may change them when |write| is set. The lock lives
// on a separate file: rot.txt itself is replaced by rename, so a lock on it would not be held
// by a process that opens the new file. Returns false when the table cannot be read or written.
template <class Fn>
bool WithRot(bool write, Fn fn) {
  std::string folder = qm::MachineRoot() + "/session";
  mkdir(folder.c_str(), 0777);
  std::string lockPath = folder + "/rot.lock";
  // Each call opens its own descriptor, and flock belongs to that open, so threads of one process
  // exclude each other too. For the same reason |fn| must not call WithRot under the exclusive
  // lock: the inner call would wait for the outer one forever.
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  int rc;
  do rc = flock(fd, write ? LOCK_EX : LOCK_SH);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return false;
  }
  std::vector<RotEntry> entries;
  {
    // A missing table reads as empty. Entries of ended processes are dropped while reading, so the
    // next write also removes them from the file.
    std::ifstream in(RotPath());
    std::string line;
    while (std::getline(in, line)) {
      RotEntry e;
      if (ParseRotLine(line, &e) && qm::IsProcessAlive(DWORD(e.pid), e.start)) entries.push_back(e);
    }
  }
  fn(entries);
  bool ok = true;
  if (write) {
    // Only one writer holds the exclusive lock, so a single temp name is safe.
    std::string tmp = RotPath() + ".tmp";
    {
      std::ofstream outFile(tmp, std::ios::trunc);
      for (auto& e : entries) outFile << e.pid << '@' << e.start << ' ' << e.cookie << ' ' << e.name << '\n';
      // Flushing brings write errors out before the check, so a full disk leaves the old table in
      // place; rename then swaps the new one in as a whole.
      outFile.flush();
      ok = static_cast<bool>(outFile);
    }
    if (ok) ok = rename(tmp.c_str(), RotPath().c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
  }
  flock(fd, LOCK_UN);
  close(fd);
  return ok;
}

class CBindCtx : public CRefCounted<IBindCtx> {
 protected:
  bool Supports(REFIID) const override { return false; }
};

class CItemMoniker : public CRefCounted<IMoniker> {
 public:
  explicit CItemMoniker(std::u16string name) : name_(std::move(name)) {}
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    // The copy belongs to the caller, who frees it with CoTaskMemFree as NameOf does; the extra
    // unit holds the NUL.
    auto* p = static_cast<OLECHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
    std::memcpy(p, name_.c_str(), (name_.size() + 1) * sizeof(OLECHAR));
    *name = p;
    return S_OK;
  }
  const std::u16string& Name() const { return name_; }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMoniker; }

 private:
  std::u16string name_;
};

std::string NameOf(IMoniker* moniker) {
  if (!moniker) return {};
  LPOLESTR text = nullptr;
  if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || !text) return {};
  std::string name = AnsiFromBstr(text);
  CoTaskMemFree(text);
  return name;
}

class CEnumMoniker : public CRefCounted<IEnumMoniker> {
 public:
  explicit CEnumMoniker(std::vector<std::string> names) : names_(std::move(names)) {}
  HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    // With three names and a |count| of 2, the first call returns two monikers and S_OK, the
    // second returns one and S_FALSE. The stored names already carry their delimiter, so they are
    // used whole.
    ULONG n = 0;
    while (n < count && pos_ < names_.size()) out[n++] = new CItemMoniker(WideFromAnsi(names_[pos_++]));
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    pos_ += count;
    return pos_ <= names_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }

 protected:
  bool Supports(REFIID) const override { return false; }

 private:
  std::vector<std::string> names_;
  size_t pos_ = 0;
};

std::mutex g_rotMutex;
// Holds one reference per entry, keyed by the cookie in the shared table, since a pointer means
// nothing in another process. Guarded by g_rotMutex.
std::map<DWORD, IUnknown*> g_localObjects;  // objects this process registered

class CRunningObjectTable : public CRefCounted<IRunningObjectTable> {
 public:
  HRESULT Register(DWORD, IUnknown* object, IMoniker* moniker, DWORD* cookie) override {
    if (!object || !moniker || !cookie) return E_INVALIDARG;
    std::string name = NameOf(moniker);
    DWORD made = 0;
    bool ok = WithRot(true, [&](std::vector<RotEntry>& entries) {
      // Takes one more than the highest cookie in the whole table, not just among this process's
      // entries: with 1 and 4 listed the next is 5.
      DWORD next = 1;
      for (auto& e : entries) next = std::max(next, e.cookie + 1);
      made = next;
      entries.push_back({static_cast<long>(getpid()), OwnStartTime(), made, name});
    });
    if (!ok) return E_FAIL;
    // The table keeps its own reference, taken only once the entry is written, so a failed write
    // leaves the object's count alone.
    object->AddRef();
    std::lock_guard<std::mutex> lock(g_rotMutex);
    g_localObjects[made] = object;
    *cookie = made;
    return S_OK;
  }
  HRESULT Revoke(DWORD cookie) override {
    bool found = false;
    bool written = WithRot(true, [&](std::vector<RotEntry>& entries) {
      // The pid must match as well, so a process cannot remove another's entry. The loop must stop
      // after erase, which has invalidated the iterator.
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->cookie == cookie && it->pid == getpid()) {
          entries.erase(it);
          found = true;
          break;
        }
    });
    // The entry is still listed, so the object stays registered and alive.
    if (found && !written) return E_FAIL;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_rotMutex);
      auto it = g_localObjects.find(cookie);
      if (it != g_localObjects.end()) {
        object = it->second;
        g_localObjects.erase(it);
      }
    }
    // Released after the lock is dropped, because the object's destructor may run here and could
    // call back into the table.
    if (object) object->Release();
    return found ? S_OK : E_INVALIDARG;
  }
  HRESULT IsRunning(IMoniker* moniker) override { return Find(NameOf(moniker), nullptr) ? S_OK : S_FALSE; }
  HRESULT GetObject(IMoniker* moniker, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    RotEntry entry;
    std::string name = NameOf(moniker);
    if (!Find(name, &entry)) return MK_E_UNAVAILABLE;
    if (entry.pid == getpid()) {
      // The lock is held across AddRef so that a Revoke on another thread cannot drop the last
      // reference between the lookup and that call.
      std::lock_guard<std::mutex> lock(g_rotMutex);
      auto it = g_localObjects.find(entry.cookie);
      if (it != g_localObjects.end()) {
        it->second->AddRef();
        *out = it->second;
        return S_OK;
      }
    }
    // Another process's object: the client's objects are views over the shared store, so an
    // equal object made here behaves as the registered one would.
    auto createRunningObject = Hooks().createRunningObject;
    return createRunningObject ? createRunningObject(name, out) : MK_E_UNAVAILABLE;
  }
  HRESULT EnumRunning(IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    std::vector<std::string> names;
    WithRot(false, [&](std::vector<RotEntry>& entries) {
      for (auto& e : entries) names.push_back(e.name);
    });
    *out = new CEnumMoniker(std::move(names));
    return S_OK;
  }

 protected:
  bool Supports(REFIID) const override { return false; }

 private:
  // Takes the first entry of that name, the oldest, when several share it. A table that cannot be
  // opened or locked reads as no match. |found| may be null when only presence matters, as in
  // IsRunning.
  static bool Find(const std::string& name, RotEntry* found) {
    bool hit = false;
    WithRot(false, [&](std::vector<RotEntry>& entries) {
      for (auto& e : entries)
        if (e.name == name) {
          if (found) *found = e;
          hit = true;
          break;
        }
    });
    return hit;
  }
};

}  // namespace

// Each call makes a new object, but the object carries no table state: entries live in the file
// and pointers in g_localObjects, so all instances see the same table.
HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** out) {
  if (!out) return E_POINTER;
  if (TakeComFault("GetRunningObjectTable")) {
    *out = nullptr;
    return E_UNEXPECTED;
  }
  *out = new CRunningObjectTable();
  return S_OK;
}

HRESULT CreateBindCtx(DWORD, IBindCtx** out) {
  if (!out) return E_POINTER;
  *out = new CBindCtx();
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out) {
  if (!out || !item) return E_INVALIDARG;
  // "!" and "Doc" make "!Doc"; a null delimiter adds nothing. The joined text is what identifies
  // the moniker, as table lookups compare display names.
  std::u16string name;
  if (delimiter)
    for (const OLECHAR* p = delimiter; *p; ++p) name.push_back(*p);
  for (const OLECHAR* p = item; *p; ++p) name.push_back(*p);
  *out = new CItemMoniker(name);
  return S_OK;
}
