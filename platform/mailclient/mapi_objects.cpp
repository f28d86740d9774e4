// The MAPI view's objects over the store databases: session, stores table, message store,
// folders, messages, attachments, recipient and attachment tables, property streams, and the
// MAPI entry functions.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/mailclient/mapi_values.h"

// Serves MAPI objects out of the store databases: CStore does the storage, and the classes here
// turn it into interfaces a client can call. Control enters at MAPIInitialize and MAPILogonEx,
// passes through the session to a message store, and from there entry ids lead to folders and
// messages by way of OpenInStore. Objects with properties share one base, which buffers edits in
// memory until SaveChanges and lays computed properties over the stored ones on reading. Tables
// keep a list of row ids and load properties when asked. Settings named fault.* make chosen calls
// fail on demand.
const GUID PS_PUBLIC_STRINGS = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID PS_MAPI = {0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPISession = {0x00020300, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPITable = {0x00020301, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIProp = {0x00020303, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMsgStore = {0x00020306, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMessage = {0x00020307, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IAttachment = {0x00020308, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIContainer = {0x0002030B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMAPIFolder = {0x0002030C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kProviderPersonalFolders = {
    0x4154494E, 0xBFF9, 0x01B8, {0x00, 0xAA, 0x00, 0x37, 0xD9, 0x6E, 0x00, 0x00}};
const GUID kProviderPrivateMailbox = {
    0xC0A19454, 0x7F29, 0x1B10, {0xA5, 0x87, 0x08, 0x00, 0x2B, 0x2A, 0x25, 0x17}};
const GUID kProviderPublicFolders = {
    0x70FAB278, 0xF7AF, 0xCD11, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};
const GUID kProviderDelegate = {0x0077B49E, 0xE474, 0xCE11, {0x8C, 0x5E, 0x00, 0xAA, 0x00, 0x42, 0x54, 0xE2}};

namespace qm::mail {
namespace {

using StorePtr = std::shared_ptr<CStore>;

// A store's own entry id is its uid with kind 0 and id 0. OpenInStore and the session test for
// kind 0 to tell a store from an object inside it.
std::string StoreEntryId(const CStore& s) { return MakeEntryId(s.Info().uid, 0, 0); }
std::string ObjectEntryId(const CStore& s, int kind, int64_t id) {
  return MakeEntryId(s.Info().uid, kind, id);
}

// Maps are keyed by property id without the type, so this replaces a value of the same id even
// when its type differs. Computed values rely on that to win over stored ones.
void Put(PropMap& m, Prop p) { m[PROP_ID(p.tag)] = std::move(p); }
// Keeps a value that is already there, since emplace does nothing for a key in use. Defaults must
// therefore go in after the stored properties are loaded.
void PutDefault(PropMap& m, Prop p) { m.emplace(PROP_ID(p.tag), std::move(p)); }

// Builds a MAPI value array of |tags| (or of everything when null) from |props|.
HRESULT BuildValues(const PropMap& props, LPSPropTagArray tags, ULONG* count, LPSPropValue* values) {
  // One slot per wanted tag comes back, in the order asked for, so a caller can index the result
  // by column. A null list asks for each property with the type it is held in.
  std::vector<ULONG> want;
  if (tags) {
    want.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (auto& [id, p] : props) want.push_back(p.tag);
  }
  void* base = nullptr;
  ULONG n = static_cast<ULONG>(want.size());
  // At least one slot is allocated, so an empty property list still gives a buffer that the caller
  // can free.
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (n ? n : 1)), &base) != S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* out = static_cast<SPropValue*>(base);
  // With a limit above 0, larger values get an out-of-memory error in their slot, the MAPI way of
  // sending a client to OpenProperty. At a limit of 100, a value of Size() 101 gets the error and
  // one of 100 is returned.
  int64_t limit = SettingInt("fault.getprops_limit", 0);
  bool errors = false;
  for (ULONG k = 0; k < n; ++k) {
    const Prop* p = FindTyped(props, want[k]);
    if (!p) {
      ErrorValue(want[k], MAPI_E_NOT_FOUND, &out[k]);
      errors = true;
    } else if (limit > 0 && static_cast<int64_t>(p->Size()) > limit) {
      ErrorValue(want[k], MAPI_E_NOT_ENOUGH_MEMORY, &out[k]);
      errors = true;
    } else if (ToPropValue(*p, &out[k], base) != S_OK) {
      // ToPropValue is handed the base buffer to allocate under, so freeing the base releases the
      // partly built array together with what hangs on it.
      MAPIFreeBuffer(base);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }
  *count = n;
  *values = out;
  // MAPI_W_ERRORS_RETURNED is a success code, so FAILED() is false for it and QueryRows keeps a
  // row that lacks some columns. A caller has to look at each value's type to spot the error
  // slots.
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MakeProblems(const std::vector<SPropProblem>& list, LPSPropProblemArray* out) {
  if (!out) return S_OK;
  *out = nullptr;
  // A null array tells the caller that no property was refused.
  if (list.empty()) return S_OK;
  void* base = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(ULONG) * 2 + sizeof(SPropProblem) * list.size()), &base) !=
      S_OK)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* arr = static_cast<SPropProblemArray*>(base);
  arr->cProblem = static_cast<ULONG>(list.size());
  for (size_t k = 0; k < list.size(); ++k) arr->aProblem[k] = list[k];
  *out = arr;
  return S_OK;
}

HRESULT MakeError(HRESULT hr, ULONG context, const std::string& text, LPMAPIERROR* out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  void* base = nullptr;
  if (MAPIAllocateBuffer(sizeof(MAPIERROR), &base) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* e = static_cast<MAPIERROR*>(base);
  e->ulVersion = 0;
  e->ulLowLevelError = static_cast<ULONG>(hr);
  e->ulContext = context;
  // Strings are allocated under the error structure, so one MAPIFreeBuffer of the structure
  // releases them too.
  auto copy = [&](const std::string& s) {
    void* p = nullptr;
    MAPIAllocateMore(static_cast<ULONG>(s.size() + 1), base, &p);
    std::memcpy(p, s.c_str(), s.size() + 1);
    return static_cast<char*>(p);
  };
  e->lpszError = text.empty() ? nullptr : copy(text);
  e->lpszComponent = copy("Quillmere mail store");
  *out = e;
  return S_OK;
}

// The properties a restriction looks at; false for a kind not listed here.
bool RestrictionTags(const SRestriction& r, std::vector<ULONG>* tags) {
  // A tag left out here would make a narrow load skip its property, and Matches would take it as
  // absent. That is why an unlisted kind answers false: LoadFor then ignores the tags gathered so
  // far and loads whole rows.
  switch (r.rt) {
    case RES_AND:
    case RES_OR:
      // RES_OR is read through resAnd as well, because both union members have the same layout: a
      // count and a pointer to the sub-restrictions.
      for (ULONG i = 0; i < r.res.resAnd.cRes; ++i)
        if (!RestrictionTags(r.res.resAnd.lpRes[i], tags)) return false;
      return true;
    case RES_NOT:
      return !r.res.resNot.lpRes || RestrictionTags(*r.res.resNot.lpRes, tags);
    case RES_CONTENT:
      tags->push_back(r.res.resContent.ulPropTag);
      return true;
    case RES_PROPERTY:
      tags->push_back(r.res.resProperty.ulPropTag);
      return true;
    case RES_COMPAREPROPS:
      tags->push_back(r.res.resCompareProps.ulPropTag1);
      tags->push_back(r.res.resCompareProps.ulPropTag2);
      return true;
    case RES_BITMASK:
      tags->push_back(r.res.resBitMask.ulPropTag);
      return true;
    case RES_EXIST:
      tags->push_back(r.res.resExist.ulPropTag);
      return true;
    default:
      return false;
  }
}

// ---- tables ----
class CTable : public CRefCounted<IMAPITable> {
 public:
  using Loader = std::function<void(const std::vector<int64_t>& ids, std::vector<PropMap>* rows)>;
  // Loads rows with at least the properties of the given property ids, so that a pass over a large
  // folder that shows a few columns or tests one property does not copy every item whole.
  using NarrowLoader = std::function<void(const std::vector<int64_t>& ids, const std::set<ULONG>& propIds,
                                          std::vector<PropMap>* rows)>;
  // The ids are a snapshot: rows added to the store later need a new table to be seen, while the
  // loaders run again on each query. Without a narrow loader, every load brings all properties.
  CTable(std::vector<int64_t> ids, Loader load, std::vector<ULONG> columns, NarrowLoader narrow = nullptr)
      : all_(std::move(ids)),
        view_(all_),
        load_(std::move(load)),
        narrow_(std::move(narrow)),
        columns_(std::move(columns)) {}

  HRESULT GetLastError(HRESULT hr, ULONG, LPMAPIERROR* error) override { return MakeError(hr, 0, "", error); }
  HRESULT SetColumns(LPSPropTagArray columns, ULONG) override {
    if (!columns || columns->cValues == 0) return MAPI_E_INVALID_PARAMETER;
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return S_OK;
  }
  HRESULT QueryColumns(ULONG, LPSPropTagArray* columns) override {
    if (!columns) return MAPI_E_INVALID_PARAMETER;
    void* base = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(columns_.size()))),
                           &base) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* t = static_cast<SPropTagArray*>(base);
    t->cValues = static_cast<ULONG>(columns_.size());
    std::copy(columns_.begin(), columns_.end(), t->aulPropTag);
    *columns = t;
    return S_OK;
  }
  HRESULT GetRowCount(ULONG, ULONG* count) override {
    if (!count) return MAPI_E_INVALID_PARAMETER;
    *count = static_cast<ULONG>(view_.size());
    return S_OK;
  }
  // A move is clamped to the ends of the view instead of being refused, and |sought| tells how far
  // the cursor really went. With 10 rows and the cursor at 8, seeking 5 from BOOKMARK_CURRENT
  // gives a target of min(13, 10) = 10 and a sought of 2.
  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) override {
    int64_t start = origin == BOOKMARK_BEGINNING ? 0
                    : origin == BOOKMARK_CURRENT ? static_cast<int64_t>(pos_)
                    : origin == BOOKMARK_END     ? static_cast<int64_t>(view_.size())
                                                 : -1;
    if (start < 0) return MAPI_E_INVALID_PARAMETER;
    int64_t target = std::clamp<int64_t>(start + rowCount, 0, static_cast<int64_t>(view_.size()));
    pos_ = static_cast<size_t>(target);
    if (sought) *sought = static_cast<LONG>(target - start);
    return S_OK;
  }
  HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) override {
    if (row) *row = static_cast<ULONG>(pos_);
    if (numerator) *numerator = static_cast<ULONG>(pos_);
    if (denominator) *denominator = static_cast<ULONG>(view_.size());
    return S_OK;
  }
  // Loads what the restriction needs for the whole view, then tests row by row. The cursor moves
  // to the match, so QueryRows returns that row next; without a match it stays where it was.
  HRESULT FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) override {
    if (!restriction) return MAPI_E_INVALID_PARAMETER;
    size_t start = origin == BOOKMARK_BEGINNING ? 0 : origin == BOOKMARK_END ? view_.size() : pos_;
    bool backward = (flags & DIR_BACKWARD) != 0;
    std::vector<PropMap> rows;
    LoadFor(view_, *restriction, &rows);
    if (backward) {
      // The start row itself is not tested when going backward: from start 3 the loop tries rows
      // 2, 1 and 0. With start 0 the body does not run.
      for (size_t k = start; k-- > 0;)
        if (Matches(*restriction, rows[k])) {
          pos_ = k;
          return S_OK;
        }
    } else {
      // Going forward, the start row is tested first, so a caller looking for the next match has
      // to step past the present one.
      for (size_t k = start; k < view_.size(); ++k)
        if (Matches(*restriction, rows[k])) {
          pos_ = k;
          return S_OK;
        }
    }
    return MAPI_E_NOT_FOUND;
  }
  // Filters the full list and not the present view, so a second restriction replaces the first
  // instead of narrowing it. A null restriction brings all rows back, in the order of the last
  // sort.
  HRESULT Restrict(LPSRestriction restriction, ULONG) override {
    // The view may shrink below the old position. QueryRows subtracts the cursor from the view's
    // size in unsigned arithmetic, so a stale cursor would wrap to a huge row count.
    pos_ = 0;
    if (!restriction) {
      view_ = all_;
      return S_OK;
    }
    std::vector<PropMap> rows;
    LoadFor(all_, *restriction, &rows);
    view_.clear();
    for (size_t k = 0; k < all_.size(); ++k)
      if (Matches(*restriction, rows[k])) view_.push_back(all_[k]);
    return S_OK;
  }
  // Sorts all_ as well as view_, so that lifting or changing a restriction later keeps the order.
  // Each list is sorted through an index over its loaded rows, and the ids are then picked in
  // index order.
  HRESULT SortTable(LPSSortOrderSet order, ULONG) override {
    if (!order) return MAPI_E_INVALID_PARAMETER;
    std::vector<SSortOrder> keys(order->aSort, order->aSort + order->cSorts);
    std::vector<ULONG> tags;
    for (auto& key : keys) tags.push_back(key.ulPropTag);
    for (auto* list : {&all_, &view_}) {
      std::vector<PropMap> rows;
      Load(*list, &tags, &rows);
      std::vector<size_t> index(list->size());
      for (size_t k = 0; k < index.size(); ++k) index[k] = k;
      // Stable, so rows that tie on every key keep their earlier order. A later key is looked at
      // only when the ones before it tie.
      std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        for (auto& key : keys) {
          const Prop* x = FindTyped(rows[a], key.ulPropTag);
          const Prop* y = FindTyped(rows[b], key.ulPropTag);
          int c = !x && !y ? 0 : !x ? 1 : !y ? -1 : CompareValues(*x, *y);  // missing sort last
          // The sign flip covers the missing-value results too, so under a descending key the rows
          // without a value come first.
          if (key.ulOrder == TABLE_SORT_DESCEND) c = -c;
          if (c) return c < 0;
        }
        return false;
      });
      std::vector<int64_t> sorted;
      for (size_t k : index) sorted.push_back((*list)[k]);
      *list = std::move(sorted);
    }
    pos_ = 0;
    return S_OK;
  }
  // A negative count reads the rows before the cursor and leaves the cursor on the first of them,
  // but the rows still come in table order. With the cursor at 5, a count of -3 returns rows 2, 3
  // and 4 and moves the cursor to 2.
  HRESULT QueryRows(LONG rowCount, ULONG, LPSRowSet* rows) override {
    if (!rows) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    std::vector<int64_t> ids;
    size_t first = pos_;
    if (rowCount >= 0) {
      size_t n = std::min<size_t>(static_cast<size_t>(rowCount), view_.size() - pos_);
      ids.assign(view_.begin() + static_cast<long>(pos_), view_.begin() + static_cast<long>(pos_ + n));
      pos_ += n;
    } else {
      // The count is widened before it is negated, because the lowest LONG has no positive
      // counterpart in its own width.
      size_t n = std::min<size_t>(static_cast<size_t>(-static_cast<int64_t>(rowCount)), pos_);
      first = pos_ - n;
      ids.assign(view_.begin() + static_cast<long>(first), view_.begin() + static_cast<long>(pos_));
      pos_ = first;
    }
    std::vector<PropMap> loaded;
    Load(ids, &columns_, &loaded);
    void* base = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(static_cast<ULONG>(ids.size()))), &base) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* set = static_cast<SRowSet*>(base);
    set->cRows = 0;
    SPropTagArray* cols = nullptr;
    // SPropTagArray is a ULONG count followed by ULONG tags, so a vector with the count in front
    // can stand in for one without a MAPI allocation. It has to outlive the loop below, which
    // reads it through |cols|.
    std::vector<ULONG> colBuf(columns_.size() + 1);
    colBuf[0] = static_cast<ULONG>(columns_.size());
    std::copy(columns_.begin(), columns_.end(), colBuf.begin() + 1);
    cols = reinterpret_cast<SPropTagArray*>(colBuf.data());
    for (size_t k = 0; k < ids.size(); ++k) {
      ULONG count = 0;
      LPSPropValue values = nullptr;
      HRESULT hr = BuildValues(loaded[k], cols, &count, &values);
      if (FAILED(hr)) {
        FreeProws(set);
        return hr;
      }
      set->aRow[k].ulAdrEntryPad = 0;
      set->aRow[k].cValues = count;
      set->aRow[k].lpProps = values;
      // The count grows only once a row is complete, so FreeProws on the error path frees the rows
      // built so far and does not touch unset ones.
      set->cRows = static_cast<ULONG>(k + 1);
    }
    *rows = set;
    return S_OK;
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPITable; }

 private:
  // The rows of |ids| with at least the properties of |tags| (every property when null).
  void Load(const std::vector<int64_t>& ids, const std::vector<ULONG>* tags, std::vector<PropMap>* rows) {
    // Callers index |rows| by position in |ids|, so both kinds of loader have to return one row
    // per id, in the same order.
    if (!narrow_ || !tags) return load_(ids, rows);
    std::set<ULONG> propIds;
    for (ULONG tag : *tags) propIds.insert(PROP_ID(tag));
    narrow_(ids, propIds, rows);
  }
  void LoadFor(const std::vector<int64_t>& ids, const SRestriction& restriction, std::vector<PropMap>* rows) {
    std::vector<ULONG> tags;
    Load(ids, RestrictionTags(restriction, &tags) ? &tags : nullptr, rows);
  }

  // Must stay declared before view_: members are initialized in declaration order, and the
  // constructor copies view_ from this list.
  std::vector<int64_t> all_;
  std::vector<int64_t> view_;
  Loader load_;
  NarrowLoader narrow_;
  std::vector<ULONG> columns_;
  // Lies between 0 and view_.size(). At the upper end a forward read returns an empty row set.
  size_t pos_ = 0;
};

