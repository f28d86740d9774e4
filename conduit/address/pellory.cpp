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
  h.getRemPriorTable = AddressHooks::GetRemPriorTable;
  h.priorTable = [] { return State().prior.get(); };
  h.recoverPrivateRecords = AddressHooks::RecoverPrivate;
  h.markDeferredRecords = AddrMarkDeferredRecords;
  h.setDesktopCustomLabels = SetDesktopCustomLabels;
  h.copyTableToPsFile = AddressHooks::CopyToPsFile;
  h.loadLocalTable = AddressHooks::LoadLocalTable;
  h.writePsFile = AddressHooks::WritePsFile;
  h.traceRecord = TraceAddressRecord;
  h.privateRecordRule = AddressHooks::IsPrivateSkip;
  h.baseMonitorLine = 1;
  return p;
}();

}  // namespace

QM_CONDUIT_EXPORTS(kAddressProfile)
