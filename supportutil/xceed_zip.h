// `CXceedZip`: the support utility's view of the zip control, a dispatch driver over the five
// dispatch ids it uses. The control's own member names are not part of this program. Every call
// gives an HRESULT: the class library's exceptions stay inside.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oleauto/ole_dispatch.h"

namespace qm::support {

// {B26F6246-4C7D-11D1-910E-00600807163F}
extern const CLSID kZipControlClass;

class CXceedZip : public COleDispatchDriver {
 public:
  // Makes the control by its class id; the HRESULT of the creation.
  HRESULT Create();
  bool IsCreated() const { return m_lpDispatch != nullptr; }

  HRESULT SetArchivePath(const std::string& path);        // 18
  HRESULT SetFilesToProcess(const std::string& pattern);  // 21
  HRESULT SetIncludeSubFolders(bool on);                  // 13
  HRESULT Run();                                          // 47, with 0
  HRESULT GetFileCount(int16_t* count);                   // 19

 private:
  // Runs one InvokeHelper call; the failing SCODE of an exception it raised, else S_OK.
  template <class Call>
  HRESULT Guarded(Call call);
};

}  // namespace qm::support
