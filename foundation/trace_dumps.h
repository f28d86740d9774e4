// The start-of-sync dumps of a conduit's control into the trace file: its settings and last error,
// the host facts a support person asks for first (memory, folders, disk space) and its data files
// with the ones that are missing. The trace file itself (levels, line writer) is trace.h's.
#pragma once

namespace qm {

class CPsCtrl;

// The whole dump: settings, last error, expert flags, environment, system info and data files,
// between "*** Morlith Controls ***" and "*** End Controls ***". Reads the desktop store code
// through CPsCtrl::GetPimCode, so a control without a HotSync creator is switched to 'PsDT'.
void DumpControls(CPsCtrl& ctrl);
// "LastError: <n> - <name>" between blank lines.
void DumpLastError(const CPsCtrl& ctrl);
// Available memory, current and working folder, free and total space of the working folder's
// drive (-1 when the drive cannot be read).
void DumpSystemInfo(const CPsCtrl& ctrl);
// The product and working folders, then the conduit's nine data file names, each marked
// "  MISSING" when it does not exist.
void DumpDataFiles(const CPsCtrl& ctrl);

}  // namespace qm
