// The environment check and repair: after a failed start-up (or a folder whose rights cannot be
// read) the module examines the mail set-up, turns the failure into a more telling status,
// repairs the IDispatch interface key and the MSMapiApps entries, and writes a diagnostic dump to
// the log. The same object notes the MAPI profile the module uses. Keys are tested and dumped with
// read access; all access is asked only to repair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/control_file.h"
#include "foundation/status.h"
#include "platform/classlib/object.h"
#include "platform/mailclient/mapi.h"

namespace qm {

class COLEnvCheck : public CObject {
 public:
  explicit COLEnvCheck(IMAPISession* session);
  ~COLEnvCheck() override;

  // Our profile: read from the session (and saved as "Profile" under the product key) or, without
  // a session, the saved value.
  std::string GetOurProfile();
  std::string GetConduitProfile();
  // Builds the dump and returns it.
  const std::string& GetDumpText();

  Status m_status = 0;
  uint32_t m_reportFlag = 1;
  std::string m_dump;
  std::string m_mailClientVersion;
  std::string m_defaultMailClient;
  std::string m_mailClientKeys;
  std::string m_conduitProfile;
  std::string m_ourProfile;
  uint32_t m_iDispatchDefined = 0;
  uint32_t m_msMapiAppsDefined = 0;
  std::string m_addIns;
  std::string m_msMapiAppsKeys;
  std::string m_unused;
  uint32_t m_windowsVersion = 0;
  IMAPISession* m_session = nullptr;
  std::unique_ptr<CPsCtrl> m_ctrl;
  uint32_t m_mailClientFound = 0;
  uint32_t m_releaseClass = 0;

  void GatherEnvironment();
  void DetectOutlookVersion();
  void CheckDefaultMailClient();
  bool IsIDispatchDefined();
  LONG RepairIDispatch();
  bool IsMSMapiAppsDefined();
  LONG RepairMSMapiApps();
  bool CheckProfileConflict();
  void ListAddIns();
  bool IsHotSyncVersion3();
  void DumpOutlookEnvironment();
  void DumpRegistryKey(HKEY root, const std::string& subKey, std::string* out);
  static void AppendIndentedLine(std::string* text, const std::string& line, int indent);

 private:
  void LoadControl();
  bool m_gathered = false;
};

// The check: 534, 535, 532, 533, 536 by the first hit, else |status| unchanged; 0 for no object.
Status CheckOutlookEnvironment(COLEnvCheck* check, Status status, IMAPISession* session, uint32_t unused);

}  // namespace qm
