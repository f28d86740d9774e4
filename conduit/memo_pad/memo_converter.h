// The Memo Pad's record converter: a handheld memo (the body without CRs and a NUL) to a table
// record and back. The category block and the position map are the converter base's; the
// application-info step does nothing for memos.
#pragma once

#include <vector>

#include "conduit/engine/base_monitor.h"
#include "platform/handheld/memo_table.h"

namespace qm::memo {

// The raw record buffer of the Memo passes: a longer handheld memo cannot be read.
constexpr size_t kRawBufferSize = 4480;

class CKrMemoConverter : public CKrRecordConverter {
 public:
  LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw) override;
  LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw) override;

 private:
  std::vector<BYTE> m_raw = std::vector<BYTE>(kRawBufferSize);
};

}  // namespace qm::memo
