// The options dialog of the field-map set-up: a check box per option word, and the two day counts
// of the date range, which must be whole numbers the range can reach.
#include "platform/corvenna/options_dialog.h"

#include <string>

#include "platform/win32/win_dialog.h"

namespace qm::corvenna {
namespace {

// Runs a modal dialog over a map that the caller owns. RunOptionsDialog hands the address of an
// OptionsState to DialogBoxParam, Proc stores it in the window, Fill copies option words into the
// controls, and Take copies the choices back when OK is pressed. The map stays untouched until
// then, so Cancel has nothing to undo. The data type decides which controls are shown and which
// words Take writes.
constexpr char kCaption[] = "Field Map Options";

const ControlTemplate kOptionsControls[] = {
    {kOptionsDataText, ControlKind::kStatic, ""},
    {kOptionsPrivateBox, ControlKind::kCheckBox, "Do not synchronize &private records"},
    {kOptionsRangeBox, ControlKind::kCheckBox, "Synchronize only a &date range"},
    {kOptionsBeforeLabel, ControlKind::kStatic, "Days &before today:"},
    {kOptionsDaysBefore, ControlKind::kEdit, ""},
    {kOptionsAfterLabel, ControlKind::kStatic, "Days &after today:"},
    {kOptionsDaysAfter, ControlKind::kEdit, ""},
    {kOptionsCompletedBox, ControlKind::kCheckBox, "Do not send &completed tasks to the handheld"},
    {IDOK, ControlKind::kDefPushButton, "OK"},
    {IDCANCEL, ControlKind::kPushButton, "Cancel"}};

}  // namespace
}  // namespace qm::corvenna

QM_DIALOG_TABLE({qm::corvenna::kOptionsDialog, qm::corvenna::kCaption, nullptr, 0,
                 QM_CONTROLS(qm::corvenna::kOptionsControls)})

namespace qm::corvenna {
namespace {

// Lives on the stack of RunOptionsDialog for as long as the dialog runs; the map is borrowed, not
// copied.
struct OptionsState {
  int32_t dataType;
  CMapFileFormat* map;
};

bool IsDateBook(int32_t dataType) { return dataType == 1; }
bool IsToDoList(int32_t dataType) { return dataType == 4; }

const char* DataName(int32_t dataType) {
  switch (dataType) {
    case 1:
      return "Date Book";
    case 2:
      return "Address Book";
    case 4:
      return "To Do List";
    case 8:
      return "Memo Pad";
    default:
      return "";
  }
}

// A day count as typed: digits only (blanks around them allowed), at most kMaxRangeDays.
bool ParseDays(const std::string& text, uint32_t* days) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  // Empty or all-blank text has no first character and is refused; past this point last is valid
  // too. The caller's value is set only on success.
  if (first == std::string::npos) return false;
  uint32_t value = 0;
  for (size_t i = first; i <= last; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
    // Checking after each digit keeps value at 9999 or less before the next multiplication, so a
    // long row of digits cannot overflow. "10000" passes at 1000 and fails at 10000, while "0012"
    // gives 12.
    if (value > kMaxRangeDays) return false;
  }
  *days = value;
  return true;
}

std::string ItemText(HWND dialog, int id) {
  char text[64] = {};
  GetDlgItemText(dialog, id, text, int(sizeof text));
  return text;
}

void Show(HWND dialog, int id, bool shown) { ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE); }

// The day counts can be edited only while the range box is checked, so this has to run after every
// change of that box.
void Refresh(HWND dialog) {
  const bool range = IsDlgButtonChecked(dialog, kOptionsRangeBox) == BST_CHECKED;
  EnableWindow(GetDlgItem(dialog, kOptionsDaysBefore), range);
  EnableWindow(GetDlgItem(dialog, kOptionsDaysAfter), range);
}

