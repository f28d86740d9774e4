// The Date Book conduit's reader of the handheld's packed appointment records (times, alarm,
// repeat block, exception dates, description and note), in a zone with daylight saving time; the
// first byte gives the record's attributes. Any bytes convert or are refused as malformed; a record
// that converts writes back to bytes that convert again and write back to the same bytes.
#include <cstdint>
#include <vector>

#include "conduit/datebook/date_converter.h"
#include "conduit/engine/tz_conversion.h"
#include "fuzz/support/fuzz_machine.h"
#include "platform/crt/crt_env.h"
#include "platform/crt/crt_time.h"
#include "platform/crt/test_zones.h"

namespace {

void PinZone() {
  static const bool pinned = [] {
    qm::fuzz::FuzzMachine();
    qm::crt::_putenv("TZ=");
    const TIME_ZONE_INFORMATION zone = qm::testzones::Eastern();
    qm::fuzz::Require(SetTimeZoneInformation(&zone), "cannot set the machine's zone");
    qm::crt::_tzset();
    qm::BeginTimeZoneSession(qm::TzSettings{});
    return true;
  }();
  (void)pinned;
}

// The raw record of the bytes, as the monitor hands it to the converter.
SyncRawRecord Raw(std::vector<uint8_t>& bytes, BYTE attributes) {
  SyncRawRecord raw;
  raw.recordId = 0x00A1B2;
  raw.category = 5;
  raw.attributes = attributes;
  raw.data = bytes.data();
  raw.recordSize = DWORD(bytes.size());
  return raw;
}

// Writes the record into a fresh buffer; false when it does not fit one.
bool Write(CKrDateConverter& converter, CDateBkRecord& record, std::vector<uint8_t>* out, BYTE* attributes) {
  std::vector<uint8_t> buffer(kDateRecordBufferSize);
  SyncRawRecord raw;
  raw.data = buffer.data();
  raw.bufferSize = DWORD(buffer.size());
  const LONG status = converter.ConvertToRemote(record, raw);
  if (status == kConvErrTooLarge) return false;
  qm::fuzz::Require(status == 0, "a converted record does not write back");
  qm::fuzz::Require(raw.recordSize <= buffer.size(), "a written record passes its buffer");
  out->assign(buffer.begin(), buffer.begin() + raw.recordSize);
  *attributes = raw.attributes;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PinZone();
  const qm::fuzz::Selected in = qm::fuzz::Select(data, size);
  std::vector<uint8_t> input(in.data, in.data + in.size);
  CKrDateConverter converter;
  CDateBkRecord first;
  const LONG read = converter.ConvertFromRemote(first, Raw(input, in.selector));
  if (read == kConvErrMalformed) return 0;
  qm::fuzz::Require(read == 0 || read == kConvDateClamped, "a record converts with an unknown status");

  std::vector<uint8_t> written;
  BYTE attributes = 0;
  if (!Write(converter, first, &written, &attributes)) return 0;
  CDateBkRecord second;
  const LONG again = converter.ConvertFromRemote(second, Raw(written, attributes));
  qm::fuzz::Require(again == 0, "a written record does not convert cleanly");
  std::vector<uint8_t> rewritten;
  BYTE attributesAgain = 0;
  qm::fuzz::Require(Write(converter, second, &rewritten, &attributesAgain), "a written record grows");
  qm::fuzz::Require(rewritten == written && attributesAgain == attributes,
                    "a written record converts to another");
  return 0;
}
