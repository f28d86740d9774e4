// The class library's late-bound automation client: COleDispatchDriver holds one IDispatch and
// calls members by DISPID, raising the class library's OLE exceptions on failure;
// COleMessageFilter is registered on a thread while a call may show the server's own dialog.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/classlib/exceptions.h"
#include "platform/mailclient/com.h"

// One argument of InvokeHelper, tagged with its VT code. A text (ANSI) travels as a BSTR.
struct DispArg {
  VARTYPE vt = VT_EMPTY;
  int32_t l = 0;
  double d = 0;
  const char* text = nullptr;
  const VARIANT* var = nullptr;

  static DispArg Long(int32_t v) { return {VT_I4, v, 0, nullptr, nullptr}; }
  static DispArg Bool(BOOL v) { return {VT_BOOL, v ? 1 : 0, 0, nullptr, nullptr}; }
  static DispArg Date(DATE v) { return {VT_DATE, 0, v, nullptr, nullptr}; }
  static DispArg Text(const char* v) { return {VT_BSTR, 0, 0, v ? v : "", nullptr}; }
  static DispArg Variant(const VARIANT& v) { return {VT_VARIANT, 0, 0, nullptr, &v}; }
};

class COleDispatchDriver {
 public:
  COleDispatchDriver() = default;
  explicit COleDispatchDriver(IDispatch* dispatch, BOOL autoRelease = TRUE)
      : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease) {}
  virtual ~COleDispatchDriver() { ReleaseDispatch(); }
  COleDispatchDriver(const COleDispatchDriver&) = delete;
  COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

  // Resolves the ProgID through the registry and makes the object; FALSE (with the HRESULT in
  // *error when given) when there is no such class or the server gives no object.
  BOOL CreateDispatch(const char* progId, COleException* error = nullptr);
  // Takes over |dispatch| (a reference the caller hands over); the previous one is released.
  void AttachDispatch(IDispatch* dispatch, BOOL autoRelease = TRUE);
  IDispatch* DetachDispatch();
  // Releases the dispatch when automatic release is on; the pointer is cleared either way.
  void ReleaseDispatch();

  // Calls member |id| with |args| (in natural order). The result goes to |result| by |vtResult|:
  // VT_EMPTY none, VT_I4 int32_t*, VT_BOOL BOOL*, VT_DATE DATE*, VT_BSTR std::string* (ANSI),
  // VT_DISPATCH IDispatch** (a reference for the caller), VT_VARIANT VARIANT*.
  // A member that fails raises COleDispatchException (m_scError: the server's SCODE, or the
  // failing HRESULT); a call that could not be made at all raises COleException.
  void InvokeHelper(DISPID id, WORD flags, VARTYPE vtResult, void* result,
                    std::initializer_list<DispArg> args = {});

  IDispatch* m_lpDispatch = nullptr;
  BOOL m_bAutoRelease = TRUE;
};

// The OLE message filter of the calling thread; FALSE when one is registered already.
class COleMessageFilter {
 public:
  ~COleMessageFilter() { Revoke(); }
  BOOL Register();
  void Revoke();
  bool IsRegistered() const { return m_registered; }

 private:
  bool m_registered = false;
};