void Fill(HWND dialog, const OptionsState& state) {
  const CMapFileFormat& map = *state.map;
  SetDlgItemText(dialog, kOptionsDataText, DataName(state.dataType));
  // Only a word equal to 1 shows as checked. A word of 3 shows as unchecked, and OK then stores 0.
  CheckDlgButton(dialog, kOptionsPrivateBox, map.OptionWord(2) == 1 ? BST_CHECKED : BST_UNCHECKED);
  const bool dateBook = IsDateBook(state.dataType), toDo = IsToDoList(state.dataType);
  for (int id : {int(kOptionsRangeBox), int(kOptionsBeforeLabel), int(kOptionsDaysBefore),
                 int(kOptionsAfterLabel), int(kOptionsDaysAfter)})
    Show(dialog, id, dateBook);
  Show(dialog, kOptionsCompletedBox, toDo);
  CheckDlgButton(dialog, kOptionsRangeBox,
                 map.OptionWord(kMapOptRangeLimited) == 1 ? BST_CHECKED : BST_UNCHECKED);
  // FALSE prints the count as unsigned, so no minus sign appears, which ParseDays would refuse.
  SetDlgItemInt(dialog, kOptionsDaysBefore, map.OptionWord(kMapOptDaysBefore), FALSE);
  SetDlgItemInt(dialog, kOptionsDaysAfter, map.OptionWord(kMapOptDaysAfter), FALSE);
  CheckDlgButton(dialog, kOptionsCompletedBox,
                 map.OptionWord(kMapOptSkipCompleted) == 1 ? BST_CHECKED : BST_UNCHECKED);
  // Setting a check box from code sends no BN_CLICKED, so the edit fields are brought into line
  // here.
  Refresh(dialog);
}

// Takes the choices into the map; false (nothing taken) when a day count of an active range is
// not a number the range can reach.
bool Take(HWND dialog, const OptionsState& state) {
  CMapFileFormat& map = *state.map;
  const auto checked = [&](int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1u : 0u; };
  // Starting from the stored counts means that with the range switched off the typed text is
  // ignored and the old counts are written back unchanged.
  uint32_t before = map.OptionWord(kMapOptDaysBefore), after = map.OptionWord(kMapOptDaysAfter);
  if (IsDateBook(state.dataType) && checked(kOptionsRangeBox)) {
    // Each edit field is paired with the local it fills, and the first bad one ends the call with
    // the focus on it.
    for (auto [id, days] :
         {std::pair{int(kOptionsDaysBefore), &before}, std::pair{int(kOptionsDaysAfter), &after}})
      if (!ParseDays(ItemText(dialog, id), days)) {
        const std::string text = "Enter a number of days from 0 to " + std::to_string(kMaxRangeDays) + ".";
        MessageBox(dialog, text.c_str(), kCaption, MB_OK | MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(dialog, id));
        return false;
      }
  }
  // Writing begins only after both counts have parsed. With "7" and "x" typed, before is already 7
  // but the map still holds its old word.
  map.SetOptionWord(2, checked(kOptionsPrivateBox));
  if (IsDateBook(state.dataType)) {
    map.SetOptionWord(kMapOptRangeLimited, checked(kOptionsRangeBox));
    map.SetOptionWord(kMapOptDaysBefore, before);
    map.SetOptionWord(kMapOptDaysAfter, after);
  }
  if (IsToDoList(state.dataType)) map.SetOptionWord(kMapOptSkipCompleted, checked(kOptionsCompletedBox));
  return true;
}

INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state arrives in lParam with WM_INITDIALOG and is read from DWLP_USER afterwards. Messages
  // sent before that find null and get default handling.
  auto* state = reinterpret_cast<OptionsState*>(
      message == WM_INITDIALOG ? lParam : GetWindowLongPtr(dialog, DWLP_USER));
  if (!state) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      Fill(dialog, *state);
      return TRUE;
    case WM_COMMAND:
      // Edit fields send WM_COMMAND for their own notifications too. Enter and Esc still get
      // through, because their high word is 0, the value of BN_CLICKED.
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case kOptionsRangeBox:
          Refresh(dialog);
          return TRUE;
        case IDOK:
          // When Take refuses a count the dialog stays open for correction.
          if (Take(dialog, *state)) EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR RunOptionsDialog(int32_t dataType, CMapFileFormat* map) {
  if (!map) return IDCANCEL;
  OptionsState state{dataType, map};
  // Owned by the caller's window in front (the sheet that asked for the set-up), when it is ours.
  HWND owner = GetForegroundWindow();
  DWORD process = 0;
  // The comma operator fills process before the comparison reads it. A modal dialog disables its
  // owner, so a window of another process is not used as one.
  if (owner && (GetWindowThreadProcessId(owner, &process), process != GetCurrentProcessId())) owner = nullptr;
  const INT_PTR result = DialogBoxParam(QM_THIS_MODULE(), MAKEINTRESOURCE(kOptionsDialog), owner, Proc,
                                        reinterpret_cast<LPARAM>(&state));
  // DialogBoxParam returns 0 or -1 when it fails; both are reported as a cancel.
  return result == IDOK ? IDOK : IDCANCEL;
}

}  // namespace qm::corvenna
