// The analyzer's call tracking and fatal reports: every traced operation opens a trace entry on
// the one call tracker (QMR_TRACE at its top), and an exception of any kind (class-library
// exceptions, thrown integers, unknown objects, processor faults through the structured-exception
// translator) becomes a CKrException that copies the track, the tracker's phase texts, the
// registers and the stack at the fault, and writes itself as a "Fail_" report beside the analysis
// report. This is the analyzer's own framework; the conduits' crash reports are the foundation's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/crt/fault_context.h"
#include "platform/win32/win32.h"

namespace qm {

// The source name every traced operation of the analysis reports.
constexpr const char* kAnalyzeSourceName = "CQMRAnalyze.cpp";
// Most entries the track list keeps; the one after them is named kTooManyCalls.
constexpr size_t kMaxTrackEntries = 1000;
constexpr const char* kTooManyCalls = "Too many calls in Track list";
// Most stack words a fault report copies.
constexpr uint32_t kMaxStackWords = 1000000;

// One traced call as the track list keeps it.
struct CKrTrackItem {
  std::string function;
  std::string file;
  int32_t line = 0;
  int32_t depth = 0;
  int32_t pushed = 0;
};

// The local object of a traced operation: pushed on the tracker when one exists; its end lowers
// the tracker's depth again (the list keeps the finished call until the next push).
class CKrTraceEntry {
 public:
  CKrTraceEntry(const char* function, const char* sourceFile, int32_t line);
  ~CKrTraceEntry();
  CKrTraceEntry(const CKrTraceEntry&) = delete;
  CKrTraceEntry& operator=(const CKrTraceEntry&) = delete;

  CKrTrackItem m_item;
};

#define QMR_TRACE(function) ::qm::CKrTraceEntry qmrTraceEntry_(function, ::qm::kAnalyzeSourceName, __LINE__)

class CKrCallTracker {
 public:
  // Installs the structured-exception translator when stackBase is not 0 and becomes the
  // program-wide tracker. The second name is kept and not used.
  CKrCallTracker(uintptr_t stackBase, const char* applicationName, const char* secondName);
  // Restores the translator it replaced and stops being the program-wide tracker.
  ~CKrCallTracker();
  CKrCallTracker(const CKrCallTracker&) = delete;
  CKrCallTracker& operator=(const CKrCallTracker&) = delete;

  // The program-wide tracker, or null.
  static CKrCallTracker* Current();
  // The folder for fatal reports (null empties it); nothing without a tracker.
  static void SetReportFolder(const char* folder);

  void Push(CKrTraceEntry& entry);
  void TrimTo(size_t count);

  uintptr_t m_stackBase = 0;
  SeTranslatorFunction m_previousTranslator = nullptr;
  bool m_installed = false;
  std::string m_applicationName;
  std::string m_secondName;
  std::string m_reportFolder;
  int32_t m_depth = 0;
  std::string m_phase, m_record, m_step;
  std::vector<CKrTrackItem> m_track;
  SYSTEMTIME m_startTime{};
  DWORD m_startTick = 0;
};

// Registers and stack of a structured exception.
struct CKrSeContext {
  DWORD code = 0;
  CONTEXT context{};  // the 32-bit x86 view of the fault
  uint32_t address = 0;
  uint64_t stackBase = 0;
  uint64_t stackPointer = 0;
  uint32_t wordCount = 0;
  std::vector<uint32_t> stack;
};

class CKrException {
 public:
  enum Type : int32_t {
    kNoType = 0,
    kSystem = 1,
    kMemory = 2,
    kFile = 3,
    kArchive = 4,
    kResource = 5,
    kOle = 6,
    kOleDispatch = 7,
    kNotSupported = 10,
    kUser = 11,
    kException = 12,
    kProgram = 13,
  };

  CKrException();
  explicit CKrException(int32_t value);
  explicit CKrException(CMemoryException* e);
  explicit CKrException(CFileException* e);
  explicit CKrException(CResourceException* e);
  explicit CKrException(COleException* e);
  explicit CKrException(COleDispatchException* e);
  explicit CKrException(CUserException* e);
  explicit CKrException(CException* e);
  CKrException(DWORD code, const FaultContext& fault);
  ~CKrException() = default;

  void SetCatch(const char* function, const char* remark, const char* file, int32_t line);
  void AddCatch(const char* file, int32_t line);
  void Describe(std::string* out) const;
  // The stack dump of a structured exception ("" without a stack copy).
  std::string StackDump() const;
  // Writes the fatal report; the path written, empty when it could not be written.
  std::string WriteFatalReport(const char* name);

  // "NoType", "System" ... "Type %ld".
  static std::string TypeName(int32_t type);
  // "INT_DIVIDE_BY_ZERO" ... "UNKNOWN".
  static const char* StructuredName(DWORD code);

  int32_t m_code = 0;
  int32_t m_type = kNoType;
  int32_t m_cause = 0;
  std::string m_errorMessage;
  std::string m_additionalInfo;
  std::string m_file;
  std::string m_function;
  std::string m_remark;
  std::string m_catchFile;
  int32_t m_catchLine = 0;
  int32_t m_depthAtFault = 0;
  std::unique_ptr<CKrSeContext> m_context;
  std::string m_phase, m_record, m_step;
  std::vector<CKrTrackItem> m_functionTrack;
  std::vector<std::pair<std::string, int32_t>> m_catchTrack;

 private:
  // What every constructor takes from the tracker, and the class-library exception's message.
  void TakeTracker();
  void TakeMessage(CException* e);
};

// The translator the tracker installs: throws a new type-1 CKrException.
[[noreturn]] void SeTranslator(DWORD code, const FaultContext& fault);

}  // namespace qm
