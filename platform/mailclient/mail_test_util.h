// Shared steps of the mail client's tests: a machine with a default profile, a MAPI session and
// the default folders through both views.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/testing/machine_fixture.h"

namespace qm::mail::testing {

// An automation date of local calendar parts, and the FILETIME ticks of a date (no zone shift).
DATE MakeDate(int y, int mo, int d, int h = 0, int mi = 0);
int64_t Ticks(DATE d);

class MailTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The default store's folder by automation number (10 contacts ...), opened writable.
  ComPtr<IMAPIFolder> MapiFolder(int number);
  ComPtr<IMsgStore> DefaultStore();
  // An automation object's member (a property get or method), as an object.
  ComPtr<IDispatch> Obj(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {});
  std::string Text(IDispatch* object, const std::string& member);
  int32_t Long(IDispatch* object, const std::string& member);
  HRESULT PutValue(IDispatch* object, const std::string& member, VARIANT value, SCODE* scode = nullptr);
  void Method(IDispatch* object, const std::string& member);
  ComPtr<IDispatch> DefaultFolder(int number);
  // A new saved item of |kind| in its default folder.
  ComPtr<IDispatch> NewItem(int kind);
  // A saved appointment series: subject, start and end, then the RecurrencePattern puts in order.
  ComPtr<IDispatch> NewSeries(const std::string& subject, DATE start, DATE end,
                              std::vector<std::pair<const char*, VARIANT>> pattern);
  static std::string Bytes(const std::string& hex);
  static std::string Hex(const std::string& bytes);
  // Opens a message by binary entry id through the session.
  ComPtr<IMessage> OpenMessage(const std::string& entryId, ULONG flags = MAPI_BEST_ACCESS);
  ULONG Named(IMAPIProp* object, uint16_t lid, ULONG type);
  // A binary named property of an item (by its automation entry id text) through MAPI: read
  // ("" when absent) and written.
  std::string NamedBinary(const std::string& entryIdText, uint16_t lid);
  void SetNamedBinary(const std::string& entryIdText, uint16_t lid, const std::string& bytes);
  // The command-line tool, run in a process of its own: its output (stdout and stderr).
  static std::string Tool();
  static std::string RunTool(const std::string& args, int* status = nullptr);

  StoreInfo store_;
  ComPtr<IMAPISession> session_;
  ComPtr<IDispatch> app_;
  ComPtr<IDispatch> ns_;
};

}  // namespace qm::mail::testing
