// The COM basics of the simulated machine: HRESULTs, GUIDs, reference counting, BSTR, VARIANT,
// IDispatch, the apartment, the task allocator, object creation (in-process servers through their
// registered module, local servers through the program that serves them) and the running-object
// table. The mail client's objects and the zip control are built on it; what a local server
// contributes comes in through qm::com::SetLocalServerHooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

using SCODE = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHr(0x800401F3);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = MakeHr(0x80080005);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
constexpr HRESULT MK_E_UNAVAILABLE = MakeHr(0x800401E3);
constexpr HRESULT MK_E_NOOBJECT = MakeHr(0x800401E5);
constexpr HRESULT CO_E_ERRORINDLL = MakeHr(0x800401F9);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHr(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHr(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHr(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHr(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = MakeHr(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHr(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHr(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHr(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHr(0x8002000F);

// Interface ids.
extern QM_PLATFORM_API const IID IID_NULL;
extern QM_PLATFORM_API const IID IID_IUnknown;
extern QM_PLATFORM_API const IID IID_IDispatch;
extern QM_PLATFORM_API const IID IID_IStream;
extern QM_PLATFORM_API const IID IID_IMoniker;
extern QM_PLATFORM_API const IID IID_IClassFactory;

// A Win32 error as an HRESULT (0x8007xxxx; 0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : MakeHr(0x80070000u | (error & 0xFFFFu));
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, and back (false on a malformed text).
QM_PLATFORM_API std::string GuidToString(const GUID& guid);
QM_PLATFORM_API bool GuidFromString(const std::string& text, GUID* guid);
// The 16 bytes of a GUID in memory order (Data1..Data3 little-endian) and back.
QM_PLATFORM_API std::string GuidBytes(const GUID& guid);
QM_PLATFORM_API GUID GuidFromBytes(const void* bytes);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Reference counting shared by every object of the mail client; a derived class answers
// QueryInterface for its own interfaces through Supports().
template <class Base>
class CRefCounted : public Base {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || Supports(iid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 protected:
  virtual bool Supports(REFIID iid) const = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// Holds one reference and releases it at scope end.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // adopts a reference
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (o.p_) o.p_->AddRef();
    Reset();
    p_ = o.p_;
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T** Out() {
    Reset();
    return &p_;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---- BSTR ----
QM_PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
QM_PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A BSTR over |length| raw bytes (the ANSI text the callers hand over); null text gives zeros.
QM_PLATFORM_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
QM_PLATFORM_API void SysFreeString(BSTR text);
QM_PLATFORM_API UINT SysStringLen(BSTR text);
QM_PLATFORM_API UINT SysStringByteLen(BSTR text);

// Windows-1252 bytes <-> UTF-16, the conversion at every wide boundary of the mail client.
QM_PLATFORM_API std::u16string WideFromAnsi(const std::string& text);
QM_PLATFORM_API std::string AnsiFromWide(const std::u16string& text);
QM_PLATFORM_API BSTR BstrFromAnsi(const std::string& text);
QM_PLATFORM_API std::string AnsiFromBstr(const OLECHAR* text);

// ---- VARIANT ----
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_BYREF = 0x4000,
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

class IDispatch;
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    int32_t lVal;
    int16_t iVal;
    double dblVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    VARIANT* pvarVal;
  };
};
using VARIANTARG = VARIANT;

QM_PLATFORM_API void VariantInit(VARIANT* v);
QM_PLATFORM_API HRESULT VariantClear(VARIANT* v);
QM_PLATFORM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts to VT_I4, VT_BOOL, VT_DATE, VT_R8 or VT_BSTR; DISP_E_TYPEMISMATCH when impossible.
QM_PLATFORM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

// ---- IDispatch ----
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  SCODE scode;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, void** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;
};

// ---- apartment, allocator, class objects ----
QM_PLATFORM_API HRESULT CoInitialize(void* reserved);
QM_PLATFORM_API void CoUninitialize();

class IMalloc : public IUnknown {
 public:
  virtual void* Alloc(size_t size) = 0;
  virtual void* Realloc(void* p, size_t size) = 0;
  virtual void Free(void* p) = 0;
};
QM_PLATFORM_API HRESULT CoGetMalloc(DWORD context, IMalloc** malloc);
QM_PLATFORM_API void* CoTaskMemAlloc(size_t size);
QM_PLATFORM_API void CoTaskMemFree(void* p);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_SERVER = 0x15;
constexpr DWORD CLSCTX_ALL = 0x17;

// An in-process server's class object, what its module's DllGetClassObject hands out.
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
// The entry points of an in-process server module (exported under these names).
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllRegisterServerFunction = HRESULT (*)();

// HKCR "<ProgID>\CLSID"; CO_E_CLASSSTRING when absent or malformed.
QM_PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// With CLSCTX_INPROC_SERVER and HKCR "CLSID\{clsid}\InprocServer32" present: loads that module
// (it stays loaded) and asks its DllGetClassObject for the class factory, which makes the object.
// Otherwise, with CLSCTX_LOCAL_SERVER, the local-server hook. A class registered neither way gives
// REGDB_E_CLASSNOTREG; a module that cannot be loaded the load's Win32 error as an HRESULT; one
// without DllGetClassObject CO_E_ERRORINDLL.
QM_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                         void** out);
QM_PLATFORM_API HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** out);

// ---- running-object table ----
class IBindCtx : public IUnknown {};

class IMoniker : public IUnknown {
 public:
  virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, LPOLESTR* name) = 0;
};

class IEnumMoniker : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};

class IRunningObjectTable : public IUnknown {
 public:
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  virtual HRESULT GetObject(IMoniker* name, IUnknown** out) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** out) = 0;
};

QM_PLATFORM_API HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** out);
QM_PLATFORM_API HRESULT CreateBindCtx(DWORD reserved, IBindCtx** out);
// An item moniker "!" + text, the form the client registers itself under.
QM_PLATFORM_API HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out);

namespace qm::com {

// What a program that serves objects out of process contributes (the mail client installs these
// when its library loads). Each may be null.
struct LocalServerHooks {
  // A one-shot fault of a COM call ("CoInitialize", "GetRunningObjectTable"): true fails the call.
  bool (*takeFault)(const std::string& call) = nullptr;
  // The object CoCreateInstance makes for a local-server class.
  HRESULT (*createServerObject)(const CLSID& clsid, IUnknown** out) = nullptr;
  // The object behind a running-object-table name that another process registered.
  HRESULT (*createRunningObject)(const std::string& displayName, IUnknown** out) = nullptr;
};
QM_PLATFORM_API void SetLocalServerHooks(const LocalServerHooks& hooks);

// One late-bound call by dispatch id: |args| in natural order (a put takes its value as the last
// argument, passed as the named DISPID_PROPERTYPUT argument); they are cleared afterwards. On
// DISP_E_EXCEPTION |scode| and |description| (when given) receive the exception's code and text.
QM_PLATFORM_API HRESULT InvokeById(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
                                   VARIANT* result, SCODE* scode = nullptr,
                                   std::string* description = nullptr);

}  // namespace qm::com
