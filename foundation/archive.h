// The computed archive: at the end of a HotSync the archive data file is rewritten from the
// conduit's current record file, with each record's identity restored from the keys file and its
// stamp taken from the desktop store's key archive; during a sync single records are copied into
// the current file as archived copies. The engine supplies the current file and the file names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/record_model.h"
#include "foundation/status.h"

namespace qm {

constexpr const char* kComputedArchiveName = "Ps_COMPUTED_ARCHIVE.PSA";

struct ArchiveInputs {
  int32_t conduitType = 0;     // data kind of the current control
  std::string conduitFolder;   // holds the old computed archive, which is removed
  std::string keysFile;        // the conduit's keys file
  std::string archiveFile;     // the conduit's archive data file
  CPsFile* current = nullptr;  // the current record file, or none
  // The desktop store module's key archive file of the folder with that index (0 the first), as
  // the module left it after this HotSync's update; none: the records keep the stamps they have.
  std::function<std::string(int32_t folderIndex)> keyArchivePath;
  // The records this HotSync held back from the handheld (private ones while private records are
  // not synchronised): the archive keeps the version the last archive held of each, so that a
  // change made to it meanwhile is still a change once it is carried. None: every record as it is.
  std::function<bool(const CPsRecord& record)> heldBack;
};

// The rebuild; returns the first failing status (each passed through the error logger, "Archive").
Status BuildComputedArchive(const ArchiveInputs& inputs);
// Appends to `current` a keyless copy of its record with that key, without fields 2 and 101,
// marked archived; a repeating event's exception records follow its copy, copied the same way.
// Nothing happens when no record has the key.
Status MarkRecordArchived(CPsFile* current, int32_t key);
void FreeArchiveKeyList();
// The archive key field id of the last rebuild's conduit type (2003, 1102, 3003, 4002; else 0).
int16_t ArchiveKeyFieldId();

}  // namespace qm
