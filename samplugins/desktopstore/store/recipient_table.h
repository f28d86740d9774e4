// The recipients of one mail-client item through MAPI, for the appointment reader: display name,
// e-mail address and address type of each recipient of an asked type, at most 256.
#pragma once

#include <cstdint>

#include "platform/mailclient/mapi.h"

namespace qm {

constexpr uint32_t kMaxRecipients = 256;

// One recipient; the texts point into the table's last row set (null when the column is not a
// text) and stay valid until the next query or UninitInstance.
struct RecipientEntry {
  const char* displayName = nullptr;
  const char* emailAddress = nullptr;
  const char* addressType = nullptr;
  uint32_t word1 = 0;
  uint32_t word2 = 0;
};

class CRecipientTable {
 public:
  ~CRecipientTable() { UninitInstance(); }
  // Opens the message's recipient table with the five columns; false without a message or on a
  // MAPI failure.
  bool InitInstance(IMessage* message);
  // Fills |entries| (room for kMaxRecipients) with the recipients of |type|; *count the number
  // filled (0 when the query fails). False without an array, a count or an open table.
  bool LoadRecipients(RecipientEntry* entries, uint32_t* count, uint32_t type);
  bool UninitInstance();

 private:
  IMessage* m_message = nullptr;
  SRowSet* m_rows = nullptr;
  IMAPITable* m_table = nullptr;
};

}  // namespace qm
