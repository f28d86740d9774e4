// Handheld memo bytes: the body without CRs and its NUL; every read stays inside the record.
#include "conduit/memo_pad/memo_converter.h"

#include <cstring>

namespace qm::memo {

LONG CKrMemoConverter::ConvertToRemote(CBaseRecord& base, SyncRawRecord& raw) {
  auto& r = static_cast<CMemoRecord&>(base);
  HeaderToRemote(r, raw);
  std::string body;
  const LONG status = r.GetMemo(body);
  const std::string text = WithoutCarriageReturns(body);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  if (LONG s = PutRawBytes(m_raw, bytes, raw, kMonErrRecordToHandheld)) return s;
  return status;
}

LONG CKrMemoConverter::ConvertFromRemote(CBaseRecord& base, const SyncRawRecord& raw) {
  auto& r = static_cast<CMemoRecord&>(base);
  HeaderFromRemote(r, raw);
  if (CarriesNoData(raw)) return 0;
  // The body's NUL must lie inside the record, and the record inside the buffer it goes back through.
  const size_t size = raw.recordSize;
  if (!raw.data || size == 0 || !std::memchr(raw.data, 0, size)) return MalformedRecord(raw);
  if (size > kRawBufferSize) return LongRecord(raw);
  if (LONG status = AddCarriageReturns(reinterpret_cast<const char*>(raw.data))) return status;
  return r.SetMemo(WorkText());
}

}  // namespace qm::memo
