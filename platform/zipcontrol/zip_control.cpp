// "xcdzip35.ocx": the zip control, an in-process server of one class. Its dispatch interface
// answers five ids: 18 archive path, 21 files to process (a path with wildcards), 13 include
// sub-folders, 47 run (adds the files to the archive) and 19 the number of files in the archive
// after the last run (at most 32767). A failed run raises a dispatch exception carrying the Win32
// error as an HRESULT, and leaves the archive as it was. The archive work is zip_archive.cpp's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/win32/win32.h"
#include "platform/zipcontrol/zip_archive.h"

QM_VERSION_BLOCK("3.5.0.0", "3,5,0,0", "Quillmere project (simulated zip control)", "Zip archive control",
                 "xcdzip35", "", "xcdzip35.ocx", "Quillmere zip control")

namespace {

// {B26F6246-4C7D-11D1-910E-00600807163F}
const CLSID kZipControlClass = {0xB26F6246, 0x4C7D, 0x11D1, {0x91, 0x0E, 0x00, 0x60, 0x08, 0x07, 0x16, 0x3F}};

constexpr DISPID kIncludeSubFolders = 13;
constexpr DISPID kArchivePath = 18;
constexpr DISPID kFileCount = 19;
constexpr DISPID kFilesToProcess = 21;
constexpr DISPID kRun = 47;
constexpr int32_t kMaxFileCount = 32767;

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

std::string ClassKey() { return "CLSID\\" + GuidToString(kZipControlClass); }

// The put value, or the single argument of a method (the last one in rgvarg order is the first),
// converted to |type| in |out| (which the caller clears).
HRESULT OnlyArgument(const DISPPARAMS* params, VARTYPE type, VARIANT* out) {
  VariantInit(out);
  if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  return VariantChangeType(out, &params->rgvarg[0], 0, type);
}

class CZipControl : public CRefCounted<IDispatch> {
 public:
  CZipControl() { ++g_objects; }
  ~CZipControl() override { --g_objects; }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  // The control is driven by dispatch id only.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    if (result) VariantInit(result);
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
    switch (id) {
      case kArchivePath:
        return put ? PutText(params, &archive_) : get ? GetText(archive_, result) : DISP_E_MEMBERNOTFOUND;
      case kFilesToProcess:
        return put ? PutText(params, &files_) : get ? GetText(files_, result) : DISP_E_MEMBERNOTFOUND;
      case kIncludeSubFolders:
        if (put) return PutBool(params, &subFolders_);
        if (!get) return DISP_E_MEMBERNOTFOUND;
        if (result) {
          result->vt = VT_BOOL;
          result->boolVal = subFolders_ ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      case kFileCount:
        if (!get || put) return DISP_E_MEMBERNOTFOUND;
        if (result) {
          result->vt = VT_I2;
          result->iVal = int16_t(fileCount_);
        }
        return S_OK;
      case kRun:
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        return Run(params, result, excep);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IDispatch; }

 private:
  static HRESULT PutText(DISPPARAMS* params, std::string* field) {
    VARIANT text;
    HRESULT hr = OnlyArgument(params, VT_BSTR, &text);
    if (SUCCEEDED(hr)) *field = AnsiFromBstr(text.bstrVal);
    VariantClear(&text);
    return hr;
  }
  static HRESULT GetText(const std::string& field, VARIANT* result) {
    if (result) {
      result->vt = VT_BSTR;
      result->bstrVal = BstrFromAnsi(field);
    }
    return S_OK;
  }
  static HRESULT PutBool(DISPPARAMS* params, bool* field) {
    VARIANT flag;
    HRESULT hr = OnlyArgument(params, VT_BOOL, &flag);
    if (SUCCEEDED(hr)) *field = flag.boolVal != VARIANT_FALSE;
    return hr;
  }

  HRESULT Run(DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep) {
    VARIANT operation;
    if (HRESULT hr = OnlyArgument(params, VT_I2, &operation); FAILED(hr)) return hr;
    qm::zip::AddResult added = qm::zip::AddFiles(archive_, files_, subFolders_);
    if (added.error != ERROR_SUCCESS) {
      if (excep) {
        std::memset(excep, 0, sizeof *excep);
        excep->bstrSource = BstrFromAnsi("xcdzip35");
        excep->bstrDescription = BstrFromAnsi("The files could not be added to " + archive_ + " (error " +
                                              std::to_string(added.error) + ").");
        excep->scode = HRESULT_FROM_WIN32(added.error);
      }
      return DISP_E_EXCEPTION;
    }
    fileCount_ = std::min(added.entries, kMaxFileCount);
    if (result) {
      result->vt = VT_I2;
      result->iVal = 0;
    }
    return S_OK;
  }

  std::string archive_;
  std::string files_;
  bool subFolders_ = false;
  int32_t fileCount_ = 0;
};

class CZipControlFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  // The one factory lives as long as the module.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<CZipControl> control(new CZipControl());
    return control->QueryInterface(iid, out);
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

CZipControlFactory g_factory;

}  // namespace

QM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kZipControlClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

QM_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

// The class is served by this file, wherever it lies.
QM_EXPORT HRESULT DllRegisterServer() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileName(QM_THIS_MODULE(), path, sizeof path);
  if (n == 0 || n >= sizeof path) return E_UNEXPECTED;
  if (qm::RegWriteString(HKEY_CLASSES_ROOT, ClassKey(), "", "Quillmere zip control") != ERROR_SUCCESS ||
      qm::RegWriteString(HKEY_CLASSES_ROOT, ClassKey() + "\\InprocServer32", "", path) != ERROR_SUCCESS)
    return E_ACCESSDENIED;
  return S_OK;
}

QM_EXPORT HRESULT DllUnregisterServer() {
  LONG rc = RegDeleteTree(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(DWORD(rc));
}
