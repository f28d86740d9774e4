// The base monitor's category steps: the handheld's categories read from the application-info
// block, the desktop's gathered from the record file, and the names of both sides brought in step
// and written back to the handheld. The rules they apply are categories.cpp's.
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

using namespace qm;

LONG CKrBaseMonitor::ObtainRemoteCategories() {
  m_RemCategory = std::make_unique<CCategoryMgr>();
  m_rawBuffer.reset(new (std::nothrow) BYTE[800]());
  if (!m_rawBuffer) return kMonErrCatMemory;
  m_dbInfo = SyncDbInfoBlock{};
  std::snprintf(m_dbInfo.dbName, sizeof m_dbInfo.dbName, "%s", RemoteName());
  m_dbInfo.totalBytes = 800;
  m_dbInfo.buffer = m_rawBuffer.get();
  const LONG read = SyncReadDBAppInfoBlock(m_dbHandle, &m_dbInfo);
  if (read != 0 && read != kSyncErrNotFound) return read;
  if (read != 0) {
    // A database without an application-info block has the categories a handheld starts with.
    const std::vector<uint8_t> block = handheld::PackAppInfo(handheld::DefaultAppInfo(RemoteName()));
    m_dbInfo.bytesRead = WORD(std::min<size_t>(block.size(), m_dbInfo.totalBytes));
    std::copy(block.begin(), block.begin() + m_dbInfo.bytesRead, m_dbInfo.buffer);
    TraceMsg("The handheld database has no application-info block: default categories", kTraceLevelDetail);
  }
  if (!m_pConverter) return -1;
  const LONG status = m_pConverter->ConvertFromAppInfo(m_dbInfo, *m_RemCategory);
  if (status == kMonErrFromHandheld) {
    const char* problem =
        handheld::AppInfoProblem(std::vector<uint8_t>(m_dbInfo.buffer, m_dbInfo.buffer + m_dbInfo.bytesRead));
    WriteLogEntry(MonitorLogEntry::kDatabaseUnreadable, "", problem ? problem : "");
  }
  if (!status && !m_pConverter->RenumberedCategories().empty()) {
    std::string names;
    for (const std::string& name : m_pConverter->RenumberedCategories())
      names += (names.empty() ? "" : "\n") + name;
    TraceMsg("Handheld categories that repeated an id were given ids of their own", kTraceLevelDetail);
    WriteLogEntry(MonitorLogEntry::kCategoryIdsRepeated, "", names);
  }
  return status;
}

