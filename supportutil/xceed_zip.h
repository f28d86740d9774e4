// `CXceedZip`: the support utility's view of the zip control, a dispatch driver over the five
// dispatch ids it uses. The control's own member names are not part of this program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"

namespace qm::support {

// {B26F6246-4C7D-11D1-910E-00600807163F}
extern const CLSID kZipControlClass;

class CXceedZip {
 public:
  CXceedZip() = default;

  // Makes the control by its class id (an in-process server); the HRESULT of the creation.
  HRESULT Create();
  // Uses a control made elsewhere (the dialog's control site), taking a reference of its own.
  void Attach(IDispatch* control);
  bool IsCreated() const { return static_cast<bool>(m_control); }
  void Release() { m_control.Reset(); }

  HRESULT SetArchivePath(const std::string& path);        // 18
  HRESULT SetFilesToProcess(const std::string& pattern);  // 21
  HRESULT SetIncludeSubFolders(bool on);                  // 13
  HRESULT Run();                                          // 47, with 0
  HRESULT GetFileCount(int16_t* count);                   // 19
  // The exception code of the last call that raised one (0 when none).
  SCODE LastException() const { return m_lastException; }

 private:
  HRESULT Put(DISPID id, VARIANT value);

  ComPtr<IDispatch> m_control;
  SCODE m_lastException = 0;
};

}  // namespace qm::support
