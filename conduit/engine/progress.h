// The progress window's four lines (title, detail, version, step) as the conduit's thread writes
// them, and the dialog thread that shows them above the HotSync Manager's progress window. Texts
// pass through the log template and keep at most 79 characters; a writer that finds the lines
// busy drops its update. The dialog (template 204) copies dirty lines on a 100 ms timer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace qm {

constexpr size_t kProgressLineMax = 79;
constexpr UINT kProgressDialogId = 204;
enum ProgressLine : int { kLineTitle, kLineDetail, kLineVersion, kLineStep, kProgressLineCount };
constexpr int kProgressControlIds[kProgressLineCount] = {1000, 1001, 1002, 1003};

// Binds once; a second attach while bound does nothing.
void ProgressDialogAttach(const void* owner);
// Starts the dialog thread when the HotSync Manager's progress window exists; true when the dialog
// window is up.
bool OpenProgressDialog(const void* owner, HINSTANCE instance);
int StopProgressDialog(const void* owner);
// Stops the dialog if it runs and unbinds the owner.
void CloseProgressDialog(const void* owner);
bool IsProgressDialogOpen();

void SetProgressTitleText(const void* owner, UINT stringId);
void SetProgressVersion(const void* owner, const std::string& text);
void SetProgressStep(const void* owner, UINT stringId);
void SetProgressStepText(const void* owner, const std::string& text);  // also empties the detail
void SetProgressDetail(const void* owner, UINT stringId);
void SetProgressDetailText(const void* owner, const std::string& text);  // its first line only

// The control's diagnostic setting: 6 stops the dialog's updates, 8 raises its thread's priority.
void SetProgressDiagnostic(int32_t setting);

// The line as it stands (tests and the dialog).
std::string GetProgressLine(int line);

}  // namespace qm
