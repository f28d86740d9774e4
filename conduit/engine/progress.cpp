// Progress lines as the conduit's thread writes them (the dialog's thread is progress_dialog.cpp).
// The busy and dirty flags are atomics shared with the dialog thread; an update that meets the
// busy flag is lost, not queued.
#include "conduit/engine/progress.h"

#include <array>
#include <atomic>

#include "conduit/engine/progress_state.h"
#include "foundation/hotsync_log.h"

namespace qm {
namespace {

ProgressState& P() { return Progress(); }

// Does nothing unless owner is the bound, non-null owner. The template is expanded before the cut,
// as expansion can lengthen the text, and before busy is taken, so the flag is held only for the
// copy.
void Store(const void* owner, int line, std::string text) {
  ProgressState& p = P();
  if (!owner || p.owner != owner) return;
  GetLogTemplate().Expand(&text);
  if (text.size() > kProgressLineMax) text.resize(kProgressLineMax);
  bool expected = false;
  if (!p.busy.compare_exchange_strong(expected, true)) return;
  p.lines[size_t(line)] = text;
  // Marked while busy is still held: CopyLines clears the mark under the same flag, so a mark goes
  // with the text just stored.
  p.dirty[size_t(line)] = true;
  p.busy = false;
}

// Id 0 yields an empty text, which Store still writes, so passing 0 to an id setter blanks its
// line.
std::string LoadId(UINT id) {
  std::string text;
  if (id) GetLogTemplate().LoadText(id, &text);
  return text;
}

}  // namespace

ProgressState& Progress() {
  static ProgressState state;
  return state;
}

void SetProgressDiagnostic(int32_t setting) { P().diagnostic = setting; }

// The diagnostic setting is not reset here, so one made before the attach stays in force.
void ProgressDialogAttach(const void* owner) {
  ProgressState& p = P();
  if (p.owner) return;
  p.owner = owner;
  p.instance = nullptr;
  p.interval = 100;
  for (int i = 0; i < kProgressLineCount; ++i) {
    p.lines[size_t(i)].clear();
    p.dirty[size_t(i)] = false;
  }
  p.busy = false;
  p.close = false;
}

void SetProgressTitleText(const void* owner, UINT stringId) { Store(owner, kLineTitle, LoadId(stringId)); }
void SetProgressVersion(const void* owner, const std::string& text) {
  if (!text.empty()) Store(owner, kLineVersion, text);
}
void SetProgressStep(const void* owner, UINT stringId) { Store(owner, kLineStep, LoadId(stringId)); }
// An empty text changes neither line. The two stores take busy separately, so one can be dropped
// while the other lands.
void SetProgressStepText(const void* owner, const std::string& text) {
  if (text.empty()) return;
  Store(owner, kLineStep, text);
  Store(owner, kLineDetail, "");
}
void SetProgressDetail(const void* owner, UINT stringId) { Store(owner, kLineDetail, LoadId(stringId)); }
void SetProgressDetailText(const void* owner, const std::string& text) {
  if (text.empty()) return;
  // Without a CR LF, find returns npos and the whole text is kept; "a\r\nb" gives "a".
  Store(owner, kLineDetail, text.substr(0, text.find("\r\n")));
}

std::string GetProgressLine(int line) {
  if (line < 0 || line >= kProgressLineCount) return {};
  return P().lines[size_t(line)];
}

}  // namespace qm