// A table over rows held in memory (stores, recipients).
IMAPITable* MemoryTable(std::vector<PropMap> rows, std::vector<ULONG> columns) {
  // The indexes of the rows serve as their ids. The loader holds the rows by shared pointer, so
  // the table can outlive the object that made it, and later edits to a message's recipients do
  // not reach it.
  auto shared = std::make_shared<std::vector<PropMap>>(std::move(rows));
  std::vector<int64_t> ids;
  for (size_t k = 0; k < shared->size(); ++k) ids.push_back(static_cast<int64_t>(k));
  return new CTable(
      std::move(ids),
      [shared](const std::vector<int64_t>& want, std::vector<PropMap>* out) {
        out->clear();
        for (int64_t i : want) out->push_back((*shared)[static_cast<size_t>(i)]);
      },
      std::move(columns));
}

// ---- property streams ----
class CPropStream : public CRefCounted<IStream> {
 public:
  using Commit_ = std::function<HRESULT(const std::string&)>;
  // Works on a copy of the whole value in memory. A stream made without a commit function is
  // read-only: Write and SetSize refuse.
  CPropStream(std::string data, Commit_ commit) : data_(std::move(data)), commit_(std::move(commit)) {}
  ~CPropStream() override {
    // A client that writes and then releases the stream without calling Commit does not lose its
    // data: the last release hands it over.
    if (dirty_ && commit_) commit_(data_);
  }
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    // The cursor can lie past the end after a seek or a shrinking SetSize. The read then gives 0
    // bytes and S_OK, which is also how the end of the data is reported.
    size_t n = pos_ < data_.size() ? std::min<size_t>(size, data_.size() - pos_) : 0;
    if (n) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (!commit_) return E_ACCESSDENIED;
    // Writing past the end fills the gap with zero bytes. With 4 bytes of data and the cursor at
    // 10, a write of 3 grows the data to 13 bytes, and bytes 4 to 9 are zero.
    if (pos_ + size > data_.size()) data_.resize(pos_ + size);
    std::memcpy(data_.data() + pos_, buffer, size);
    pos_ += size;
    dirty_ = true;
    if (written) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // An origin other than set or current counts from the end. The target may lie past the end of
    // the data but not before its start.
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos_)
                                               : static_cast<int64_t>(data_.size());
    int64_t target = base + move.QuadPart;
    if (target < 0) return E_INVALIDARG;
    pos_ = static_cast<size_t>(target);
    if (position) position->QuadPart = pos_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (!commit_) return E_ACCESSDENIED;
    data_.resize(size.QuadPart);
    dirty_ = true;
    return S_OK;
  }
  // The bytes go to the owner's pending properties, so the owner's SaveChanges is still needed to
  // store them. An unchanged stream skips the owner, and opening one for writing does not by
  // itself alter the property.
  HRESULT Commit(DWORD) override {
    if (!dirty_ || !commit_) return S_OK;
    dirty_ = false;
    return commit_(data_);
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IStream; }

 private:
  std::string data_;
  Commit_ commit_;
  size_t pos_ = 0;
  bool dirty_ = false;
};

