// The zip control's dispatch calls, by id, through the class library's dispatch driver.
#include "supportutil/xceed_zip.h"

namespace qm::support {

// Drives the zip control through numbered dispatch calls and turns its failures into HRESULTs.
// Create must succeed first; after that each property or method call passes through Guarded, which
// runs the InvokeHelper lambda it is given.
const CLSID kZipControlClass = {0xB26F6246, 0x4C7D, 0x11D1, {0x91, 0x0E, 0x00, 0x60, 0x08, 0x07, 0x16, 0x3F}};

namespace {
constexpr DISPID kIncludeSubFolders = 13;
constexpr DISPID kArchivePath = 18;
constexpr DISPID kFileCount = 19;
constexpr DISPID kFilesToProcess = 21;
constexpr DISPID kRun = 47;
}  // namespace

template <class Call>
HRESULT CXceedZip::Guarded(Call call) {
  try {
    call();
    return S_OK;
  } catch (COleDispatchException* e) {
    // The code is copied before Delete frees the exception; a zero code becomes E_FAIL, so a
    // caught failure never reads as S_OK.
    const HRESULT hr = e->m_scError ? e->m_scError : E_FAIL;
    e->Delete();
    return hr;
  } catch (COleException* e) {
    const HRESULT hr = e->m_sc ? e->m_sc : E_FAIL;
    e->Delete();
    return hr;
  }
}

HRESULT CXceedZip::Create() {
  // CreateDispatch fills this stack object instead of throwing, so neither Guarded nor Delete is
  // needed here.
  COleException error;
  return CreateDispatch(kZipControlClass, &error) ? S_OK : error.m_sc;
}

HRESULT CXceedZip::SetArchivePath(const std::string& path) {
  return Guarded([&] {
    InvokeHelper(kArchivePath, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Text(path.c_str())});
  });
}

HRESULT CXceedZip::SetFilesToProcess(const std::string& pattern) {
  return Guarded([&] {
    InvokeHelper(kFilesToProcess, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Text(pattern.c_str())});
  });
}

HRESULT CXceedZip::SetIncludeSubFolders(bool on) {
  return Guarded([&] {
    InvokeHelper(kIncludeSubFolders, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {DispArg::Bool(on)});
  });
}

HRESULT CXceedZip::Run() {
  int32_t result = 0;
  return Guarded([&] { InvokeHelper(kRun, DISPATCH_METHOD, VT_I4, &result, {DispArg::Long(0)}); });
}

HRESULT CXceedZip::GetFileCount(int16_t* count) {
  int32_t value = 0;
  const HRESULT hr = Guarded([&] { InvokeHelper(kFileCount, DISPATCH_PROPERTYGET, VT_I4, &value); });
  // The caller's count is left untouched on failure, and a null pointer is accepted.
  if (SUCCEEDED(hr) && count) *count = int16_t(value);
  return hr;
}

}  // namespace qm::support
