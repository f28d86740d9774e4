// The To Do List's record converter: a handheld To Do record (packed due date, completion and
// priority byte, description and note) to a table record and back. The category block and the
// position map are the converter base's.
#pragma once

#include <vector>

#include "conduit/engine/base_monitor.h"
#include "platform/handheld/todo_table.h"

namespace qm::todo {

// Monitor statuses of the To Do List.
constexpr LONG kErrNoRemoteTable = 4100;
constexpr LONG kErrLocalTables = 4101;
constexpr LONG kErrNoBufferAdd = 4104;
constexpr LONG kErrNoBufferChange = 4105;
constexpr LONG kErrToRemote = 4111;
constexpr LONG kErrFromRemote = 4112;
constexpr size_t kRawBufferSize = 4480;
constexpr WORD kNoDueDate = 0xFFFF;

// The packed due-date word of a table due date: no due date for any long date within a day below
// `maxDate` and for any invalid one; a local year outside 1970-2031 gives no due date and two trace
// lines.
WORD DueDateToRaw(LONG dueDate);
// The table due date of a packed word (0xFFFF: `maxDate`); kConvDateClamped when a year before
// 1970 was moved to 1970 (a month outside 1-12 becomes 12 and the day is held to its month
// without it).
LONG DueDateFromRaw(WORD word, LONG* dueDate);

class CKrToDoConverter : public CKrRecordConverter {
 public:
  LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw) override;
  LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw) override;
  // Past the due date and the priority byte.
  size_t TextOffset(const SyncRawRecord&) const override { return 3; }

 private:
  std::vector<BYTE> m_raw = std::vector<BYTE>(kRawBufferSize);
};

}  // namespace qm::todo