// ---- property objects ----
template <class Iface>
class CMapiProp : public CRefCounted<Iface> {
 public:
  // An id of 0 marks an object that is not stored yet, such as a new message, or one that has no
  // row of its own, such as a message store. Current() then starts from an empty map.
  CMapiProp(StorePtr store, int64_t id, bool writable)
      : store_(std::move(store)), id_(id), writable_(writable) {}

  HRESULT GetLastError(HRESULT hr, ULONG, LPMAPIERROR* error) override {
    return MakeError(hr, lastContext_, lastText_, error);
  }
  HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    if (!count || !values) return MAPI_E_INVALID_PARAMETER;
    // A request for wide strings is turned down as a whole instead of being answered with narrow
    // ones.
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    return BuildValues(Current(), tags, count, values);
  }
  HRESULT GetPropList(ULONG, LPSPropTagArray* tags) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    // The list matches what GetProps returns for null tags, with unsaved edits and computed
    // properties included.
    PropMap all = Current();
    void* base = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(static_cast<ULONG>(all.size()))), &base) !=
        S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* t = static_cast<SPropTagArray*>(base);
    t->cValues = 0;
    for (auto& [id, p] : all) t->aulPropTag[t->cValues++] = p.tag;
    *tags = t;
    return S_OK;
  }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** out) override {
    if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (*iid != IID_IStream) return MAPI_E_INTERFACE_NOT_SUPPORTED_();
    ULONG type = PROP_TYPE(tag);
    if (type != PT_STRING8 && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
    bool modify = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
    if (modify && !writable_) return MAPI_E_NO_ACCESS;
    std::string data;
    // MAPI_CREATE starts from an empty value whether or not the property exists; without it the
    // property must already be there. The old value comes from Current(), so unsaved edits are
    // seen.
    if (!(flags & MAPI_CREATE)) {
      PropMap all = Current();
      const Prop* p = FindTyped(all, tag);
      if (!p) return MAPI_E_NOT_FOUND;
      data = p->s;
    }
    CPropStream::Commit_ commit;
    if (modify) {
      // This reference is for the CStreamOwner made below, which gives it back when it goes.
      // Without it, the commit function could write into an object that has been destroyed.
      this->AddRef();
      auto* self = this;
      commit = [self, tag](const std::string& bytes) {
        // Prop::Text serves PT_BINARY as well: the bytes sit in the same string member and the tag
        // tells the type.
        Prop p = Prop::Text(tag, bytes);
        self->pending_[PROP_ID(tag)] = p;
        self->removed_.erase(PROP_ID(tag));
        return S_OK;
      };
      auto* stream = new CPropStream(std::move(data), commit);
      // The stream holds its owner until it goes.
      *out = new CStreamOwner(stream, self);
      return S_OK;
    }
    *out = new CPropStream(std::move(data), nullptr);
    return S_OK;
  }
  // A refused property does not stop the others: it is reported by its index and the call still
  // returns S_OK, so a caller that needs them all has to look at |problems|. Accepted values wait
  // in pending_ until SaveChanges.
  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (!values && count) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    if (TakeCountedFault("fault.setprops")) return MAPI_E_CALL_FAILED;
    std::vector<SPropProblem> list;
    for (ULONG k = 0; k < count; ++k) {
      ULONG tag = values[k].ulPropTag;
      SCODE problem = Check(tag);
      if (problem) {
        list.push_back({k, tag, problem});
        continue;
      }
      pending_[PROP_ID(tag)] = FromPropValue(values[k]);
      // After this call, DeleteProps or a stream commit, the id sits in pending_ or in removed_
      // but not in both, so the last call decides what is saved.
      removed_.erase(PROP_ID(tag));
    }
    return MakeProblems(list, problems);
  }
  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (!tags) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    std::vector<SPropProblem> list;
    for (ULONG k = 0; k < tags->cValues; ++k) {
      ULONG tag = tags->aulPropTag[k];
      // Deleting a property that does not exist is not a problem; computed ones are reported
      // because they would come back on the next read.
      if (IsComputed(PROP_ID(tag))) {
        list.push_back({k, tag, MAPI_E_COMPUTED});
        continue;
      }
      pending_.erase(PROP_ID(tag));
      removed_.insert(PROP_ID(tag));
    }
    return MakeProblems(list, problems);
  }
  // Looks at the ids in |tags| and ignores their types. Everything is allocated under the list, so
  // the caller frees the list alone. An id without a name leaves a null entry and turns the result
  // into a warning, not a failure.
  HRESULT GetNamesFromIDs(LPSPropTagArray* tags, GUID*, ULONG, ULONG* count, LPMAPINAMEID** names) override {
    if (!tags || !*tags || !count || !names) return MAPI_E_INVALID_PARAMETER;
    ULONG n = (*tags)->cValues;
    void* base = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(LPMAPINAMEID) * (n ? n : 1)), &base) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* list = static_cast<LPMAPINAMEID*>(base);
    bool missing = false;
    for (ULONG k = 0; k < n; ++k) {
      NameKey key;
      list[k] = nullptr;
      if (!store_->NameFromId(PROP_ID((*tags)->aulPropTag[k]), &key)) {
        missing = true;
        continue;
      }
      void* p = nullptr;
      MAPIAllocateMore(sizeof(MAPINAMEID), base, &p);
      auto* name = static_cast<MAPINAMEID*>(p);
      MAPIAllocateMore(sizeof(GUID), base, &p);
      *static_cast<GUID*>(p) = GuidFromBytes(key.guid.data());
      name->lpguid = static_cast<GUID*>(p);
      name->ulKind = key.kind;
      if (key.kind == MNID_ID) {
        name->Kind.lID = key.lid;
      } else {
        // NameKey holds narrow strings while MAPINAMEID carries wide ones. The extra character is
        // the terminating zero.
        std::u16string w = WideFromAnsi(key.name);
        MAPIAllocateMore(static_cast<ULONG>((w.size() + 1) * sizeof(OLECHAR)), base, &p);
        std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(OLECHAR));
        name->Kind.lpwstrName = static_cast<OLECHAR*>(p);
      }
      list[k] = name;
    }
    *count = n;
    *names = list;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) override {
    if (!tags || !names || count == 0) return MAPI_E_INVALID_PARAMETER;
    std::string fault;
    if (GetSetting("fault.getidsfromnames", &fault)) {
      lastText_ = "GetIDsFromNames failed";
      return static_cast<HRESULT>(std::strtoul(fault.c_str(), nullptr, 0));
    }
    // All names are checked and converted before the store is asked, so a bad name fails the call
    // before MAPI_CREATE can register any of the others.
    std::vector<NameKey> keys(count);
    for (ULONG k = 0; k < count; ++k) {
      if (!names[k] || !names[k]->lpguid) return MAPI_E_INVALID_PARAMETER;
      keys[k].guid = GuidBytes(*names[k]->lpguid);
      keys[k].kind = names[k]->ulKind;
      if (names[k]->ulKind == MNID_ID)
        keys[k].lid = names[k]->Kind.lID;
      else if (names[k]->ulKind == MNID_STRING && names[k]->Kind.lpwstrName)
        keys[k].name = AnsiFromBstr(names[k]->Kind.lpwstrName);
      else
        return MAPI_E_INVALID_PARAMETER;
    }
    std::vector<ULONG> ids;
    HRESULT hr = store_->IdsFromNames(keys, (flags & MAPI_CREATE) != 0, &ids);
    if (FAILED(hr)) return hr;
    void* base = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count)), &base) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    auto* t = static_cast<SPropTagArray*>(base);
    // An id of 0x8005 gives the tag 0x80050000, and a client adds 0x001E to it for a PT_STRING8
    // property. An id of 0 becomes a PT_ERROR tag, which marks a name that was not resolved.
    t->cValues = count;
    // Resolved tags carry no type: callers OR their own type in.
    for (ULONG k = 0; k < count; ++k)
      t->aulPropTag[k] = ids[k] ? PROP_TAG(PT_UNSPECIFIED, ids[k]) : PROP_TAG(PT_ERROR, 0);
    *tags = t;
    // The store's own code is passed on, so that a warning from it is not turned into S_OK.
    return hr;
  }

 protected:
  static HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED_() { return E_NOINTERFACE; }

  // Keeps the owning object alive while a writable stream exists.
  class CStreamOwner : public CRefCounted<IStream> {
   public:
    // Takes over one reference to the stream and one to the owner. It adds none here, so
    // OpenProperty must have taken the owner's beforehand.
    CStreamOwner(IStream* inner, CMapiProp* owner) : inner_(inner), owner_(owner) {}
    ~CStreamOwner() override {
      // The stream has to go first: its destructor may still commit into the owner's pending
      // properties, and the second release may destroy the owner.
      inner_->Release();
      owner_->Release();
    }
    HRESULT Read(void* b, ULONG s, ULONG* r) override { return inner_->Read(b, s, r); }
    HRESULT Write(const void* b, ULONG s, ULONG* w) override { return inner_->Write(b, s, w); }
    HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return inner_->Seek(m, o, p); }
    HRESULT SetSize(ULARGE_INTEGER s) override { return inner_->SetSize(s); }
    HRESULT Commit(DWORD f) override { return inner_->Commit(f); }

   protected:
    bool Supports(REFIID iid) const override { return iid == IID_IStream; }

   private:
    IStream* inner_;
    CMapiProp* owner_;
  };

  // Computed properties (read-only) and defaults (used when nothing is stored) of this object.
  virtual void AddComputed(PropMap& props) = 0;
  // Has to name the ids that AddComputed overwrites. One that was missed could be set and saved,
  // yet reads would go on showing the computed value.
  virtual bool IsComputed(ULONG propId) const = 0;

  // Returns 0 when |tag| may be set, or else the code for its problem entry.
  SCODE Check(ULONG tag) {
    ULONG type = PROP_TYPE(tag), id = PROP_ID(tag);
    if (!IsStorableType(type)) return MAPI_E_INVALID_TYPE;
    if (id == 0 || id == 0xFFFF) return MAPI_E_INVALID_PARAMETER;
    if (IsComputed(id)) return MAPI_E_COMPUTED;
    // Ids from 0x8000 up belong to named properties and mean something only through the store's
    // name map. A client gets such an id from GetIDsFromNames before it sets the property.
    if (id >= 0x8000) {
      NameKey key;
      if (!store_->NameFromId(id, &key)) return MAPI_E_NOT_FOUND;  // an id no name maps to
    }
    return 0;
  }

  // The order of the layers decides which value wins: stored values less the removed ones, then
  // pending edits, then computed values. Computed ones come last also because some derive from the
  // others: a new message's display name follows a subject that is still pending.
  PropMap Current() {
    PropMap all = id_ ? store_->LoadProps(id_) : PropMap();
    for (ULONG id : removed_) all.erase(id);
    for (auto& [id, p] : pending_) all[id] = p;
    AddComputed(all);
    return all;
  }

  // Writes the pending and removed properties in one Save. The id goes in by address, so a new
  // object gets its id here and later saves update the same row. Edits are dropped only on
  // success, which lets a client try a failed save again.
  HRESULT CommitProps(int kind, int64_t parent, int64_t num) {
    if (!writable_) return MAPI_E_NO_ACCESS;
    // The row may have been deleted through another object since this one was opened. That is told
    // apart from a new object, whose id is 0.
    if (id_ && !store_->GetObject(id_, nullptr)) return MAPI_E_OBJECT_DELETED;
    HRESULT hr = store_->Save(kind, parent, num, &id_, pending_, removed_);
    if (SUCCEEDED(hr)) {
      pending_.clear();
      removed_.clear();
    } else if (hr == MAPI_E_DISK_ERROR) {
      // Kept for GetLastError, so a client can show which file could not grow. Other failures
      // leave the text as it was.
      lastText_ = "The disk of the store file " + MailFolder() + "/" + store_->Info().file +
                  " is full: free space on it.";
    }
    return hr;
  }

  StorePtr store_;
  int64_t id_;
  bool writable_;
  PropMap pending_;
  std::set<ULONG> removed_;
  ULONG lastContext_ = 0;
  std::string lastText_;
};

