// For the Address Book's in-process tests: a fresh machine with the engine reset, the Address
// strings linked, this HotSync's phone-slot list chosen, and the HotSync log's lines captured.
#pragma once

#include <string>
#include <vector>

#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/engine_context.h"
#include "foundation/hotsync_log.h"
#include "foundation/test_support.h"

namespace qm::testing {

inline std::vector<std::string>& CapturedLog() {
  static std::vector<std::string> lines;
  return lines;
}

class AddressTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    ResetEngineForTests();
    address::LinkAddressStrings();
    address::SelectPhoneSlotList();
    CapturedLog().clear();
    SetHotSyncLogWriter([](const char* text, LONG, BYTE) -> LONG {
      CapturedLog().push_back(text ? text : "");
      return 0;
    });
  }
  void TearDown() override {
    SetHotSyncLogWriter(nullptr);
    address::AddrReleaseTables();
    FoundationTest::TearDown();
  }
};

}  // namespace qm::testing
