// "Pellory.dll", the Address Book conduit: the engine over the Address profile, with the Address
// monitor, its table members and hooks, and the texts only the Address Book uses.
#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/resolver_start.h"

namespace {

using namespace qm;
using namespace qm::address;

// Content matching of new records leaves the phones, e-mail addresses and the category out.
constexpr int16_t kContentExclusions[] = {1301, 1311, 1356, 1321, 1386, 1376, 1341, 1306, 1316, 1366,
                                          1326, 1346, 1351, 1336, 1602, 1606, 1610, 1006, 0};

CConduitMonitor* MakeMonitor(const CConduitProfile&, const MonitorArgs& args) {
  return new CKrAddrMonitor(args.host, args.properties, args.instance);
}

const CConduitProfile kAddressProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kAddressBook);
  p.traceFileName = "Trace_Pellory.TXT";
  p.traceTitle = "Morlith Address Book Conduit";
  p.courseSource = "Pellory";
  const int32_t lines[kCheckPointCount] = {310, 352, 410, 431, 452, 507, 540, 566, 598, 627, 655, 668, 702};
  for (int i = 0; i < kCheckPointCount; ++i) p.checkPointLines[i] = lines[i];
  p.sources = {"CtlTMgr",  "OlAttach", "ThreadCalls", "FileHistory",
               "PilotCtl", "KrCats",   "krCompar",    "krBasMon"};
  p.archiveExtension = ".ABA";
  p.categoryField = kFidCategory;
  p.compare.contentExclusions = kContentExclusions;
  p.compare.privateField = kFidPrivate;
  p.compare.categoryField = kFidCategory;
  p.createMonitor = MakeMonitor;
  p.releaseTables = AddrReleaseTables;
  p.afterSuccess = StartEmailResolver;
  MonitorHooks& h = p.monitor;
  h.openPsFile = AddrOpenPsFile;
  h.getRemPriorTable = AddrGetRemPriorTable;
  h.recoverPrivateRecords = AddrRecoverPrivateRecordsHook;
  h.markDeferredRecords = AddrMarkDeferredRecords;
  h.setDesktopCustomLabels = SetDesktopCustomLabels;
  h.copyTableToPsFile = AddrCopyToPsFileHook;
  h.writePsFile = AddrWritePsFile;
  h.traceRecord = TraceAddressRecord;
  h.privateRecordRule = AddrIsPrivateSkip;
  h.baseMonitorLine = 1;
  return p;
}();

}  // namespace

QM_CONDUIT_EXPORTS(kAddressProfile)

QM_STRING_TABLE(
    {601, "QMR Address Book"}, {602, "Morlith Address Book conduit:"},
    {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."},
    // Folder-permission rules of the merge.
    {701, "You have edited a Public ^PIM record on the handheld."},
    {702, "You do not have permission to modify records in this ^PIM folder."},
    {703, "Quillmere has restored the handheld record from ^PIM:"},
    {706, "You do not have permission to delete records in this ^PIM folder."},
    {707, "You have deleted a Public ^PIM record on the handheld."},
    {708, "Deleting Public ^PIM records is switched off."},
    {709, "Quillmere has restored this handheld record back to its contents in ^PIM."},
    {710, "This ^PIM folder is offline: the record deleted on the handheld was not deleted."},
    {711,
     "This ^PIM record is in conflict (Crossed Swords): the handheld change waits for the next HotSync."},
    {712, "This ^PIM record is in conflict (Crossed Swords): the record deleted on the handheld was kept."},
    {714, "Some handheld changes were kept back because of ^PIM Crossed Swords records."},
    {715, "Resolve them in ^PIM, then run the HotSync again."},
    {721, "You have edited a handheld record that was deleted in ^PIM."},
    {722, "You do not have permission to add records to this ^PIM folder."},
    {723, "The handheld record was deleted:"},
    {726, "This ^PIM record was changed on the handheld and in ^PIM."},
    {727, "You do not have permission to add records to this ^PIM folder,"},
    {728, "so the ^PIM record was kept and the handheld record restored:"},
    {731, "Some handheld changes were kept back because a ^PIM folder is offline."},
    {732, "They are synchronized once the folder is online again."},
    // Combined desktop fields.
    {751, "You have edited the contents of the combined field \"^0\" on the handheld."},
    {752, "^PIM builds this field from other fields, so the handheld change was not kept."},
    {753, "Edit the field in ^PIM instead."}, {754, "The handheld field was restored:"}, {1121, "Personal"},
    {3101, "Phone Label change treated as duplicate"},
    {3343, "   - A custom label was modified on the handheld.  The handheld label"},
    {3344, "was overwritten by the Desktop label"})
