// Invocation through IDispatch::Invoke with the system default locale; arguments are built in
// reverse order as DISPPARAMS wants them, and a property put names its value DISPID_PROPERTYPUT.
#include "platform/oleauto/ole_dispatch.h"

#include <cstring>
#include <vector>

namespace {

// Drives late-bound automation calls for COleDispatchDriver and keeps a one-per-thread
// registration mark for COleMessageFilter. A driver gets its dispatch from CreateDispatch or
// AttachDispatch. InvokeHelper then turns each DispArg into a VARIANT through ToVariant, makes the
// call, frees the arguments and coerces the reply to the type the caller named. Failures leave as
// exceptions thrown by pointer, those of the call itself through ThrowDispatch.
constexpr LCID kDefaultLocale = 2048;
thread_local bool t_filterRegistered = false;

[[noreturn]] void ThrowDispatch(SCODE sc, const std::string& description) {
  auto* e = new COleDispatchException(description.c_str(), 0, 0);
  e->m_scError = sc;
  throw e;
}

// The caller owns the returned VARIANT and must clear it, since text becomes a new BSTR and
// VT_VARIANT a deep copy. An unlisted tag or a null var gives VT_EMPTY.
VARIANT ToVariant(const DispArg& a) {
  VARIANT v;
  VariantInit(&v);
  switch (a.vt) {
    case VT_I4:
      v.vt = VT_I4;
      v.lVal = a.l;
      break;
    case VT_BOOL:
      v.vt = VT_BOOL;
      // Automation's true is -1, so a.l of 1 must be mapped, not copied.
      v.boolVal = a.l ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_DATE:
      v.vt = VT_DATE;
      v.date = a.d;
      break;
    case VT_BSTR:
      v.vt = VT_BSTR;
      v.bstrVal = BstrFromAnsi(a.text ? a.text : "");
      break;
    case VT_VARIANT:
      if (a.var) VariantCopy(&v, a.var);
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

BOOL COleDispatchDriver::CreateDispatch(const char* progId, COleException* error) {
  // Released first, so a failed creation leaves the driver empty.
  ReleaseDispatch();
  CLSID clsid{};
  std::u16string wide = WideFromAnsi(progId ? progId : "");
  HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
  IDispatch* dispatch = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || !dispatch) {
    if (error) error->m_sc = FAILED(hr) ? hr : E_NOINTERFACE;
    return FALSE;
  }
  m_lpDispatch = dispatch;
  m_bAutoRelease = TRUE;
  return TRUE;
}

void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, BOOL autoRelease) {
  ReleaseDispatch();
  m_lpDispatch = dispatch;
  m_bAutoRelease = autoRelease;
}

// The caller now owes any Release; the destructor finds null and does nothing.
IDispatch* COleDispatchDriver::DetachDispatch() {
  IDispatch* d = m_lpDispatch;
  m_lpDispatch = nullptr;
  return d;
}

void COleDispatchDriver::ReleaseDispatch() {
  if (m_lpDispatch && m_bAutoRelease) m_lpDispatch->Release();
  m_lpDispatch = nullptr;
}

void COleDispatchDriver::InvokeHelper(DISPID id, WORD flags, VARTYPE vtResult, void* result,
                                      std::initializer_list<DispArg> args) {
  if (!m_lpDispatch) throw new COleException(E_UNEXPECTED);
  std::vector<VARIANT> values;
  values.reserve(args.size());
  // Walks backwards: {index, value} is stored as value, index, which puts a property's new value
  // in slot 0, where the single named argument set below expects it.
  for (auto it = args.end(); it != args.begin();) values.push_back(ToVariant(*--it));
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params = {values.data(), nullptr, UINT(values.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  VARIANT out;
  VariantInit(&out);
  EXCEPINFO excep;
  std::memset(&excep, 0, sizeof excep);
  const HRESULT hr = m_lpDispatch->Invoke(id, IID_NULL, kDefaultLocale, flags, &params,
                                          vtResult == VT_EMPTY ? nullptr : &out, &excep, nullptr);
  // Done before the result is checked, so the argument copies are freed on the throwing path too.
  for (auto& v : values) VariantClear(&v);
  if (FAILED(hr)) {
    VariantClear(&out);
    std::string description = excep.bstrDescription ? AnsiFromBstr(excep.bstrDescription) : "";
    // DISP_E_EXCEPTION with a zero scode stays DISP_E_EXCEPTION.
    SCODE sc = hr == DISP_E_EXCEPTION && excep.scode ? excep.scode : hr;
    // The caller of Invoke owns these strings; they are freed here because ThrowDispatch does not
    // return.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    ThrowDispatch(sc, description);
  }
  if (vtResult == VT_EMPTY || !result) {
    VariantClear(&out);
    return;
  }
  if (vtResult == VT_VARIANT) {
    *static_cast<VARIANT*>(result) = out;
    return;
  }
  VARIANT converted;
  VariantInit(&converted);
  HRESULT conv = S_OK;
  if (out.vt == vtResult) {
    converted = out;
    // Ownership has moved to converted; without this reset the VariantClear below would free the
    // same BSTR or interface.
    VariantInit(&out);
  } else if (vtResult == VT_DISPATCH && out.vt == VT_EMPTY) {
    // An empty reply counts as a null object instead of going through coercion.
    converted.vt = VT_DISPATCH;
    converted.pdispVal = nullptr;
  } else {
    conv = VariantChangeType(&converted, &out, 0, vtResult);
  }
  VariantClear(&out);
  if (FAILED(conv)) throw new COleException(conv);
  switch (vtResult) {
    case VT_I4:
      *static_cast<int32_t*>(result) = converted.lVal;
      break;
    case VT_BOOL:
      *static_cast<BOOL*>(result) = converted.boolVal ? TRUE : FALSE;
      break;
    case VT_DATE:
      *static_cast<DATE*>(result) = converted.date;
      break;
    case VT_BSTR:
      *static_cast<std::string*>(result) = converted.bstrVal ? AnsiFromBstr(converted.bstrVal) : "";
      VariantClear(&converted);
      break;
    case VT_DISPATCH:
      *static_cast<IDispatch**>(result) = converted.pdispVal;  // the reference goes to the caller
      break;
    default:
      VariantClear(&converted);
      throw new COleException(DISP_E_TYPEMISMATCH);
  }
}

BOOL COleMessageFilter::Register() {
  // The thread flag refuses a second filter; the member lets Revoke clear that flag only for the
  // filter that set it.
  if (m_registered || t_filterRegistered) return FALSE;
  m_registered = t_filterRegistered = true;
  return TRUE;
}

void COleMessageFilter::Revoke() {
  if (!m_registered) return;
  m_registered = t_filterRegistered = false;
}
