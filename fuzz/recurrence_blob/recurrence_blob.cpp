// The mail client's recurrence blob reader: any bytes parse or give 0; a blob that parses builds to
// bytes that parse again and build to the same bytes.
#include "samplugins/desktopstore/items/recurrence_blob.h"

#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();  // the reader's trace lines go to the machine
  qm::RecurrenceFields fields;
  if (!qm::ReadRecurrenceBlob(data, size, &fields)) return 0;
  const std::vector<uint8_t> built = qm::BuildRecurrenceBlob(fields);
  qm::RecurrenceFields again;
  qm::fuzz::Require(qm::ReadRecurrenceBlob(built.data(), built.size(), &again) != 0,
                    "a built recurrence blob does not parse");
  qm::fuzz::Require(qm::BuildRecurrenceBlob(again) == built,
                    "a built recurrence blob parses to other fields");
  return 0;
}
