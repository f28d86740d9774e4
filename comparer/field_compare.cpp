// The comparer's passes. The previous file is indexed once by record identity (field 2), so every
// match, exception sweep and key lookup costs a hash probe, never a pass over the other file.
#include "comparer/field_compare.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/conduit_message.h"
#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/record_match.h"
#include "foundation/record_model.h"
#include "platform/win32/win32.h"

namespace qm::comparer {
namespace {

constexpr uint32_t kVisited = 99;

bool g_failEmptiedField = false;

bool IsVisited(const CPsRecord& r) { return r.m_reserved2 == kVisited; }
void MarkVisited(CPsRecord& r) { r.m_reserved2 = kVisited; }

// The hash key of a field-2 value: equal keys hold equal values (same type, length and bytes).
std::string IdentityKey(const CPsField& f) {
  std::string key(reinterpret_cast<const char*>(&f.Desc().type), sizeof f.Desc().type);
  if (f.Length() && f.Data()) key.append(reinterpret_cast<const char*>(f.Data()), f.Length());
  return key;
}

// Two exception links name the same occurrence when their three date words agree; the kind word
// is not compared.
bool SameOccurrence(const CPsField* a, const CPsField* b) {
  return a && b && a->Type() == b->Type() && a->Length() >= 6 && b->Length() >= 6 && a->Data() && b->Data() &&
         std::memcmp(a->Data(), b->Data(), 6) == 0;
}

class Comparer {
 public:
  explicit Comparer(const CompareParamDef& block) : block_(block) {}

  Status Run() {
    messenger_.Bind(int32_t(block_.dataType), "Tollick");
    Status s = fresh_.Load(Path(block_.freshPath), block_.dataType == 1 ? kLoadGroupExceptions : 0);
    if (s) return s;
    s = previous_.Load(Path(block_.previousPath), 0);
    if (s == kFileNotFound) s = kOk;
    if (s) return s;
    s = keys_.ReadKeysFile(Path(block_.keysPath));
    if (s == kFileNotFound) s = kOk;
    if (s) return s;
    const PsFileHeader& h = fresh_.Header();
    PsFileInitHeader(&result_.Header(), kDataFileMagic, h.value1, h.value2, h.type);
    s = RunComparePasses();
    if (s) return s;
    return result_.Save(Path(block_.resultPath), 0);
  }

 private:
  static std::string Path(const char* p) { return p ? p : ""; }

  Status RunComparePasses() {
    map_.reset(new (std::nothrow) CPsMapFile);
    if (!map_) return kNoFieldMap;
    if (Status s = map_->ReadMapFile(Path(block_.mapPath))) return s;
    IndexPrevious();
    Status s = block_.fastUnload == 1 ? FastComparePass() : FullComparePass();
    if (!s) s = block_.fastUnload == 1 ? FastCarryOverPass() : FullDeletePass();
    messenger_.PostProgressText("");
    map_.reset();
    return s;
  }

  void IndexPrevious() {
    byIdentity_.reserve(previous_.Records().size());
    for (const auto& r : previous_.Records())
      if (const CPsField* id = r->FindField(kFidIdentity)) byIdentity_[IdentityKey(*id)].push_back(r.get());
  }

  const std::vector<CPsRecord*>* Candidates(const CPsField& id) const {
    auto found = byIdentity_.find(IdentityKey(id));
    return found == byIdentity_.end() ? nullptr : &found->second;
  }

  // The previous version of R: by field 2 and, for an exception, by its occurrence as well.
  CPsRecord* Match(const CPsRecord& r) const {
    const CPsField* id = r.FindField(kFidIdentity);
    const std::vector<CPsRecord*>* candidates = id ? Candidates(*id) : nullptr;
    if (!candidates) return nullptr;
    const CPsField* link = r.FindField(kFidExceptionLink);
    for (CPsRecord* p : *candidates) {
      if (!link || SameOccurrence(link, p->FindField(kFidExceptionLink))) return p;
    }
    return nullptr;
  }

  void Describe(const CPsRecord& r) {
    if (!messenger_.MessagesOn()) return;
    std::string text;
    r.Describe(int32_t(block_.dataType), &text, true);
    messenger_.PostProgressText(text.c_str());
  }

  Status Copy(const CPsRecord& r, int16_t status, CPsRecord** copy) {
    if (Status s = result_.AddRecordCopy(r, copy)) return s;
    (*copy)->m_header.status = status;
    return kOk;
  }

  bool IsMappedField(int16_t id) const {
    auto listed = [this](int16_t f) {
      return map_->FindSourceField(f) >= 0 || map_->FindTargetField(f) >= 0;
    };
    if (listed(id)) return true;
    if (id >= 1229 && id <= 1235) return listed(1228);
    if (id >= 1102 && id <= 1106) return listed(1101);
    return false;
  }

