// CCustomSyncDlg, the conduit's own dialog (template 111) that the custom-action configuration
// shows: one radio button per sync method, the once flag, the conduit's name and a warning line.
#pragma once

#include <cstdint>

#include "conduit/engine/custom_config.h"
#include "foundation/control_file.h"
#include "foundation/message_template.h"

namespace qm {

constexpr UINT kCustomDialogTemplate = kCustomDialogId;

class CCustomSyncDlg {
 public:
  CCustomSyncDlg(uint32_t desktopKind, int32_t conduitType, int32_t method, int32_t once);
  // IDOK with m_method and m_once chosen, IDCANCEL, or -1 when the dialog cannot open.
  INT_PTR DoModal(HWND owner);

  uint32_t m_desktopKind;
  int32_t m_conduitType;
  int32_t m_method;  // the method it was opened with, then the chosen one
  int32_t m_once;
  CPsMessageTemplate m_template;  // replaces ^PIM

 private:
  static INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void Refresh(HWND dialog);
  void Help(HWND dialog);
  int SelectedButton(HWND dialog) const;
};

// The dialog step of the custom-action configuration (installed by default).
int RunCustomSyncDialog(const CConduitProfile& profile, uint32_t desktopKind, int32_t* method, int32_t* once);

}  // namespace qm
