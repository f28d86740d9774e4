// The engine's dialog templates: 111, the custom-action dialog, and 204, the progress window.
// Every conduit module carries them (the course links this file in).
#include "conduit/engine/engine_strings.h"
#include "platform/win32/win32.h"

namespace {

// Holds the control lists of two engine dialogs and registers both as templates 111 and 204 in one
// table. Code elsewhere finds a dialog by its template number and a control by its id, so
// renumbering either breaks the lookups without a compile error.
const qm::ControlTemplate kCustomControls[] = {
    {1006, qm::ControlKind::kAutoRadio, "&Synchronize", WS_GROUP},
    {1007, qm::ControlKind::kAutoRadio, "&Desktop Overwrites Handheld"},
    {1008, qm::ControlKind::kAutoRadio, "&Handheld Overwrites Desktop"},
    {1009, qm::ControlKind::kAutoRadio, "&Re-Synchronize Once"},
    {1010, qm::ControlKind::kAutoRadio, "Do &Nothing"},
    {1011, qm::ControlKind::kCheckBox, "Do &Once, then Synchronize", WS_GROUP},
    {1013, qm::ControlKind::kStatic, "Conduit Name"},
    {1015, qm::ControlKind::kStatic, ""},
    {1014, qm::ControlKind::kPushButton, "Hel&p"},
    {IDOK, qm::ControlKind::kDefPushButton, "OK"},
    {IDCANCEL, qm::ControlKind::kPushButton, "Cancel"},
};

// The texts start blank because the progress lines are filled in at run time: the units test reads
// the detail line from 1001, the version from 1002 and the step from 1003.
const qm::ControlTemplate kProgressControls[] = {
    {1000, qm::ControlKind::kStatic, ""}, {1001, qm::ControlKind::kStatic, ""},
    {1002, qm::ControlKind::kStatic, ""}, {1003, qm::ControlKind::kStatic, ""},
    {1004, qm::ControlKind::kIcon, ""},   {1005, qm::ControlKind::kStatic, "www.morlith.example"},
};

}  // namespace

// The space after \xAE ends the hex escape; without it the C of Custom would be read as a further
// hex digit.
QM_DIALOG_TABLE({111, "Quillmere\xAE Custom", nullptr, 0, QM_CONTROLS(kCustomControls)},
                {204, "Quillmere\xAE Progress", nullptr, qm::kEndedByOwner | qm::kNoCloseBox,
                 QM_CONTROLS(kProgressControls)})

namespace qm {

// The body is empty on purpose: a call to it makes the linker take in this object file, and the
// table above with it.
void LinkEngineDialogs() {}

}  // namespace qm