  // Marks R's fields against P's; R gains P's non-empty fields it lacks, emptied. The count of
  // differences goes to *count; any failure ends the comparison.
  Status CompareRecordFields(CPsRecord& r, CPsRecord& p, int32_t* count) {
    *count = 0;
    for (const auto& g : p.Fields()) g->m_workMark = 0;
    for (const auto& fp : r.Fields()) {
      CPsField& f = *fp;
      CPsField* g = p.FindField(f.Id());
      if (!g) {
        f.SetChangeState(kRecAdded);
        ++*count;
        continue;
      }
      g->m_workMark = kVisited;
      const bool equal =
          f.Type() == g->Type() && f.Length() == g->Length() &&
          (f.Length() == 0 || (f.Data() && g->Data() && std::memcmp(f.Data(), g->Data(), f.Length()) == 0));
      if (!equal) {
        f.SetChangeState(kRecModified);
        ++*count;
      }
      if ((p.m_access & kAccessLocked) && f.ChangeState() == 0) {
        f.SetChangeState(g->ChangeState());
        ++*count;
      }
    }
    std::vector<const CPsField*> missing;
    for (const auto& g : p.Fields()) {
      if (g->m_workMark == kVisited) continue;
      g->m_workMark = kVisited;
      if (g->Id() == kFidKey || g->Id() == kFidRepeatRule || g->Id() == kFidExceptionLink) continue;
      if (IsPsFieldEmpty(*g)) continue;
      missing.push_back(g.get());
    }
    for (const CPsField* g : missing) {
      static const uint8_t kZeros[8] = {};
      static const uint8_t kNoTime[6] = {0xFF, 0xFF, 0, 0, 0, 0};
      PsFieldDesc d = g->Desc();
      const uint8_t* data = kZeros;
      switch (d.type) {
        case kFieldText:
          d.length = 1;
          break;
        case kFieldDate:
          d.length = 6;
          break;
        case kFieldTime:
          d.length = 6;
          data = kNoTime;
          break;
        case kFieldShort:
          d.length = 2;
          break;
        case kFieldLong:
        case kFieldLong2:
          d.length = 4;
          break;
        case kFieldDouble:
          d.length = 8;
          break;
        case kFieldByte:
          d.length = 1;
          break;
        default:
          d.length = 0;
          data = nullptr;
          break;
      }
      d.changeState = IsMappedField(d.id) ? kRecDeleted : 0;
      d.flags = 0;
      if (g_failEmptiedField) {
        g_failEmptiedField = false;
        return kOutOfMemory;
      }
      if (Status s = r.AddField(d, data)) return s;
      ++*count;
    }
    return kOk;
  }

  static bool StampOf(const CPsRecord& r, uint64_t* stamp) {
    const CPsField* f = r.FindField(kFidStamp);
    if (!f || f->Type() != kFieldTimeStamp || f->Length() != 8 || !f->Data()) return false;
    std::memcpy(stamp, f->Data(), 8);
    return true;
  }

