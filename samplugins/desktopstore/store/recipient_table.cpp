/*
 * Reads the recipients of a message from its MAPI table, one recipient type per call. InitInstance
 * must succeed first; it opens the table and fixes the column order that LoadRecipients relies on
 * when it indexes a row. The entries borrow their texts from m_rows, so the rows stay in a member
 * after the call and are freed by the next load or by UninitInstance.
 */
#include "samplugins/desktopstore/store/recipient_table.h"

#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {
SizedSPropTagArray<5> Columns() {
  return {5, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_ENTRYID}};
}
const char* TextOf(const SPropValue& v, ULONG tag) { return v.ulPropTag == tag ? v.Value.lpszA : nullptr; }
}  // namespace

// Drops an earlier table and its rows first, so one object can serve several messages in turn.
bool CRecipientTable::InitInstance(IMessage* message) {
  UninitInstance();
  m_message = message;
  if (!message) return false;
  if (FAILED(message->GetRecipientTable(0, &m_table)) || !m_table) {
    m_table = nullptr;
    return false;
  }
  auto columns = Columns();
  if (FAILED(m_table->SetColumns(columns, 0))) {
    m_table->Release();
    m_table = nullptr;
    return false;
  }
  return true;
}

bool CRecipientTable::LoadRecipients(RecipientEntry* entries, uint32_t* count, uint32_t type) {
  if (!entries || !count || !m_table) return false;
  *count = 0;
  PropertyEquals ofType(PR_RECIPIENT_TYPE, int32_t(type));
  if (m_rows) {
    FreeProws(m_rows);
    m_rows = nullptr;
  }
  ULONG rowCount = 0;
  if (SUCCEEDED(m_table->Restrict(ofType.get(), 0)) &&
      SUCCEEDED(m_table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) &&
      SUCCEEDED(m_table->GetRowCount(0, &rowCount)) &&
      SUCCEEDED(m_table->QueryRows(LONG(rowCount), 0, &m_rows)) && m_rows) {
    for (ULONG r = 0; r < m_rows->cRows && *count < kMaxRecipients; ++r) {
      const SRow& row = m_rows->aRow[r];
      // Checks the type again on the row itself, so a row that slipped past the restriction takes
      // no slot.
      if (row.cValues < 5 || row.lpProps[0].ulPropTag != PR_RECIPIENT_TYPE ||
          uint32_t(row.lpProps[0].Value.l) != type)
        continue;
      RecipientEntry& e = entries[(*count)++];
      e.displayName = TextOf(row.lpProps[1], PR_DISPLAY_NAME);
      e.emailAddress = TextOf(row.lpProps[2], PR_EMAIL_ADDRESS);
      e.addressType = TextOf(row.lpProps[3], PR_ADDRTYPE);
    }
  } else {
    *count = 0;
  }
  // Lifts the restriction on success and failure alike, leaving the table unfiltered.
  m_table->Restrict(nullptr, 0);
  return true;
}

bool CRecipientTable::UninitInstance() {
  if (m_table) {
    TraceLogPointer("Release(): 0x%08x  (m_lpRecipTable) in CRecipientTable::UninitInstance()\n", m_table);
    m_table->Release();
    m_table = nullptr;
  }
  if (m_rows) {
    FreeProws(m_rows);
    m_rows = nullptr;
  }
  return true;
}

}  // namespace qm