void AddStoreIdentity(const CStore& s, PropMap& m) {
  Put(m, Prop::Text(PR_STORE_ENTRYID, StoreEntryId(s)));
  Put(m, Prop::Text(PR_MDB_PROVIDER, GuidBytes(ProviderOfKind(s.Info().kind))));
}

// Computed columns of a message row: also used by contents tables (whose rows of stored properties
// alone skip them: a property added here is named in GetContentsTable's test too).
void AddMessageComputed(const CStore& s, int64_t id, int64_t parent, bool embedded, PropMap& m) {
  // An unsaved message has no id to build an entry id from, and an embedded one is reached through
  // its attachment, so neither gets these ids.
  if (!embedded && id) {
    std::string eid = ObjectEntryId(s, kMessage, id);
    Put(m, Prop::Text(PR_ENTRYID, eid));
    Put(m, Prop::Text(PR_RECORD_KEY, eid));
    Put(m, Prop::Text(PR_INSTANCE_KEY, eid));
    Put(m, Prop::Text(PR_PARENT_ENTRYID, ObjectEntryId(s, kFolder, parent)));
  }
  Put(m, Prop::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
  AddStoreIdentity(s, m);
  PutDefault(m, Prop::Long(PR_ACCESS, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE));
  PutDefault(m, Prop::Long(PR_MESSAGE_FLAGS, 1));
  // This default works only if the subject is in the map, so a partial load that wants the display
  // name has to bring the subject too.
  auto subject = m.find(PROP_ID(PR_SUBJECT));
  if (subject != m.end() && PROP_TYPE(subject->second.tag) == PT_STRING8)
    PutDefault(m, Prop::Text(PR_DISPLAY_NAME, subject->second.s));
}

bool MessageComputed(ULONG id) {
  // Rebuilding the tag with PT_UNSPECIFIED gives the id the same form as the case labels, which
  // drop the type of each constant the same way.
  switch (PROP_TAG(PT_UNSPECIFIED, id)) {
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_ENTRYID)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_RECORD_KEY)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_INSTANCE_KEY)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_PARENT_ENTRYID)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_OBJECT_TYPE)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_STORE_ENTRYID)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_MDB_PROVIDER)):
    // AddMessageComputed does not fill in the two times; they are named here so that SetProps and
    // DeleteProps refuse them. PR_ACCESS and PR_MESSAGE_FLAGS are missing from the list because
    // they are defaults, which a stored value may replace.
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_LAST_MODIFICATION_TIME)):
    case PROP_TAG(PT_UNSPECIFIED, PROP_ID(PR_CREATION_TIME)):
      return true;
    default:
      return false;
  }
}

class CMessage;

// References run upward only, from an embedded message to its attachment and from the attachment
// to its message. A client may thus release the outer objects first, and no cycle keeps them alive
// forever.
class CAttach : public CMapiProp<IAttach> {
 public:
  CAttach(StorePtr store, int64_t id, int64_t num, CMessage* message, bool writable);
  ~CAttach() override;
  HRESULT SaveChanges(ULONG) override { return EnsureSaved(true); }
  HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, IUnknown** out) override;
  HRESULT EnsureSaved(bool commitPending);
  int64_t Id() const { return id_; }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IAttachment; }
  void AddComputed(PropMap& m) override {
    Put(m, Prop::Long(PR_ATTACH_NUM, num_));
    Put(m, Prop::Long(PR_OBJECT_TYPE, MAPI_ATTACH));
  }
  // PR_ATTACH_DATA_OBJ is refused by SetProps and DeleteProps because it stands for the embedded
  // message, a row of its own that OpenProperty opens.
  bool IsComputed(ULONG id) const override {
    return id == PROP_ID(PR_ATTACH_NUM) || id == PROP_ID(PR_OBJECT_TYPE) || id == PROP_ID(PR_ATTACH_DATA_OBJ);
  }

 private:
  int64_t num_;
  CMessage* message_;  // holds a reference
};

// A message in a folder or, when |ownerAttach| is given, one embedded in an attachment; its parent
// id then names the attachment's row. A new message has id 0 and no row until SaveChanges.
class CMessage : public CMapiProp<IMessage> {
 public:
  CMessage(StorePtr store, int64_t id, int64_t parent, bool writable, CAttach* ownerAttach = nullptr)
      : CMapiProp(std::move(store), id, writable), parent_(parent), ownerAttach_(ownerAttach) {
    if (ownerAttach_) ownerAttach_->AddRef();
  }
  ~CMessage() override {
    if (ownerAttach_) ownerAttach_->Release();
  }
  int64_t Id() const { return id_; }