  bool IsModifiedSince(const CPsRecord& r, const CPsRecord& p) const {
    uint64_t stamp = 0, previous = 0;
    if (!StampOf(r, &stamp)) return false;
    if (StampOf(p, &previous)) return stamp != previous;
    // The file header's save time is UTC; so is the stamp once converted.
    const int64_t ticks = int64_t(stamp & 0x7FFFFFFFFFFFFFFFull);
    if (stamp > 0x7FFFFFFFFFFFFFFFull || ticks < kFileTimeEpochOffset) return false;
    const SYSTEMTIME t = SystemTimeFromMillis((ticks - kFileTimeEpochOffset) / 10000);
    const uint16_t* h = previous_.Header().stamp;
    const uint16_t mine[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    for (int i = 0; i < 6; ++i)
      if (h[i] != mine[i]) return h[i] < mine[i];
    return false;
  }

  Status AttachHandheldId(CPsRecord& r) {
    const CPsField* id = r.FindField(kFidIdentity);
    if (!id || (r.FindField(kFidKey) && r.m_key != 0)) return kOk;
    const CPsKeyRecord* key = nullptr;
    const CPsField* link = r.FindField(kFidExceptionLink);
    if ((r.m_flags & kRecException) && link) key = keys_.FindByVariableKey(id->Desc(), &link->Desc());
    if (!key) key = keys_.FindByVariableKey(id->Desc());
    if (!key || key->GetKeyValue() == 0) return kOk;
    PsFieldDesc d;
    key->GetFixedKey(&d);
    d.id = kFidKey;
    d.length = 4;
    uint8_t bytes[4];
    std::memcpy(bytes, d.data, 4);
    if (r.FindField(kFidKey)) r.RemoveField(kFidKey);
    return r.AddField(d, bytes);
  }

  Status DeleteExceptionRecords(const CPsField& id) {
    const std::vector<CPsRecord*>* candidates = Candidates(id);
    if (!candidates) return kOk;
    for (CPsRecord* p : *candidates) {
      if (IsVisited(*p) || !(p->m_flags & kRecException)) continue;
      MarkVisited(*p);
      Describe(*p);
      CPsRecord* copy = nullptr;
      if (Status s = Copy(*p, kRecDeleted, &copy)) return s;
    }
    return kOk;
  }

  // A series comes in a fast unload with every exception it holds now. The previous file's
  // exceptions of a series that came again and that none of its fresh exceptions matched are gone
  // from the store (a series set up with a new pattern loses them all): they are deleted, not
  // carried over, where they would stand apart from their series and be taken for exceptions the
  // desktop deleted, which would delete those occurrences again.
  Status DeleteDroppedExceptions(const std::vector<const CPsField*>& renewed) {
    for (const CPsField* id : renewed)
      if (Status s = DeleteExceptionRecords(*id)) return s;
    return kOk;
  }

  Status FastComparePass() {
    std::vector<const CPsField*> renewed;
    for (const auto& rp : fresh_.Records()) {
      CPsRecord& r = *rp;
      MarkVisited(r);
      int16_t s = r.m_header.status;
      Describe(r);
      const CPsField* id = r.FindField(kFidIdentity);
      if (!id) continue;
      if (s == 0 && id->ChangeState() >= kRecAdded && id->ChangeState() <= kRecDeleted)
        r.m_header.status = s = int16_t(id->ChangeState());
      CPsRecord* p = Match(r);
      if (p) {
        MarkVisited(*p);
      } else {
        if (s == kRecDeleted) continue;
        r.m_header.status = s = kRecAdded;
      }
      CPsRecord* copy = nullptr;
      Status st = kOk;
      if (s == kRecAdded) {
        st = Copy(r, kRecAdded, &copy);
      } else if (s == kRecDeleted) {
        st = Copy(*p, kRecDeleted, &copy);
        if (!st && (p->m_flags & kRecRepeating)) st = DeleteExceptionRecords(*id);
      } else {
        r.m_header.status = 0;
        int32_t count = 0;
        st = CompareRecordFields(r, *p, &count);
        if (!st) st = Copy(r, kRecModified, &copy);
        if (!(r.m_flags & kRecException)) renewed.push_back(id);
      }
      if (!st && copy) st = AttachHandheldId(*copy);
      if (st) return st;
    }
    return DeleteDroppedExceptions(renewed);
  }

  // The previous file's records that no fresh record matched: carried over as they were (fast
  // unload, which held only changes) or deleted (full unload, which held everything). This is the
  // last pass that reads the previous file, so its records move into the result instead of being
  // copied there field by field: a fast sync carries over nearly the whole previous file.
  Status SweepUnvisitedPrevious(bool deleted) {
    CPsFile::RecordList previous = previous_.ReleaseRecords();
    for (auto& pp : previous) {
      CPsRecord& p = *pp;
      if (IsVisited(p)) continue;
      Describe(p);
      MarkVisited(p);
      const int16_t status = deleted ? kRecDeleted : p.m_header.status;
      CPsRecord* moved = nullptr;
      Status s = result_.AdoptRecord(std::move(pp), &moved);
      if (!s) moved->m_header.status = status;
      if (!s && !deleted) s = AttachHandheldId(*moved);
      if (s) return s;
    }
    return kOk;
  }
  Status FastCarryOverPass() { return SweepUnvisitedPrevious(false); }
  Status FullDeletePass() { return SweepUnvisitedPrevious(true); }

  Status FullComparePass() {
    for (const auto& rp : fresh_.Records()) {
      CPsRecord& r = *rp;
      MarkVisited(r);
      Describe(r);
      if (r.FindField(kFidIdentity)) {
        if (CPsRecord* p = Match(r)) {
          MarkVisited(*p);
          int32_t count = 0;
          if (Status s = CompareRecordFields(r, *p, &count)) return s;
          if (IsModifiedSince(r, *p)) r.m_header.status = kRecModified;
        } else {
          r.m_header.status = kRecAdded;
        }
      }
      CPsRecord* copy = nullptr;
      Status s = Copy(r, r.m_header.status, &copy);
      if (!s && !(r.FindField(kFidExceptionLink) && copy->m_header.status == kRecAdded))
        s = AttachHandheldId(*copy);
      if (s) return s;
    }
    return kOk;
  }

  const CompareParamDef& block_;
  CConduitMessenger messenger_;
  CPsFile fresh_, previous_, result_;
  CPsKeyList keys_;
  std::unique_ptr<CPsMapFile> map_;
  std::unordered_map<std::string, std::vector<CPsRecord*>> byIdentity_;
};

}  // namespace

void FailNextEmptiedField() { g_failEmptiedField = true; }

Status CompareUnloadedFiles(const CompareParamDef* block) {
  if (!block) return kParamError;
  try {
    std::unique_ptr<Comparer> comparer(new (std::nothrow) Comparer(*block));
    if (!comparer) return kOutOfMemory;
    return comparer->Run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace qm::comparer