LONG CKrBaseMonitor::SynchronizeCategories() {
  m_refiledIds.clear();
  if (!m_LocCategory || !m_RemCategory) return 0;
  for (CCategory* c = m_LocCategory->FindFirst(); c; c = m_LocCategory->FindNext()) c->SetNameDirty(true);
  const int mode = Mode();
  auto writeRemote = [&]() -> LONG {
    std::vector<BYTE> block;
    LONG status = m_pConverter ? m_pConverter->ConvertToAppInfo(*m_RemCategory, block) : -1;
    if (!status)
      status = block.empty() ? kMonErrToHandheld
                             : SyncWriteDBAppInfoBlock(m_dbHandle, block.data(), WORD(block.size()));
    return status;
  };
  auto copy = [](CCategoryMgr& to, CCategoryMgr& from) {
    to.DeleteAllCategories();
    for (CCategory* c = from.FindFirst(); c; c = from.FindNext()) to.Add(*c);
    to.SetLastUniqueID(from.GetLastUniqueID());
  };
  if (mode == kModeHandheldOverwrites) {
    copy(*m_LocCategory, *m_RemCategory);
    // The desktop now holds the handheld's categories as they are: the block goes back with its
    // renamed marks cleared (and an id that repeated another numbered anew), as after a
    // synchronize, or the next HotSync would take them for changes made since.
    bool marked = m_pConverter && !m_pConverter->RenumberedCategories().empty();
    for (CCategory* c = m_RemCategory->FindFirst(); c && !marked; c = m_RemCategory->FindNext())
      marked = c->GetNameDirty();
    return marked ? writeRemote() : 0;
  }
  if (mode == kModeDesktopOverwrites) {
    // The desktop's list holds no category 0: the handheld keeps its own Unfiled.
    CCategoryMgr written;
    copy(written, *m_LocCategory);
    if (!written.FindIndex(0)) {
      CCategory* unfiled = m_RemCategory->FindIndex(0);
      written.Add(unfiled ? *unfiled : CCategory(0, 0, "Unfiled", false));
    }
    std::vector<BYTE> block;
    LONG status = m_pConverter ? m_pConverter->ConvertToAppInfo(written, block) : -1;
    if (!status) status = SyncWriteDBAppInfoBlock(m_dbHandle, block.data(), WORD(block.size()));
    return status;
  }
  CCategoryMgr& remote = *m_RemCategory;
  CCategoryMgr& local = *m_LocCategory;
  if (m_properties.m_FirstSync == kFirstSyncThisDesktop || mode == kModeSlow) {
    for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext()) c->SetNameDirty(true);
  } else if (m_properties.m_FirstSync == kFirstSyncHandheldReset) {
    for (CCategory* c = local.FindFirst(); c; c = local.FindNext()) c->SetNameDirty(true);
  }
  // Handheld categories the desktop no longer knows are emptied into Unfiled and dropped.
  std::vector<CCategory> remotes;
  for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext()) remotes.push_back(*c);
  for (const CCategory& c : remotes) {
    if (c.GetIndex() == 0 || c.GetNameDirty() || local.FindName(c.GetName()) || local.FindID(c.GetID()))
      continue;
    if (SyncChangeCategory(m_dbHandle, BYTE(c.GetIndex()), 0) != 0) {
      WriteLogEntry(MonitorLogEntry::kCategoryMoveFailed, "", c.GetName());
    } else {
      WriteLogEntry(MonitorLogEntry::kCategoryDeleted, "", c.GetName(), "Palm");
      remote.Remove(c.GetIndex());
    }
  }
  std::vector<std::pair<LONG, LONG>> remap;
  // The categories this HotSync makes on the handheld for the desktop's records.
  std::vector<LONG> made;
  std::vector<CCategory> locals;
  for (CCategory* c = local.FindFirst(); c; c = local.FindNext()) locals.push_back(*c);
  for (const CCategory& c : locals) {
    if (c.GetIndex() == 0) continue;
    if (CCategory* same = remote.FindName(c.GetName())) {
      if (same->GetIndex() != c.GetIndex()) remap.emplace_back(c.GetIndex(), same->GetIndex());
      continue;
    }
    CCategory* byId = remote.FindID(c.GetID());
    if (byId && c.GetNameDirty()) {
      byId->SetName(c.GetName());
      byId->SetNameDirty(true);
      if (byId->GetIndex() != c.GetIndex()) remap.emplace_back(c.GetIndex(), byId->GetIndex());
      continue;
    }
    if (c.GetNameDirty()) {
      LONG index = remote.FindIndex(c.GetIndex()) ? remote.GetFreeIndex() : c.GetIndex();
      if (index < 0) {
        remap.emplace_back(c.GetIndex(), 0);
        WriteLogEntry(MonitorLogEntry::kTooManyCategories, "", c.GetName());
        continue;
      }
      LONG id = remote.FindID(c.GetID()) ? remote.GetNextAddID() : c.GetID();
      // The handheld's application hands out the id after the block's last one: it must not be one
      // that a category taken over from the desktop already holds.
      if (id > remote.GetLastUniqueID()) remote.SetLastUniqueID(id);
      remote.Add(CCategory(id, index, c.GetName(), true));
      made.push_back(index);
      if (index != c.GetIndex()) remap.emplace_back(c.GetIndex(), index);
    } else {
      remap.emplace_back(c.GetIndex(), 0);
      WriteLogEntry(MonitorLogEntry::kCategoryDeleted, "", c.GetName(), EngineText(3314));
    }
  }
  if (m_pLocalTable && !remap.empty()) {
    for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
      CBaseRecord* r = m_pLocalTable->GetRecord(i);
      int category = 0;
      r->GetCategoryId(category);
      for (auto [from, to] : remap)
        if (category == from) {
          r->SetCategoryId(int(to));
          break;
        }
    }
  }
  // A category made on the handheld takes its records there: an unchanged desktop record of it
  // (one an earlier HotSync left Unfiled on the handheld, the category then lacking a slot) goes
  // to the handheld again, in a slow sync too (which finds the handheld's copy unchanged).
  if (m_pLocalTable && !made.empty() && (mode == kModeFast || mode == kModeSlow)) {
    for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
      CBaseRecord* r = m_pLocalTable->GetRecord(i);
      int category = 0;
      r->GetCategoryId(category);
      if (RecordIdOf(*r) && RecordStatusOf(*r) == kRecStatusNone &&
          std::find(made.begin(), made.end(), LONG(category)) != made.end()) {
        r->SetStatus(kRecStatusUpdate);
        m_refiledIds.insert(RecordIdOf(*r));
      }
    }
  }
  // Category 0 is Unfiled on every handheld: a block that lost its name gets it back.
  if (!remote.FindIndex(0) && !remote.FindID(0)) remote.Add(CCategory(0, 0, "Unfiled", true));
  copy(local, remote);
  return writeRemote();
}

