// The record-id and content indexes the passes look records up by: a table's records by id, and
// the records without an id by content key, each rebuilt when its table changed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "foundation/archive.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/win32.h"

namespace qm {
namespace {

// The id index of one table (three tables at most are in use during a pass).
struct IdIndex {
  const CBaseTable* table = nullptr;
  uint64_t generation = ~uint64_t(0);
  LONG count = 0;
  std::unordered_map<DWORD, CBaseRecord*> ids;

  // An entry left by a record whose id changed since gives way.
  void Put(CBaseRecord* r) {
    const DWORD id = RecordIdOf(*r);
    auto [at, added] = ids.emplace(id, r);
    if (!added && RecordIdOf(*at->second) != id) at->second = r;
  }
};
IdIndex g_cache[3];
int g_scopes = 0;
void ForgetIdIndexes() {
  for (IdIndex& c : g_cache) c = IdIndex{};
}
}  // namespace

CBaseRecord* FindRecordById(const CBaseTable* table, DWORD id) {
  if (!table || !id) return nullptr;
  if (!g_scopes) {
    for (LONG i = 0; i < table->GetRecordCount(); ++i)
      if (RecordIdOf(*table->GetRecord(i)) == id) return table->GetRecord(i);
    return nullptr;
  }
  IdIndex* slot = nullptr;
  for (IdIndex& c : g_cache)
    if (c.table == table) slot = &c;
  if (!slot) {
    static size_t next = 0;
    slot = &g_cache[next++ % 3];
    *slot = IdIndex{};
    slot->table = table;
  }
  if (slot->generation != table->Generation()) {
    // Every change of a table moves its generation by one, and an append adds one record: a table
    // that grew by as many records as its generation moved only had records appended, which are
    // indexed on their own (a pass that adds record after record stays linear).
    const LONG count = table->GetRecordCount();
    const bool appendsOnly = slot->generation != ~uint64_t(0) && count > slot->count &&
                             uint64_t(count - slot->count) == table->Generation() - slot->generation;
    if (!appendsOnly) slot->ids.clear();
    for (LONG i = appendsOnly ? slot->count : 0; i < count; ++i) slot->Put(table->GetRecord(i));
    slot->generation = table->Generation();
    slot->count = count;
  }
  auto it = slot->ids.find(id);
  return it != slot->ids.end() && RecordIdOf(*it->second) == id ? it->second : nullptr;
}

void IndexRecordId(const CBaseTable* table, CBaseRecord* record) {
  for (IdIndex& c : g_cache)
    if (table && record && c.table == table && c.generation == table->Generation()) c.Put(record);
}

namespace {

// The records without id of one table by content key (the desktop table of a pass).
struct ContentIndex {
  const CBaseTable* table = nullptr;
  std::string (*keyOf)(const CBaseRecord&) = nullptr;
  uint64_t generation = ~uint64_t(0);
  LONG count = 0;
  // The records of a key in table order; those before `first` took an id since.
  struct Bucket {
    std::vector<CBaseRecord*> records;
    size_t first = 0;
  };
  std::unordered_map<std::string, Bucket> keys;
};
ContentIndex g_content;
ExactContentScope* g_exact = nullptr;

}  // namespace

CBaseRecord* FindNewRecordByContent(const CBaseTable* table, const std::string& key,
                                    std::string (*keyOf)(const CBaseRecord&),
                                    const std::function<bool(CBaseRecord&)>& accept) {
  if (!table) return nullptr;
  ExactContentScope* exact = g_exact;
  bool passedOver = false;
  auto fits = [&](CBaseRecord* r) {
    if (RecordIdOf(*r) || keyOf(*r) != key || !accept(*r)) return false;
    if (!exact || exact->same_(*r)) return true;
    passedOver = true;
    return false;
  };
  auto none = [&]() -> CBaseRecord* {
    if (passedOver) exact->passedOver_ = true;
    return nullptr;
  };
  if (!g_scopes) {
    for (LONG i = 0; i < table->GetRecordCount(); ++i)
      if (fits(table->GetRecord(i))) return table->GetRecord(i);
    return none();
  }
  ContentIndex& c = g_content;
  if (c.table != table || c.keyOf != keyOf) {
    c = ContentIndex{};
    c.table = table;
    c.keyOf = keyOf;
  }
  if (c.generation != table->Generation()) {
    // As the id index: records appended since are added, any other change rebuilds.
    const LONG count = table->GetRecordCount();
    const bool appendsOnly = c.generation != ~uint64_t(0) && count > c.count &&
                             uint64_t(count - c.count) == table->Generation() - c.generation;
    if (!appendsOnly) c.keys.clear();
    for (LONG i = appendsOnly ? c.count : 0; i < count; ++i) {
      CBaseRecord* r = table->GetRecord(i);
      if (!RecordIdOf(*r)) c.keys[keyOf(*r)].records.push_back(r);
    }
    c.generation = table->Generation();
    c.count = count;
  }
  auto at = c.keys.find(key);
  if (at == c.keys.end()) return nullptr;
  ContentIndex::Bucket& bucket = at->second;
  // Records that took an id since leave the front (in constant time, as a key may hold most of the
  // table); a record the key no longer fits is passed.
  while (bucket.first < bucket.records.size() && RecordIdOf(*bucket.records[bucket.first])) ++bucket.first;
  for (size_t i = bucket.first; i < bucket.records.size(); ++i)
    if (fits(bucket.records[i])) return bucket.records[i];
  return none();
}

ExactContentScope::ExactContentScope(std::function<bool(CBaseRecord&)> same)
    : same_(std::move(same)), outer_(g_exact) {
  g_exact = this;
}
ExactContentScope::~ExactContentScope() { g_exact = outer_; }

void InvalidateRecordIdIndexes() {
  for (IdIndex& c : g_cache) c.generation = ~uint64_t(0);
}

RecordIdIndexScope::RecordIdIndexScope() {
  if (g_scopes++ == 0) ForgetIdIndexes(), g_content = ContentIndex{};
}
RecordIdIndexScope::~RecordIdIndexScope() {
  if (--g_scopes == 0) ForgetIdIndexes(), g_content = ContentIndex{};
}

}  // namespace qm