  HRESULT SaveChanges(ULONG flags) override {
    // The flags of the last save, for tests that check when a save is forced.
    SetSetting("client.savechanges_flags", std::to_string(flags));
    if (TakeCountedFault("fault.savechanges")) {
      lastText_ = "SaveChanges failed";
      return MAPI_E_CALL_FAILED;
    }
    bool created = id_ == 0;
    // An embedded message is stored under its attachment's row, so that row has to exist first,
    // and making it can in turn save the outer message. The parent id is read again afterwards
    // because it was 0 if the attachment was new. The attachment's own edits stay pending.
    if (ownerAttach_) {
      HRESULT hr = ownerAttach_->EnsureSaved(false);
      if (FAILED(hr)) return hr;
      parent_ = ownerAttach_->Id();
    }
    if (created) {
      // Defaults are given to new messages only, and only where the client set no value. They go
      // through pending_, so the same Save writes them with the other properties.
      if (!pending_.count(PROP_ID(PR_MESSAGE_CLASS)))
        pending_[PROP_ID(PR_MESSAGE_CLASS)] = Prop::Text(PR_MESSAGE_CLASS, "IPM.Note");
      if (!pending_.count(PROP_ID(PR_CREATOR_ENTRYID)))
        pending_[PROP_ID(PR_CREATOR_ENTRYID)] =
            Prop::Text(PR_CREATOR_ENTRYID, CreatorEntryId(store_->Info()));
    }
    HRESULT hr = CommitProps(kMessage, parent_, 0);
    // Recipients are stored under the message's id, which a new message has only after
    // CommitProps. The flag stays set on failure, so the next save tries the recipients again.
    if (SUCCEEDED(hr) && recipientsChanged_) {
      hr = store_->ReplaceRecipients(id_, recipients_);
      if (SUCCEEDED(hr)) recipientsChanged_ = false;
    }
    return hr;
  }
  HRESULT GetAttachmentTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    std::vector<int64_t> ids;
    for (auto& row : store_->Children(id_, kAttachment)) ids.push_back(row.id);
    // The table holds the store and not the message, so it works on after the message is released.
    // An attachment from CreateAttach is listed only by tables asked for after it has been saved.
    StorePtr s = store_;
    *table =
        new CTable(std::move(ids),
                   [s](const std::vector<int64_t>& want, std::vector<PropMap>* out) {
                     s->LoadProps(want, out);
                     for (size_t k = 0; k < want.size(); ++k) {
                       ObjRow row;
                       s->GetObject(want[k], &row);
                       Put((*out)[k], Prop::Long(PR_ATTACH_NUM, row.num));
                       Put((*out)[k], Prop::Long(PR_OBJECT_TYPE, MAPI_ATTACH));
                       Put((*out)[k], Prop::Text(PR_INSTANCE_KEY, ObjectEntryId(*s, kAttachment, want[k])));
                     }
                   },
                   {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_ATTACH_METHOD});
    return S_OK;
  }
  HRESULT OpenAttach(ULONG num, const IID*, ULONG flags, IAttach** attach) override {
    if (!attach) return MAPI_E_INVALID_PARAMETER;
    *attach = nullptr;
    for (auto& row : store_->Children(id_, kAttachment))
      if (row.num == num) {
        // On a read-only message, MAPI_BEST_ACCESS falls back to a read-only attachment, while
        // MAPI_MODIFY fails.
        bool modify = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0 && writable_;
        if ((flags & MAPI_MODIFY) && !writable_) return MAPI_E_NO_ACCESS;
        *attach = new CAttach(store_, row.id, row.num, this, modify);
        return S_OK;
      }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT CreateAttach(const IID*, ULONG, ULONG* num, IAttach** attach) override {
    if (!attach) return MAPI_E_INVALID_PARAMETER;
    if (!writable_) return MAPI_E_NO_ACCESS;
    // The store does not know of attachments that were created but not saved, so the message keeps
    // a count of its own. If the store's next number is 2, two calls in a row give 2 and then
    // max(3, 2) = 3.
    int64_t n = std::max<int64_t>(nextAttach_, id_ ? store_->NextAttachNum(id_) : 0);
    nextAttach_ = n + 1;
    if (num) *num = static_cast<ULONG>(n);
    *attach = new CAttach(store_, 0, n, this, true);
    return S_OK;
  }
  HRESULT DeleteAttach(ULONG num, ULONG, void*, ULONG) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    // The attachment goes from the store at once, without waiting for the message's SaveChanges.
    for (auto& row : store_->Children(id_, kAttachment))
      if (row.num == num) return store_->Delete(row.id);
    return MAPI_E_NOT_FOUND;
  }
  HRESULT GetRecipientTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    LoadRecipients();
    *table = MemoryTable(recipients_, {PR_ROWID, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE,
                                       PR_RECIPIENT_TYPE, PR_ENTRYID});
    return S_OK;
  }
  // With flags 0 the list replaces all recipients; MODRECIP_MODIFY and MODRECIP_REMOVE pick
  // existing rows by PR_ROWID; other flags append. The result stays in memory, where
  // GetRecipientTable sees it, until SaveChanges.
  HRESULT ModifyRecipients(ULONG flags, LPADRLIST list) override {
    if (!writable_) return MAPI_E_NO_ACCESS;
    if (!list) return MAPI_E_INVALID_PARAMETER;
    LoadRecipients();
    if (flags == 0) recipients_.clear();
    for (ULONG k = 0; k < list->cRows; ++k) {
      PropMap row;
      for (ULONG v = 0; v < list->aRow[k].cValues; ++v) {
        const SPropValue& value = list->aRow[k].lpProps[v];
        if (IsStorableType(PROP_TYPE(value.ulPropTag))) row[PROP_ID(value.ulPropTag)] = FromPropValue(value);
      }
      auto rowIdOf = [](const PropMap& m) -> int64_t {
        const Prop* p = FindTyped(m, PR_ROWID);
        // A row without PR_ROWID counts as -1, which also adds nothing to the search for the next
        // free id below, as -1 + 1 is 0.
        return p ? p->i : -1;
      };
      if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) {
        int64_t want = rowIdOf(row);
        auto it = std::find_if(recipients_.begin(), recipients_.end(),
                               [&](const PropMap& m) { return rowIdOf(m) == want; });
        if (it == recipients_.end()) return MAPI_E_NOT_FOUND;
        // Removal wins if both flags are set. A modified row is replaced whole, so properties the
        // client leaves out are gone.
        if (flags & MODRECIP_REMOVE)
          recipients_.erase(it);
        else
          *it = row;
      } else {
        // The new id is one above the highest in use: ids 0, 1 and 4 give 5. A PR_ROWID sent by
        // the client is overwritten.
        int64_t next = 0;
        for (auto& m : recipients_) next = std::max(next, rowIdOf(m) + 1);
        row[PROP_ID(PR_ROWID)] = Prop::Long(PR_ROWID, next);
        recipients_.push_back(row);
      }
    }
    recipientsChanged_ = true;
    return S_OK;
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IMessage; }
  void AddComputed(PropMap& m) override {
    AddMessageComputed(*store_, id_, parent_, ownerAttach_ != nullptr, m);
  }
  bool IsComputed(ULONG id) const override { return MessageComputed(id); }

 private:
  // Reads the stored recipients once, on first use. ModifyRecipients calls it even when it is
  // about to clear the list, because a later first load would add the stored rows to the edited
  // ones.
  void LoadRecipients() {
    if (recipientsLoaded_) return;
    recipientsLoaded_ = true;
    if (!id_) return;
    for (auto& row : store_->Children(id_, kRecipient)) {
      PropMap m = store_->LoadProps(row.id);
      Put(m, Prop::Long(PR_ROWID, row.num));
      recipients_.push_back(std::move(m));
    }
  }

  int64_t parent_;
  CAttach* ownerAttach_;
  int64_t nextAttach_ = 0;
  bool recipientsLoaded_ = false;
  bool recipientsChanged_ = false;
  std::vector<PropMap> recipients_;
};

CAttach::CAttach(StorePtr store, int64_t id, int64_t num, CMessage* message, bool writable)
    : CMapiProp(std::move(store), id, writable), num_(num), message_(message) {
  message_->AddRef();
}
CAttach::~CAttach() { message_->Release(); }

// Gives the attachment a row, and the message above it too. SaveChanges passes true to write the
// edits as well; an embedded message that is being saved passes false, as it needs nothing but the
// id.
HRESULT CAttach::EnsureSaved(bool commitPending) {
  if (id_ && !commitPending) return S_OK;
  // The message's id is the parent of this row. The save can climb further when that message is
  // itself embedded, since its SaveChanges calls EnsureSaved on its own attachment.
  if (!message_->Id()) {
    HRESULT hr = message_->SaveChanges(KEEP_OPEN_READWRITE);
    if (FAILED(hr)) return hr;
  }
  if (!commitPending) {
    // The edits are set aside so that CommitProps saves an empty set, and they are put back
    // whether or not it succeeds. Otherwise creating the row would store changes the client has
    // not asked to save.
    PropMap keep;
    keep.swap(pending_);
    std::set<ULONG> keepRemoved;
    keepRemoved.swap(removed_);
    HRESULT hr = CommitProps(kAttachment, message_->Id(), num_);
    pending_.swap(keep);
    removed_.swap(keepRemoved);
    return hr;
  }
  return CommitProps(kAttachment, message_->Id(), num_);
}

