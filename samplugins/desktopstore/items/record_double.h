// A translation-manager record for the item tests: the values a put offers by (field number,
// sub-index), with the +14 word each carries; the new ids the put hands back; and a collector of
// every value a get sends, with the get request's status word. The manager's callbacks are plain
// functions, so one double is current at a time (the one made last).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/interfaces/sam_records.h"
#include "samplugins/desktopstore/items/sam_items.h"

namespace qm::testing {

class RecordDouble {
 public:
  // One sent value, its data copied.
  struct Sent {
    faeFieldValue value;
    std::vector<uint8_t> data;
    std::string Text() const { return std::string(data.begin(), data.end()).c_str(); }
  };

  RecordDouble() {
    Current() = this;
    put.source = &Source;
    put.newId = &NewId;
    get.callback = &Collect;
  }
  ~RecordDouble() {
    if (Current() == this) Current() = nullptr;
  }
  RecordDouble(const RecordDouble&) = delete;
  RecordDouble& operator=(const RecordDouble&) = delete;

  // Offers a value: the bytes as given, the length as given (by default the byte count).
  void Offer(int16_t field, int16_t sub, int16_t type, std::vector<uint8_t> bytes, int16_t flag14 = 0,
             long length = -1) {
    Offered& o = offered_[{field, sub}];
    o.bytes = std::move(bytes);
    o.value = faeFieldValue{};
    o.value.fieldNumber = field;
    o.value.subIndex = sub;
    o.value.dataType = type;
    o.value.fieldStatus = flag14;
    o.value.length = length < 0 ? uint32_t(o.bytes.size()) : uint32_t(length);
    o.value.data = o.bytes.empty() ? nullptr : o.bytes.data();
  }
  void OfferText(int16_t field, int16_t sub, const std::string& text) {
    Offer(field, sub, kSamText, std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1));
  }
  template <typename T>
  void OfferWord(int16_t field, int16_t sub, int16_t type, T word) {
    std::vector<uint8_t> bytes(sizeof word);
    std::memcpy(bytes.data(), &word, sizeof word);
    Offer(field, sub, type, bytes);
  }
  // The value record itself (to give it odd lengths or a null data pointer).
  faeFieldValue* OfferedValue(int16_t field, int16_t sub) { return &offered_.at({field, sub}).value; }

  // Points the module object's contexts at this record.
  void Attach(COLSamItems* sam) {
    sam->m_putContext = put.source;
    sam->m_newIdCallback = put.newId;
    sam->m_getContext = get.callback;
  }

  // The sent values of a field number and sub-index (in order).
  std::vector<const Sent*> SentFor(int16_t field, int16_t sub = 0) const {
    std::vector<const Sent*> found;
    for (const Sent& s : sent)
      if (s.value.fieldNumber == field && s.value.subIndex == sub) found.push_back(&s);
    return found;
  }

  _putRecordDef put;
  getRecordDef get;
  std::vector<Sent> sent;
  std::vector<Sent> newIds;
  Status status = 0;  // what the collector answers
  int asked = 0;      // how often the source was asked

 private:
  struct Offered {
    faeFieldValue value;
    std::vector<uint8_t> bytes;
  };

  static RecordDouble*& Current() {
    static RecordDouble* current = nullptr;
    return current;
  }
  static Sent Copy(const faeFieldValue* value) {
    Sent s{*value, {}};
    if (value->data)
      s.data.assign(static_cast<const uint8_t*>(value->data),
                    static_cast<const uint8_t*>(value->data) + value->length);
    s.value.data = nullptr;
    return s;
  }
  static Status Source(faeFieldValue** out, int16_t field, int16_t sub, int16_t) {
    RecordDouble* self = Current();
    ++self->asked;
    auto it = self->offered_.find({field, sub});
    if (it == self->offered_.end()) return 502;
    *out = &it->second.value;
    return 0;
  }
  static Status NewId(faeFieldValue* value) {
    Current()->newIds.push_back(Copy(value));
    return 0;
  }
  static Status Collect(faeFieldValue* value) {
    Current()->sent.push_back(Copy(value));
    return Current()->status;
  }

  std::map<std::pair<int16_t, int16_t>, Offered> offered_;
};

}  // namespace qm::testing
