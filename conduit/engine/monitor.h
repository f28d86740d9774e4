// The conduit's sync monitor as the course sees it: made by the profile's factory after the
// decision, engaged once after the compare step, deleted at the end. Everything else a monitor
// does is its own (the base monitor of the second half of the engine builds on this).
#pragma once

#include "foundation/status.h"

namespace qm {

class CPsFile;

class CConduitMonitor {
 public:
  virtual ~CConduitMonitor() = default;
  // Synchronises with the handheld and leaves the update file for the update pass.
  virtual Status Engage() = 0;
  // Both sides took this HotSync's changes (the update pass and the computed archive succeeded).
  virtual void Completed() {}
  // The sync type the monitor ran by after it engaged (a Re-Synchronize turns a fast sync into a
  // slow one); -1 when it does not say.
  virtual int UsedSyncType() const { return -1; }
  // Asked of a handheld that lost its settings (new or reset), before the sync method is decided:
  // true when it still holds the records the last HotSync with this desktop left it, so that
  // their record ids still pair them with the desktop's records; the monitor then runs as for a
  // handheld that kept its settings.
  virtual bool KeepsLastHotSyncRecords() { return false; }
};

// The loaded current record file for the computed archive: a monitor hands it over while it
// engages (the engine does not own it; it must live until the monitor is deleted).
void SetEngineRecordFile(CPsFile* file);
CPsFile* GetEngineRecordFile();

}  // namespace qm

namespace qm {

// The sync library's unregistration, reached through one module-level call at the end of the
// course (the base monitor installs what it registered with; nothing by default).
void SetSyncUnregistration(void (*unregister)());
void RunSyncUnregistration();

}  // namespace qm
