// The Registry checker: "S10. Registry", the HotSync Manager's list of conduits (gaps, creators
// with too many or too few conduits, the product's own conduits) and full dumps of the keys that
// matter to the product. The key dump also serves the System checker's time-zone key.
#pragma once

#include <string>

#include "analyzer/reply.h"
#include "platform/win32/win32.h"

namespace qm {

class CQMRAnalyzeRegistry : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeRegistry(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  // Appends the dump of one key and its whole sub-tree. `root` is a predefined root (its name
  // prefixes the key's heading) or an open key (the sub-keys of a dump).
  static void DumpKey(HKEY root, const char* keyName, std::string* text);

 private:
  void AnalyzeApplications();
  void GetRegistryInfo();
};

}  // namespace qm