HRESULT CAttach::OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags, IUnknown** out) {
  if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ))
    return CMapiProp::OpenProperty(tag, iid, options, flags, out);
  if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  if (*iid != IID_IMessage) return E_NOINTERFACE;
  bool modify = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  if (modify && !writable_) return MAPI_E_NO_ACCESS;
  if (id_) {
    auto rows = store_->Children(id_, kMessage);
    // An embedded message that is already stored is opened even under MAPI_CREATE, so this does
    // not add a second one beside it.
    if (!rows.empty()) {
      *out = static_cast<IMessage*>(new CMessage(store_, rows.front().id, id_, modify, this));
      return S_OK;
    }
  }
  // The parent id passed below is 0 while the attachment is unsaved; the new message picks up the
  // real one in its SaveChanges.
  if (!(flags & MAPI_CREATE)) return MAPI_E_NOT_FOUND;
  *out = static_cast<IMessage*>(new CMessage(store_, 0, id_, true, this));
  return S_OK;
}

// Looks for a fault meant for one entry id, under |name|, a dot and the id in hex. Base 0 lets the
// value be written in hex or decimal: "0x8004010F" becomes MAPI_E_NOT_FOUND, a negative HRESULT
// that FAILED() catches.
HRESULT HexFault(const std::string& name, const std::string& bytes) {
  std::string value;
  if (!GetSetting(name + "." + HexText(bytes), &value)) return S_OK;
  return static_cast<HRESULT>(std::strtoul(value.c_str(), nullptr, 0));
}

class CMapiFolder;
HRESULT OpenInStore(const StorePtr& store, ULONG cb, const BYTE* eid, ULONG flags, ULONG* objType,
                    IUnknown** out);

std::vector<int64_t> ChildIds(CStore& s, int64_t parent, int kind) {
  std::vector<int64_t> ids;
  for (auto& row : s.Children(parent, kind)) ids.push_back(row.id);
  return ids;
}

void AddFolderComputed(CStore& s, int64_t id, PropMap& m) {
  ObjRow row;
  s.GetObject(id, &row);
  std::string eid = ObjectEntryId(s, kFolder, id);
  Put(m, Prop::Text(PR_ENTRYID, eid));
  Put(m, Prop::Text(PR_RECORD_KEY, eid));
  Put(m, Prop::Text(PR_INSTANCE_KEY, eid));
  // A folder without a parent is the root. It names itself as its parent, and its folder type
  // below is 0.
  Put(m, Prop::Text(PR_PARENT_ENTRYID, ObjectEntryId(s, kFolder, row.parent ? row.parent : id)));
  Put(m, Prop::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
  // The counts are taken from the store on each load, so an open table or folder object shows
  // changes made since.
  Put(m, Prop::Long(PR_SUBFOLDERS, s.CountChildren(id, kFolder) > 0));
  Put(m, Prop::Long(PR_CONTENT_COUNT, s.CountChildren(id, kMessage)));
  Put(m, Prop::Long(PR_FOLDER_TYPE, row.parent ? FOLDER_GENERIC : 0));
  AddStoreIdentity(s, m);
  PutDefault(m, Prop::Long(PR_RIGHTS, 0x1FB));
  PutDefault(m, Prop::Long(PR_ACCESS, 0x3F));
}

bool FolderComputed(ULONG id) {
  return MessageComputed(id) || id == PROP_ID(PR_SUBFOLDERS) || id == PROP_ID(PR_CONTENT_COUNT) ||
         id == PROP_ID(PR_FOLDER_TYPE);
}

class CMapiFolder : public CMapiProp<IMAPIFolder> {
 public:
  CMapiFolder(StorePtr store, int64_t id, bool writable) : CMapiProp(std::move(store), id, writable) {}
  int64_t Id() const { return id_; }
  CStore* Store() const { return store_.get(); }

  HRESULT SaveChanges(ULONG) override {
    // The object does not hold its parent's id, so the row supplies it for the save. Reading the
    // row also shows whether the folder still exists.
    ObjRow row;
    if (!store_->GetObject(id_, &row)) return MAPI_E_OBJECT_DELETED;
    return CommitProps(kFolder, row.parent, 0);
  }
  HRESULT GetContentsTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    StorePtr s = store_;
    int64_t folder = id_;
    // A client that hands its rows short-term entry ids (first byte 0x80); opened items still name
    // themselves by their long-term ids.
    const bool shortTerm = SettingInt(kShortTermRowsSetting, 0) != 0;
    // Shared by the full and the narrow loader. The rows have to hold their stored properties
    // already, because the defaults fill gaps only. It captures the store and the folder's id, so
    // the table does not need the folder object.
    auto computed = [s, folder, shortTerm](const std::vector<int64_t>& want, std::vector<PropMap>* out) {
      for (size_t k = 0; k < want.size(); ++k) {
        AddMessageComputed(*s, want[k], folder, false, (*out)[k]);
        if (!shortTerm) continue;
        auto eid = (*out)[k].find(PROP_ID(PR_ENTRYID));
        // Only PR_ENTRYID takes the short-term form. The record and instance keys of the row keep
        // the long-term one, so a row can still be matched by them.
        if (eid != (*out)[k].end() && !eid->second.s.empty()) eid->second.s[0] = char(0x80);
      }
    };
    *table = new CTable(
        ChildIds(*s, folder, kMessage),
        [s, computed](const std::vector<int64_t>& want, std::vector<PropMap>* out) {
          s->LoadProps(want, out);
          computed(want, out);
        },
        {PR_ENTRYID, PR_RECORD_KEY, PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME, PR_MESSAGE_CLASS},
        [s, computed](const std::vector<int64_t>& want, std::set<ULONG> propIds, std::vector<PropMap>* out) {
          // A message without a display name of its own shows its subject.
          if (propIds.count(PROP_ID(PR_DISPLAY_NAME))) propIds.insert(PROP_ID(PR_SUBJECT));
          s->LoadProps(want, out, &propIds);
          // A pass that tests a stored property alone (the message class) needs none of the
          // computed ones.
          const bool needed = std::any_of(propIds.begin(), propIds.end(), [](ULONG id) {
            // Leaving out an id that AddMessageComputed fills would make a column, sort key or
            // restriction on it find no value. The two times count as needed as well, since
            // MessageComputed names them.
            return MessageComputed(id) || id == PROP_ID(PR_ACCESS) || id == PROP_ID(PR_MESSAGE_FLAGS) ||
                   id == PROP_ID(PR_DISPLAY_NAME);
          });
          if (needed) computed(want, out);
        });
    return S_OK;
  }
  HRESULT GetHierarchyTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    // There is no narrow loader here, so each pass loads whole rows and counts the children of
    // every folder in it. Only direct subfolders are listed.
    StorePtr s = store_;
    *table = new CTable(ChildIds(*s, id_, kFolder),
                        [s](const std::vector<int64_t>& want, std::vector<PropMap>* out) {
                          s->LoadProps(want, out);
                          for (size_t k = 0; k < want.size(); ++k) AddFolderComputed(*s, want[k], (*out)[k]);
                        },
                        {PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS, PR_SUBFOLDERS});
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, const BYTE* eid, const IID*, ULONG flags, ULONG* objType,
                    IUnknown** out) override {
    // An empty id means the folder itself. The same object is handed out with one more reference,
    // so |flags| cannot change its write access.
    if (!cb || !eid) {
      if (!out) return MAPI_E_INVALID_PARAMETER;
      AddRef();
      *out = static_cast<IMAPIFolder*>(this);
      if (objType) *objType = MAPI_FOLDER;
      return S_OK;
    }
    return OpenInStore(store_, cb, eid, flags, objType, out);
  }
  HRESULT CreateMessage(const IID*, ULONG, IMessage** message) override {
    if (!message) return MAPI_E_INVALID_PARAMETER;
    // The message gets its row only on SaveChanges. Checking the folder now tells a client that it
    // is gone before the message is filled in.
    if (!store_->GetObject(id_, nullptr)) return MAPI_E_OBJECT_DELETED;
    *message = new CMessage(store_, 0, id_, true);
    return S_OK;
  }
  HRESULT CopyMessages(LPENTRYLIST list, const IID*, void* dest, ULONG, void*, ULONG flags) override {
    if (!list || !dest) return MAPI_E_INVALID_PARAMETER;
    if (TakeCountedFault("fault.copymessages")) return MAPI_E_CALL_FAILED;
    // A void pointer carries no type, so the caller must pass exactly an IMAPIFolder pointer. The
    // dynamic_cast then turns away folders of another implementation, which have no store_ to work
    // with.
    auto* target = dynamic_cast<CMapiFolder*>(static_cast<IMAPIFolder*>(dest));
    if (!target) return MAPI_E_INVALID_PARAMETER;
    bool partial = false;
    for (ULONG k = 0; k < list->cValues; ++k) {
      int64_t id = MessageHere(list->lpbin[k]);
      // One bad id does not stop the batch. The rest are still handled and the call returns a
      // partial-completion warning, which FAILED() does not catch.
      if (!id) {
        partial = true;
        continue;
      }
      // A move inside one store works on the existing row id. A copy, or a move to another store,
      // makes a new row and so a new entry id.
      if (target->store_ == store_ && (flags & MESSAGE_MOVE)) {
        if (FAILED(store_->Move(id, target->id_))) partial = true;
        continue;
      }
      PropMap props = store_->LoadProps(id);
      // The new row must not take over the times of its source, so both are left out of what is
      // saved.
      props.erase(PROP_ID(PR_LAST_MODIFICATION_TIME));
      props.erase(PROP_ID(PR_CREATION_TIME));
      int64_t made = 0;
      if (FAILED(target->store_->Save(kMessage, target->id_, 0, &made, props, {}))) {
        partial = true;
        continue;
      }
      if (flags & MESSAGE_MOVE) store_->Delete(id);
    }
    return partial ? MakeHr(0x00040680) : S_OK;  // MAPI_W_PARTIAL_COMPLETION
  }
  HRESULT DeleteMessages(LPENTRYLIST list, ULONG, void*, ULONG) override {
    if (!list) return MAPI_E_INVALID_PARAMETER;
    if (TakeCountedFault("fault.deletemessages")) return MAPI_E_CALL_FAILED;
    bool partial = false;
    for (ULONG k = 0; k < list->cValues; ++k) {
      int64_t id = MessageHere(list->lpbin[k]);
      // An id of 0 names no message of this folder and must not reach Delete; the short circuit
      // sees to that.
      if (!id || FAILED(store_->Delete(id))) partial = true;
    }
    return partial ? MakeHr(0x00040680) : S_OK;
  }
  HRESULT CreateFolder(ULONG, const char* name, const char*, const IID*, ULONG flags,
                       IMAPIFolder** folder) override {
    if (!name || !*name || !folder) return MAPI_E_INVALID_PARAMETER;
    *folder = nullptr;
    // Unlike a message, a folder is stored at once. A name already in use under this parent is
    // opened with OPEN_IF_EXISTS and is a collision without it.
    int64_t existing = store_->FindChildFolder(id_, name);
    if (existing) {
      if (!(flags & OPEN_IF_EXISTS)) return MakeHr(0x80040604);  // MAPI_E_COLLISION
      *folder = new CMapiFolder(store_, existing, true);
      return S_OK;
    }
    int64_t made = 0;
    HRESULT hr = store_->CreateFolder(id_, name, "", &made);
    if (FAILED(hr)) return hr;
    *folder = new CMapiFolder(store_, made, true);
    return S_OK;
  }
  HRESULT GetMessageStatus(ULONG cb, const BYTE* eid, ULONG, ULONG* status) override {
    if (!status) return MAPI_E_INVALID_PARAMETER;
    SBinary bin = {cb, const_cast<BYTE*>(eid)};
    int64_t id = MessageHere(bin);
    ObjRow row;
    if (!id || !store_->GetObject(id, &row)) return MAPI_E_NOT_FOUND;
    *status = row.status;
    return S_OK;
  }
  HRESULT SetMessageStatus(ULONG cb, const BYTE* eid, ULONG newStatus, ULONG mask,
                           ULONG* oldStatus) override {
    SBinary bin = {cb, const_cast<BYTE*>(eid)};
    int64_t id = MessageHere(bin);
    ObjRow row;
    if (!id || !store_->GetObject(id, &row)) return MAPI_E_NOT_FOUND;
    if (oldStatus) *oldStatus = row.status;
    // Only the bits in |mask| change. With status 0x5, mask 0x6 and newStatus 0x2 the result is
    // (0x5 & ~0x6) | (0x2 & 0x6) = 0x1 | 0x2 = 0x3. It goes to the store directly, with no
    // SaveChanges.
    return store_->SetStatus(id, (row.status & ~mask) | (newStatus & mask));
  }

 protected:
  bool Supports(REFIID iid) const override {
    return iid == IID_IMAPIProp || iid == IID_IMAPIContainer || iid == IID_IMAPIFolder;
  }
  void AddComputed(PropMap& m) override { AddFolderComputed(*store_, id_, m); }
  bool IsComputed(ULONG id) const override { return FolderComputed(id); }

 private:
  // The id of a message of this folder named by |bin|, or 0.
  int64_t MessageHere(const SBinary& bin) {
    EntryIdParts parts;
    if (!ParseEntryId(bin.lpb, bin.cb, &parts) || parts.storeUid != store_->Info().uid ||
        parts.kind != kMessage)
      return 0;
    ObjRow row;
    // Entry ids carry no folder, so an id stays valid after a move. The parent test keeps this
    // folder from acting on a message that now lies elsewhere in the store.
    if (!store_->GetObject(parts.id, &row) || row.parent != id_ || row.kind != kMessage) return 0;
    return parts.id;
  }
};

