// The handheld's packed layouts (Address, Date Book, To Do and Memo records, the application-info
// block and the Address Book's labels): the first byte picks the layout, the rest is the record.
// Any bytes unpack or give false; what unpacks packs to bytes that unpack and pack to the same.
#include "platform/handheld/packed_records.h"

#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_machine.h"

namespace hh = qm::handheld;

namespace {

// Unpacks and packs again; false when the bytes do not unpack.
template <typename Record, typename Unpack, typename Pack>
bool Repack(const std::vector<uint8_t>& bytes, Unpack unpack, Pack pack, std::vector<uint8_t>* out) {
  Record record{};
  if (!unpack(bytes, &record)) return false;
  *out = pack(record);
  return true;
}

template <typename Record, typename Unpack, typename Pack>
void CheckStable(const std::vector<uint8_t>& bytes, Unpack unpack, Pack pack) {
  std::vector<uint8_t> packed;
  if (!Repack<Record>(bytes, unpack, pack, &packed)) return;
  std::vector<uint8_t> again;
  qm::fuzz::Require(Repack<Record>(packed, unpack, pack, &again), "a packed record does not unpack");
  qm::fuzz::Require(again == packed, "a packed record unpacks to another record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qm::fuzz::Selected in = qm::fuzz::Select(data, size);
  const std::vector<uint8_t> bytes(in.data, in.data + in.size);
  switch (in.selector % 7) {
    case 0:
      CheckStable<hh::AddressRecord>(bytes, hh::UnpackAddress, hh::PackAddress);
      break;
    case 1:
      CheckStable<hh::DatebookRecord>(bytes, hh::UnpackDatebook, hh::PackDatebook);
      break;
    case 2:
      CheckStable<hh::ToDoRecord>(bytes, hh::UnpackToDo, hh::PackToDo);
      break;
    case 3:
      CheckStable<std::string>(bytes, hh::UnpackMemo, hh::PackMemo);
      break;
    case 4:
      CheckStable<hh::AppInfoBlock>(bytes, hh::UnpackAppInfo, hh::PackAppInfo);
      break;
    case 5:
      CheckStable<hh::AddressLabels>(bytes, hh::UnpackAddressLabels, hh::PackAddressLabels);
      break;
    case 6: {
      // An Address Book block of any layout comes back in the handheld's layout, and stays so.
      const std::vector<uint8_t> standard = hh::StandardAppInfo("AddressDB", bytes);
      qm::fuzz::Require(hh::StandardAppInfo("AddressDB", standard) == standard,
                        "a standard application-info block is rewritten again");
      break;
    }
  }
  return 0;
}
