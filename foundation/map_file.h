// The field-map file as the product holds it: the file's format, reader, writer and lookups (the
// part the translation manager shares, platform/interfaces/map_file_format.h) and the sync date
// range computed from its options, which the conduits and store modules read.
#pragma once

#include <string>

#include "foundation/record_model.h"
#include "foundation/status.h"
#include "platform/interfaces/map_file_format.h"

namespace qm {

class CPsMapFile : public CMapFileFormat {
 public:
  CPsMapFile();

  // The format's reader; the date range is then computed in every case but a missing path.
  Status ReadMapFile(const std::string& path);
  void UpdateDateRange();

  PsDate m_rangeStart;
  PsDate m_rangeEnd;
};

}  // namespace qm