LONG CKrBaseMonitor::ObtainLocalCategories() {
  const char* source = Profile().sources.krCats ? Profile().sources.krCats : "KrCats";
  // The prior manager is the category manager of the previous handheld table, when there is one.
  if (CBaseTable* prior = Profile().monitor.priorTable ? Profile().monitor.priorTable() : nullptr)
    m_PriorCatMgr = prior->GetCategoryMgr();
  m_LocCategory.reset(new (std::nothrow) CCategoryMgr);
  if (!m_LocCategory) return TraceError(kOutOfMemory, source, __LINE__);
  if (!m_RemCategory) m_RemCategory = std::make_unique<CCategoryMgr>();
  qm::CPsCtrl* ctrl = Ctrl();
  if (ctrl && ctrl->m_handheldReset && m_PriorCatMgr) {
    if (ctrl->m_syncMethod == kSyncDesktopToHandheld)
      CopyCategories(*m_RemCategory, *m_PriorCatMgr);
    else if (int32_t status = MergePriorCategories(*m_RemCategory, *m_PriorCatMgr))
      return TraceError(Status(status), source, __LINE__);
  }
  CopyCategories(*m_LocCategory, *m_RemCategory);
  m_catEntries = CCatEntryList{};
  int32_t unfiled = 0;
  const int16_t field = Profile().categoryField ? Profile().categoryField : Profile().compare.categoryField;
  if (CPsFile* file = RecordFile())
    BuildCategoryEntryList(*file, field, m_RemCategory.get(), m_PriorCatMgr, m_catEntries, &unfiled);
  m_catEntries.Sort();
  CopyCategories(*m_LocCategory, *m_RemCategory);
  const int32_t option = MapOption(kMapOptCategories, 1);
  // Handheld Overwrites Desktop leaves the handheld's categories as they are: a desktop category
  // the handheld lacks gets no slot, so the desktop's lists keep it.
  if (option > 0 && Mode() != kModeHandheldOverwrites) {
    if (int32_t status = AddListCategories(*m_LocCategory, m_catEntries, option))
      return TraceError(Status(status), source, __LINE__);
  }
  TraceMsg("PriorCatMgr", kTraceLevelDetail);
  if (m_PriorCatMgr) m_PriorCatMgr->RunCategories();
  TraceMsg("m_RemCategory", kTraceLevelDetail);
  m_RemCategory->RunCategories();
  TraceMsg("CatEntryList", kTraceLevelDetail);
  for (const CCatEntry& e : m_catEntries.Entries()) {
    char line[300];
    std::snprintf(line, sizeof line, "id = %ld, index = %ld, entries = %ld, %s %s", long(e.id), long(e.index),
                  long(e.count), e.name.c_str(), e.Flags().c_str());
    TraceMsg(line, kTraceLevelDetail);
  }
  TraceMsg("m_LocCategory", kTraceLevelDetail);
  m_LocCategory->RunCategories();
  if (ctrl && ctrl->m_storeCode == kStoreOutlook && option == 1) {
    CCategoryMasterList master;
    master.UpdateFrom(*m_RemCategory);
  }
  return 0;
}