// Turns an entry id into an object for the session, the stores and the folders. The id must belong
// to |store|, and its kind must agree with the row it names. |objType| is set only when an object
// is handed out.
HRESULT OpenInStore(const StorePtr& store, ULONG cb, const BYTE* eid, ULONG flags, ULONG* objType,
                    IUnknown** out) {
  if (!out) return MAPI_E_INVALID_PARAMETER;
  *out = nullptr;
  EntryIdParts parts;
  if (!ParseEntryId(eid, cb, &parts)) return MAPI_E_INVALID_ENTRYID;
  if (parts.storeUid != store->Info().uid) return MAPI_E_INVALID_ENTRYID;
  // The setting is named by the id's bytes as passed in, so the short-term form of an id has a
  // setting of its own.
  HRESULT fault = HexFault("fault.openentry", std::string(reinterpret_cast<const char*>(eid), cb));
  if (FAILED(fault)) return fault;
  bool writable = (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
  ObjRow row;
  // A store's own id opens its root folder here. The session catches kind 0 before this point and
  // gives out the store object instead.
  if (parts.kind == 0) {
    if (objType) *objType = MAPI_FOLDER;
    *out = static_cast<IMAPIFolder*>(new CMapiFolder(store, store->MetaInt("root"), writable));
    return S_OK;
  }
  if (!store->GetObject(parts.id, &row) || row.kind != parts.kind) return MAPI_E_NOT_FOUND;
  if (row.kind == kFolder) {
    // Any failing code in this setting is answered with no access; the code itself is not passed
    // on.
    if (FAILED(HexFault("fault.access", std::string(reinterpret_cast<const char*>(eid), cb))))
      return MAPI_E_NO_ACCESS;
    if (objType) *objType = MAPI_FOLDER;
    *out = static_cast<IMAPIFolder*>(new CMapiFolder(store, row.id, writable));
    return S_OK;
  }
  if (row.kind == kMessage) {
    ObjRow parent;
    // A message whose parent is not a folder is embedded in an attachment. It has to be opened
    // through that attachment, so its id is reported as not found.
    if (!store->GetObject(row.parent, &parent) || parent.kind != kFolder) return MAPI_E_NOT_FOUND;
    if (objType) *objType = MAPI_MESSAGE;
    *out = static_cast<IMessage*>(new CMessage(store, row.id, row.parent, writable));
    return S_OK;
  }
  // Attachments and recipients have rows too, but they cannot be opened by entry id.
  return MAPI_E_INVALID_ENTRYID;
}

const char* ProviderDisplay(int kind) {
  switch (kind) {
    case kPrivateMailbox:
      return "Private Mailbox";
    case kPublicFolders:
      return "Public Folders";
    case kDelegate:
      return "Delegate Mailbox";
    default:
      return "Personal Folders";
  }
}

// A store's own properties: what its object answers and what its row in the stores table holds.
PropMap StoreRow(const StoreInfo& info) {
  PropMap m;
  std::string eid = MakeEntryId(info.uid, 0, 0);
  Put(m, Prop::Text(PR_ENTRYID, eid));
  Put(m, Prop::Text(PR_STORE_ENTRYID, eid));
  // The record and instance keys of a store are its bare uid, whereas folders and messages use
  // their whole entry id.
  Put(m, Prop::Text(PR_RECORD_KEY, info.uid));
  Put(m, Prop::Text(PR_INSTANCE_KEY, info.uid));
  Put(m, Prop::Text(PR_DISPLAY_NAME, info.displayName));
  Put(m, Prop::Text(PR_MDB_PROVIDER, GuidBytes(ProviderOfKind(info.kind))));
  Put(m, Prop::Text(PR_PROVIDER_DISPLAY, ProviderDisplay(info.kind)));
  Put(m, Prop::Long(PR_DEFAULT_STORE, info.isDefault));
  Put(m, Prop::Long(PR_RESOURCE_FLAGS, static_cast<int32_t>(info.resourceFlags)));
  Put(m, Prop::Long(PR_STORE_OFFLINE, info.offline));
  Put(m, Prop::Long(PR_OBJECT_TYPE, MAPI_STORE));
  // Only the two mailbox kinds name a user. An empty value is left out, so a client is told that
  // the property is not found instead of reading an empty one.
  if (info.kind == kPrivateMailbox || info.kind == kDelegate) {
    if (!info.userEntryId.empty()) Put(m, Prop::Text(PR_USER_ENTRYID, info.userEntryId));
    if (!info.userName.empty()) Put(m, Prop::Text(PR_USER_NAME, info.userName));
  }
  return m;
}

// Has no row: with id 0, Current() yields the computed properties alone. It is not writable, so
// SetProps and DeleteProps fail with MAPI_E_NO_ACCESS, and SaveChanges has nothing to do.
class CMsgStore : public CMapiProp<IMsgStore> {
 public:
  explicit CMsgStore(StorePtr store) : CMapiProp(std::move(store), 0, false) {}
  HRESULT SaveChanges(ULONG) override { return S_OK; }
  HRESULT OpenEntry(ULONG cb, const BYTE* eid, const IID*, ULONG flags, ULONG* objType,
                    IUnknown** out) override {
    if (!cb || !eid) {
      // An empty id asks for the root folder. Its full entry id is built so that the request
      // passes the same checks and fault settings as any other.
      std::string root = ObjectEntryId(*store_, kFolder, store_->MetaInt("root"));
      return OpenInStore(store_, kEntryIdSize, reinterpret_cast<const BYTE*>(root.data()), flags, objType,
                         out);
    }
    return OpenInStore(store_, cb, eid, flags, objType, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG,
                          ULONG* result) override;

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IMsgStore; }
  void AddComputed(PropMap& m) override {
    for (auto& [id, p] : StoreRow(store_->Info())) Put(m, p);
    int64_t subtree = store_->MetaInt("ipm_subtree"), waste = store_->MetaInt("wastebasket");
    // A 0 means that the store names no such folder, and the property is then left out.
    if (subtree) Put(m, Prop::Text(PR_IPM_SUBTREE_ENTRYID, ObjectEntryId(*store_, kFolder, subtree)));
    if (waste) Put(m, Prop::Text(PR_IPM_WASTEBASKET_ENTRYID, ObjectEntryId(*store_, kFolder, waste)));
  }
  bool IsComputed(ULONG) const override { return true; }
};

// Entry ids name the same object when they differ at most in the short-term flag.
HRESULT CompareIds(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG* result) {
  if (!result || !id1 || !id2) return MAPI_E_INVALID_PARAMETER;
  EntryIdParts a, b;
  // When either id cannot be parsed, the bytes are compared instead. The length test has to come
  // before memcmp, which would otherwise read past the shorter id.
  if (ParseEntryId(id1, cb1, &a) && ParseEntryId(id2, cb2, &b)) {
    *result = a.storeUid == b.storeUid && a.kind == b.kind && a.id == b.id;
    return S_OK;
  }
  *result = cb1 == cb2 && std::memcmp(id1, id2, cb1) == 0;
  return S_OK;
}

HRESULT CMsgStore::CompareEntryIDs(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG,
                                   ULONG* result) {
  return CompareIds(cb1, id1, cb2, id2, result);
}

// Answers with the profile's name alone. Its id of 0 keeps Current() from reading the store, which
// is null when the profile has no stores.
class CProfileSection : public CMapiProp<IMAPIProp> {
 public:
  CProfileSection(StorePtr store, std::string profile)
      : CMapiProp(std::move(store), 0, false), profile_(std::move(profile)) {}
  HRESULT SaveChanges(ULONG) override { return S_OK; }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPIProp; }
  void AddComputed(PropMap& m) override {
    Put(m, Prop::Text(PR_PROFILE_NAME, profile_));
    Put(m, Prop::Text(PR_DISPLAY_NAME, profile_));
  }
  bool IsComputed(ULONG) const override { return true; }

 private:
  std::string profile_;
};

