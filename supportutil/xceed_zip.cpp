// The zip control's dispatch calls, by id, through the COM layer's one late-bound caller.
#include "supportutil/xceed_zip.h"

namespace qm::support {

const CLSID kZipControlClass = {0xB26F6246, 0x4C7D, 0x11D1, {0x91, 0x0E, 0x00, 0x60, 0x08, 0x07, 0x16, 0x3F}};

namespace {
constexpr DISPID kIncludeSubFolders = 13;
constexpr DISPID kArchivePath = 18;
constexpr DISPID kFileCount = 19;
constexpr DISPID kFilesToProcess = 21;
constexpr DISPID kRun = 47;

VARIANT Value(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  return v;
}
VARIANT Text(const std::string& text) {
  VARIANT v = Value(VT_BSTR);
  v.bstrVal = BstrFromAnsi(text);
  return v;
}
}  // namespace

HRESULT CXceedZip::Create() {
  m_control.Reset();
  return CoCreateInstance(kZipControlClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(m_control.Out()));
}

void CXceedZip::Attach(IDispatch* control) {
  if (control) control->AddRef();
  m_control = ComPtr<IDispatch>(control);
}

HRESULT CXceedZip::Put(DISPID id, VARIANT value) {
  m_lastException = 0;
  if (!m_control) {
    VariantClear(&value);
    return E_POINTER;
  }
  return qm::com::InvokeById(m_control.Get(), id, DISPATCH_PROPERTYPUT, {value}, nullptr, &m_lastException);
}

HRESULT CXceedZip::SetArchivePath(const std::string& path) { return Put(kArchivePath, Text(path)); }

HRESULT CXceedZip::SetFilesToProcess(const std::string& pattern) {
  return Put(kFilesToProcess, Text(pattern));
}

HRESULT CXceedZip::SetIncludeSubFolders(bool on) {
  VARIANT v = Value(VT_BOOL);
  v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return Put(kIncludeSubFolders, v);
}

HRESULT CXceedZip::Run() {
  m_lastException = 0;
  if (!m_control) return E_POINTER;
  VARIANT operation = Value(VT_I2);
  operation.iVal = 0;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr =
      qm::com::InvokeById(m_control.Get(), kRun, DISPATCH_METHOD, {operation}, &result, &m_lastException);
  VariantClear(&result);
  return hr;
}

HRESULT CXceedZip::GetFileCount(int16_t* count) {
  m_lastException = 0;
  if (!m_control || !count) return E_POINTER;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr =
      qm::com::InvokeById(m_control.Get(), kFileCount, DISPATCH_PROPERTYGET, {}, &result, &m_lastException);
  if (SUCCEEDED(hr)) {
    VARIANT number;
    VariantInit(&number);
    hr = VariantChangeType(&number, &result, 0, VT_I2);
    if (SUCCEEDED(hr)) *count = number.iVal;
  }
  VariantClear(&result);
  return hr;
}

}  // namespace qm::support
