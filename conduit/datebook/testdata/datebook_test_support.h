// What the Date Book tests share: a fresh machine with a pinned zone (never the host's) and the
// runtime's own local times as the independent reference.
#pragma once

#include <string>
#include <vector>

#include "conduit/engine/tz_conversion.h"
#include "foundation/hotsync_log.h"
#include "foundation/test_support.h"
#include "platform/crt/crt_env.h"
#include "platform/crt/crt_time.h"
#include "platform/crt/test_zones.h"

namespace qm::testing {

// Seconds of a local wall-clock time, as the runtime makes it.
inline LONG LocalTime(int y, int mo, int d, int h = 0, int mi = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return LONG(crt::mktime(&t));
}

class DateBookTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    crt::_putenv("TZ=");
    Pin(testzones::Eastern());
  }
  // Makes the zone the machine's and starts a HotSync's use of it.
  void Pin(const TIME_ZONE_INFORMATION& zone, const TzSettings& settings = {}) {
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    crt::_tzset();
    BeginTimeZoneSession(settings);
  }
};

// Captures the HotSync log's lines while it lives.
class HotSyncLogCapture {
 public:
  HotSyncLogCapture() {
    Lines().clear();
    SetHotSyncLogWriter([](const char* text, LONG, BYTE) -> LONG {
      Lines().push_back(text ? text : "");
      return 0;
    });
  }
  ~HotSyncLogCapture() { SetHotSyncLogWriter(nullptr); }
  HotSyncLogCapture(const HotSyncLogCapture&) = delete;
  HotSyncLogCapture& operator=(const HotSyncLogCapture&) = delete;
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace qm::testing