std::mutex g_initMutex;
// Successful MAPIInitialize calls not yet matched by MAPIUninitialize. It is read and changed
// under g_initMutex, and MAPILogonEx refuses while it is 0.
int g_initCount = 0;

// Bound to one profile: the stores table lists that profile's stores, and OpenMsgStore refuses the
// others. After Logoff both of these calls fail, though the object itself lives until its last
// release.
class CSession : public CRefCounted<IMAPISession> {
 public:
  explicit CSession(std::string profile) : profile_(std::move(profile)) {}

  HRESULT GetLastError(HRESULT hr, ULONG, LPMAPIERROR* error) override {
    return MakeError(hr, lastContext_, lastText_, error);
  }
  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    if (!table) return MAPI_E_INVALID_PARAMETER;
    if (loggedOff_) return MAPI_E_CALL_FAILED;
    std::string fault;
    if (GetSetting("fault.getmsgstorestable", &fault)) {
      *table = nullptr;
      return static_cast<HRESULT>(std::strtoul(fault.c_str(), nullptr, 0));
    }
    std::vector<PropMap> rows;
    for (auto& info : ListStores(profile_)) rows.push_back(StoreRow(info));
    *table = MemoryTable(std::move(rows), {PR_ENTRYID, PR_DISPLAY_NAME, PR_MDB_PROVIDER, PR_DEFAULT_STORE});
    return S_OK;
  }
  HRESULT OpenMsgStore(ULONG, ULONG cb, const BYTE* eid, const IID*, ULONG, IMsgStore** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (loggedOff_) return MAPI_E_CALL_FAILED;
    EntryIdParts parts;
    StoreInfo info;
    if (!ParseEntryId(eid, cb, &parts) || parts.kind != 0) return MAPI_E_INVALID_ENTRYID;
    // strcasecmp returns 0 for equal names, so case does not matter. A store that exists but
    // belongs to another profile is reported as not found.
    if (!FindStore(parts.storeUid, &info) || strcasecmp(info.profile.c_str(), profile_.c_str()) != 0)
      return MAPI_E_NOT_FOUND;
    std::string fault;
    // A fault for every store, or for the one store whose entry id names the setting.
    if (GetSetting("fault.openmsgstore", &fault) ||
        GetSetting("fault.openmsgstore." + HexText(std::string(reinterpret_cast<const char*>(eid), cb)),
                   &fault)) {
      // The context and text are kept because a client fetches them with a separate GetLastError
      // call on this session.
      lastContext_ = static_cast<ULONG>(SettingInt("fault.openmsgstore.context", 0));
      lastText_ = "The message store could not be opened";
      return static_cast<HRESULT>(std::strtoul(fault.c_str(), nullptr, 0));
    }
    HRESULT hr = S_OK;
    StorePtr store = qm::mail::OpenStore(info, &hr);
    if (!store) return hr;
    *out = new CMsgStore(store);
    return S_OK;
  }
  HRESULT OpenEntry(ULONG cb, const BYTE* eid, const IID* iid, ULONG flags, ULONG* objType,
                    IUnknown** out) override {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    EntryIdParts parts;
    StoreInfo info;
    if (!ParseEntryId(eid, cb, &parts)) return MAPI_E_INVALID_ENTRYID;
    if (!FindStore(parts.storeUid, &info)) return MAPI_E_NOT_FOUND;
    // Going through OpenMsgStore applies its profile, logoff and fault checks here too. It sets
    // |store| to null on failure, so |out| is null as well.
    if (parts.kind == 0) {
      IMsgStore* store = nullptr;
      HRESULT hr = OpenMsgStore(0, cb, eid, iid, flags, &store);
      if (objType && SUCCEEDED(hr)) *objType = MAPI_STORE;
      *out = store;
      return hr;
    }
    HRESULT hr = S_OK;
    StorePtr store = qm::mail::OpenStore(info, &hr);
    if (!store) return hr;
    return OpenInStore(store, cb, eid, flags, objType, out);
  }
  HRESULT CompareEntryIDs(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG,
                          ULONG* result) override {
    return CompareIds(cb1, id1, cb2, id2, result);
  }
  HRESULT OpenProfileSection(const MAPIUID*, const IID*, ULONG, IMAPIProp** section) override {
    if (!section) return MAPI_E_INVALID_PARAMETER;
    StorePtr store;
    auto stores = ListStores(profile_);
    // The section's named-property calls work against the first store listed for the profile.
    if (!stores.empty()) {
      HRESULT hr = S_OK;
      store = qm::mail::OpenStore(stores.front(), &hr);
    }
    *section = new CProfileSection(store, profile_);
    return S_OK;
  }
  HRESULT Logoff(ULONG, ULONG, ULONG) override {
    loggedOff_ = true;
    return S_OK;
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IMAPISession; }

 private:
  std::string profile_;
  bool loggedOff_ = false;
  ULONG lastContext_ = 0;
  std::string lastText_;
};

}  // namespace
}  // namespace qm::mail

HRESULT MAPIInitialize(void*) {
  std::lock_guard<std::mutex> lock(qm::mail::g_initMutex);
  // A call failed by this setting is not counted, so no MAPIUninitialize has to match it.
  if (qm::mail::TakeCountedFault("fault.mapiinitialize")) return MAPI_E_CALL_FAILED;
  ++qm::mail::g_initCount;
  return S_OK;
}

void MAPIUninitialize() {
  std::lock_guard<std::mutex> lock(qm::mail::g_initMutex);
  // Stopping at 0 keeps an unmatched call from cancelling out a later MAPIInitialize.
  if (qm::mail::g_initCount > 0) --qm::mail::g_initCount;
}

HRESULT MAPILogonEx(ULONG, const char* profileName, const char*, ULONG, IMAPISession** session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  {
    // The lock covers the count alone and is let go before settings and profiles are read.
    std::lock_guard<std::mutex> lock(qm::mail::g_initMutex);
    if (qm::mail::g_initCount == 0) return MAPI_E_NOT_INITIALIZED;
  }
  if (qm::mail::TakeCountedFault("fault.mapilogon")) return MAPI_E_LOGON_FAILED;
  // A null or empty name asks for the default profile. If that is empty too, the logon fails.
  std::string profile = profileName && *profileName ? profileName : qm::mail::DefaultProfile();
  if (profile.empty()) return MAPI_E_LOGON_FAILED;
  bool known = false;
  for (auto& p : qm::mail::ListProfiles())
    if (strcasecmp(p.c_str(), profile.c_str()) == 0) {
      known = true;
      // The listed spelling replaces the client's: logging on as "MAIL" when the profile is "Mail"
      // gives a session named "Mail", which is then used to list its stores.
      profile = p;
    }
  if (!known) return MAPI_E_LOGON_FAILED;
  *session = new qm::mail::CSession(profile);
  return S_OK;
}
