#include "conduit/address/address_monitor.h"

#include <algorithm>
#include <cstring>

#include "conduit/address/address_fields.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/session.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"

namespace qm::address {

namespace {

constexpr const char* kMonitorSource = "krAddMon";

// The handheld's fields in flag-bit order against the table record's accessors.
std::string GetTextField(const CAddressRecord& r, int field) {
  std::string v;
  switch (field) {
    case handheld::kAddrName:
      r.GetName(v);
      break;
    case handheld::kAddrFirstName:
      r.GetFirstName(v);
      break;
    case handheld::kAddrCompany:
      r.GetCompany(v);
      break;
    case handheld::kAddrAddress:
      r.GetAddress(v);
      break;
    case handheld::kAddrCity:
      r.GetCity(v);
      break;
    case handheld::kAddrState:
      r.GetState(v);
      break;
    case handheld::kAddrZip:
      r.GetZipCode(v);
      break;
    case handheld::kAddrCountry:
      r.GetCountry(v);
      break;
    case handheld::kAddrTitle:
      r.GetTitle(v);
      break;
    case handheld::kAddrNote:
      r.GetNote(v);
      break;
    default:
      if (field >= handheld::kAddrPhone1 && field <= handheld::kAddrPhone5)
        r.GetPhone(field - handheld::kAddrPhone1 + 1, v);
      else if (field >= handheld::kAddrCustom1 && field <= handheld::kAddrCustom4)
        r.GetCustom(field - handheld::kAddrCustom1 + 1, v);
  }
  return v;
}

LONG SetTextField(CAddressRecord& r, int field, const std::string& v) {
  switch (field) {
    case handheld::kAddrName:
      return r.SetName(v);
    case handheld::kAddrFirstName:
      return r.SetFirstName(v);
    case handheld::kAddrCompany:
      return r.SetCompany(v);
    case handheld::kAddrAddress:
      return r.SetAddress(v);
    case handheld::kAddrCity:
      return r.SetCity(v);
    case handheld::kAddrState:
      return r.SetState(v);
    case handheld::kAddrZip:
      return r.SetZipCode(v);
    case handheld::kAddrCountry:
      return r.SetCountry(v);
    case handheld::kAddrTitle:
      return r.SetTitle(v);
    case handheld::kAddrNote:
      return r.SetNote(v);
    default:
      if (field >= handheld::kAddrPhone1 && field <= handheld::kAddrPhone5)
        return r.SetPhone(field - handheld::kAddrPhone1 + 1, v);
      if (field >= handheld::kAddrCustom1 && field <= handheld::kAddrCustom4)
        return r.SetCustom(field - handheld::kAddrCustom1 + 1, v);
  }
  return 0;
}

}  // namespace

// ---- converter ------------------------------------------------------------------------------

LONG CKrAddrConverter::ConvertToRemote(CBaseRecord& base, SyncRawRecord& raw) {
  auto& r = static_cast<CAddressRecord&>(base);
  HeaderToRemote(r, raw);
  handheld::AddressRecord packed;
  for (int slot = 1; slot <= 5; ++slot) r.GetPhoneLabel(slot, packed.phoneLabels[size_t(slot - 1)]);
  r.GetDisplayPhone(packed.displayPhone);
  for (int f = 0; f < handheld::kAddrFieldCount; ++f)
    packed.fields[size_t(f)] = WithoutCarriageReturns(GetTextField(r, f));
  return PutRawBytes(m_raw, handheld::PackAddress(packed), raw, kErrToRemote);
}

LONG CKrAddrConverter::ConvertFromRemote(CBaseRecord& base, const SyncRawRecord& raw) {
  auto& r = static_cast<CAddressRecord&>(base);
  HeaderFromRemote(r, raw);
  if (CarriesNoData(raw)) return 0;
  // Every read stays inside the record: each flagged text needs its NUL there, and the company
  // offset must point into the texts.
  std::vector<uint8_t> bytes;
  if (raw.data && raw.recordSize) bytes.assign(raw.data, raw.data + raw.recordSize);
  handheld::AddressRecord packed;
  bool ok = bytes.size() >= 9 && handheld::UnpackAddress(bytes, &packed);
  if (ok) {
    const size_t texts = bytes.size() - 9;
    const size_t companyOffset = bytes[8];
    if (companyOffset != 0 && companyOffset >= texts) ok = false;
  }
  if (!ok) return MalformedRecord(raw);
  // A record larger than the raw buffer could not go back to the handheld.
  if (bytes.size() > kRawBufferSize) return LongRecord(raw);
  // Labels outside 0-7 and display phones outside 1-5 cannot be held: they are repaired.
  if (packed.displayPhone < 1 || packed.displayPhone > 5) {
    ReportBadFieldNumber("DisplayPhone", kFieldShowInList, packed.displayPhone);
    packed.displayPhone = 1;
  }
  r.SetDisplayPhone(packed.displayPhone);
  for (int slot = 1; slot <= 5; ++slot) {
    int label = packed.phoneLabels[size_t(slot - 1)];
    if (label < 0 || label > 7) {
      ReportBadFieldNumber(FormatText("Phone Label %ld", long(slot)).c_str(), kFieldBadPhoneLabel, label);
      label = 0;
    }
    r.SetPhoneLabel(slot, label);
  }
  LONG status = 0;
  for (int f = 0; f < handheld::kAddrFieldCount; ++f) {
    const std::string& text = packed.fields[size_t(f)];
    if (text.empty()) {
      status = SetTextField(r, f, "");
      continue;
    }
    if (LONG s = AddCarriageReturns(text.c_str())) return s;
    // A note longer than the desktop takes would be cut on both sides: the record stays whole on
    // the handheld and is named, as a record longer than the raw buffer is.
    if (f == handheld::kAddrNote && std::strlen(WorkText()) > kNoteLimit) return LongRecord(raw);
    status = SetTextField(r, f, WorkText());
  }
  return status;
}

LONG CKrAddrConverter::ConvertToAppInfo(CCategoryMgr& categories, std::vector<BYTE>& block) {
  PackCategoryBlock(categories, block);
  if (!m_tail.empty()) {
    handheld::AddressLabels labels;
    if (handheld::UnpackAddressLabels(m_tail, &labels)) {
      labels.changed = 0;
      const std::vector<uint8_t> tail = handheld::PackAddressLabels(labels);
      block.insert(block.end(), tail.begin(), tail.end());
    }
  }
  return 0;
}

LONG CKrAddrConverter::SynchronizeAppInfoBlock(SyncDbInfoBlock& info, CBaseTable* local, int mode, int) {
  m_tail.clear();
  if (!info.buffer || info.bytesRead <= handheld::kCategoryBlockSize) return 0;
  m_tail.assign(info.buffer + handheld::kCategoryBlockSize, info.buffer + info.bytesRead);
  handheld::AddressLabels labels;
  if (!handheld::UnpackAddressLabels(m_tail, &labels)) return 0;
  CPsMapFile* map = Session().fieldMap.get();
  auto* table = static_cast<CAddressTable*>(local);
  if (map && map->OptionWord(19) && table) {
    const CPsCtrl* ctrl = Session().ctrl;
    for (int n = 1; n <= 4; ++n) {
      const int index = 13 + n;  // labels 14-17
      const bool handheldChanged = mode == kModeSlow || (labels.changed >> index) & 1;
      std::string desktop;
      bool dirty = false;
      table->GetCustomLabel(n, desktop);
      table->GetCustomLabelDirty(n, dirty);
      std::string& block = labels.labels[size_t(index)];
      if (mode == kModeHandheldOverwrites || (handheldChanged && !dirty)) {
        table->SetCustomLabel(n, block);
      } else if (mode == kModeDesktopOverwrites || (!handheldChanged && dirty)) {
        block = desktop;
      } else if (handheldChanged && dirty && block != desktop) {
        if (!(ctrl && ctrl->m_handheldReset)) {
          AddHotSyncLogString(3343, 6);
          char text[200];
          LoadString(QM_THIS_MODULE(), 3344, text, sizeof text);
          AddHotSyncLogEntry("     '" + block + "' " + text + " '" + desktop + "'.", kLogPlain);
        }
        block = desktop;
      }
      table->SetCustomLabelDirty(n, false);
    }
  }
  labels.changed = 0;
  m_tail = handheld::PackAddressLabels(labels);
  return 0;
}

// ---- monitor --------------------------------------------------------------------------------

CKrAddrMonitor::CKrAddrMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : CKrTableMonitor(host, properties, instance, std::make_unique<CKrAddrConverter>(), kMonitorSource,
                      kRawBufferSize, false) {
  LinkAddressStrings();
}

// Records hold the same whatever ends the lines of their texts: the handheld gives every text
// back with CR LF, while the desktop's may end its lines with a line feed alone. The label of a
// phone slot both leave empty holds nothing either: the desktop keeps no label without a number.
// Nor does the desktop keep the phone the handheld shows in its list: records that differ in that
// alone are one (a reset handheld's slow sync would otherwise keep an untouched contact twice).
bool CKrAddrMonitor::SameRecord(CBaseRecord& a, CBaseRecord& b) {
  if (a.Equals(b)) return true;
  CAddressRecord x, y;
  x.Assign(a);
  y.Assign(b);
  for (CAddressRecord* r : {&x, &y})
    for (int f = 0; f < handheld::kAddrFieldCount; ++f)
      SetTextField(*r, f, LineEndsAsLf(GetTextField(*r, f)));
  for (int slot = 1; slot <= CAddressRecord::kPhoneCount; ++slot) {
    std::string left, right;
    int label = 0;
    x.GetPhone(slot, left);
    y.GetPhone(slot, right);
    if (left.empty() && right.empty() && y.GetPhoneLabel(slot, label) == 0) x.SetPhoneLabel(slot, label);
  }
  int shown = 0;
  if (y.GetDisplayPhone(shown) == 0) x.SetDisplayPhone(shown);
  return x.Equals(y);
}

// The last HotSync's copy shows the phone the handheld shows, where the desktop's record holds it.
void CKrAddrMonitor::TakeHandheldForm(CBaseRecord& handheld, CBaseRecord& desktop) {
  auto& h = static_cast<CAddressRecord&>(handheld);
  auto& d = static_cast<CAddressRecord&>(desktop);
  int shown = 0;
  std::string text;
  if (h.GetDisplayPhone(shown) == 0 && shown >= 1 && shown <= 5 && d.GetPhone(shown, text) == 0 &&
      !text.empty())
    d.SetDisplayPhone(shown);
}

void CKrAddrMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  text = DescribeAddressRecord(static_cast<const CAddressRecord&>(record));
}

void CKrAddrMonitor::CheckPassRecord(CBaseRecord& record, bool toHandheld) {
  auto& r = static_cast<CAddressRecord&>(record);
  if (!toHandheld) TraceAddressRecord(r);
  CheckAddressRecordFields(r, toHandheld ? kCheckToHandheld : kCheckFromHandheld);
}

int32_t CKrAddrMonitor::ProcessPassRecord(CBaseRecord& handheld) {
  return AddrProcessRecord(static_cast<CAddressRecord&>(handheld), m_pLocalTable.get(), State().prior.get());
}

}  // namespace qm::address
