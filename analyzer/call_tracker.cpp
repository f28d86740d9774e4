// Call tracking and fatal reports. The track list is never shortened when a call returns, so a
// report shows the calls that led up to a fault even when they had finished; a push trims it to
// the current depth first. Report texts are byte-exact, with "\n" line ends, and the report file
// is written untranslated.
#include "analyzer/call_tracker.h"

#include <cstdio>
#include <cstdlib>

#include "analyzer/analyzer_context.h"
#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "foundation/status.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

// The file name part of a source path.
std::string FileNamePart(const char* path) {
  // A null path counts as empty. Either separator ends the folder part, so "src/a.cpp" and
  // "src\a.cpp" both give "a.cpp", and a bare name comes back whole.
  std::string text = path ? path : "";
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

struct StructuredCode {
  DWORD code;
  const char* name;
};
constexpr StructuredCode kStructuredNames[] = {
    {0x80000001, "GUARD_PAGE"},           {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},           {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},     {0xC0000006, "IN_PAGE_ERROR"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},  {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},  {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"}, {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},   {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},         {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},         {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
};

// Names of the exception kinds 0..13; null where the kind has no name of its own.
constexpr const char* kTypeNames[] = {"NoType",       "System", "Memory",      "File",   "Archive",
                                      "Resource",     "Ole",    "OleDispatch", nullptr,  nullptr,
                                      "NotSupported", "User",   "CException",  "Program"};

// Fixed codes for exceptions whose own cause isn't turned into a status; an OLE cause is kept
// beside the code in m_cause.
constexpr int32_t kResourceStatus = -192;
constexpr int32_t kOleStatus = 300;

}  // namespace

// ---- the context ----

AnalyzerContext& Analyzer() {
  // Built on first use, so it is ready whichever caller comes first.
  static AnalyzerContext context;
  return context;
}

void ResetAnalyzerContext() { Analyzer() = AnalyzerContext(); }

// ---- trace entries and the tracker ----

CKrTraceEntry::CKrTraceEntry(const char* function, const char* sourceFile, int32_t line) {
  m_item.function = function ? function : "";
  m_item.file = FileNamePart(sourceFile);
  m_item.line = line;
  // The item must be filled in before this call, because Push stores a copy of it. Without a
  // tracker, pushed stays 0 and the destructor changes nothing.
  if (CKrCallTracker* tracker = CKrCallTracker::Current()) tracker->Push(*this);
}

CKrTraceEntry::~CKrTraceEntry() {
  CKrCallTracker* tracker = CKrCallTracker::Current();
  // Only the depth falls; the list keeps its entries. When the call at depth 3 ends, m_depth
  // becomes 2 while three entries remain, and the next Push drops the third before adding its own.
  // An entry that Push refused must leave the depth alone.
  if (m_item.pushed && tracker) tracker->m_depth = m_item.depth - 1;
}

CKrCallTracker::CKrCallTracker(uintptr_t stackBase, const char* applicationName, const char* secondName)
    : m_stackBase(stackBase),
      m_applicationName(applicationName ? applicationName : ""),
      m_secondName(secondName ? secondName : "") {
  GetLocalTime(&m_startTime);
  m_startTick = GetTickCount();
  // A base of 0 leaves fault translation off. The base also marks the upper end of the stack copy
  // in a fault report.
  if (m_stackBase != 0) {
    m_previousTranslator = SetSeTranslator(&SeTranslator);
    m_installed = true;
  }
  Analyzer().tracker = this;
}

CKrCallTracker::~CKrCallTracker() {
  if (m_installed) SetSeTranslator(m_previousTranslator);
  m_track.clear();
  // Cleared only if this tracker is still the current one, so a tracker that has since replaced it
  // stays in place.
  if (Analyzer().tracker == this) Analyzer().tracker = nullptr;
}

CKrCallTracker* CKrCallTracker::Current() { return Analyzer().tracker; }

void CKrCallTracker::SetReportFolder(const char* folder) {
  if (CKrCallTracker* tracker = Current()) tracker->m_reportFolder = folder ? folder : "";
}

void CKrCallTracker::TrimTo(size_t count) {
  // The size check matters: resize alone would pad a shorter list with blank entries.
  if (m_track.size() > count) m_track.resize(count);
}

void CKrCallTracker::Push(CKrTraceEntry& entry) {
  // Entries beyond the current depth belong to finished calls and make way here. The sign is
  // tested first because a negative depth would turn into a huge size_t.
  if (m_depth >= 0 && size_t(m_depth) < m_track.size()) TrimTo(size_t(m_depth));
  const size_t n = m_track.size();
  entry.m_item.depth = int32_t(n + 1);
  // With 1000 entries already held, the next one is still stored, but under the warning name. From
  // 1001 entries on, the function returns before setting pushed, so the list stops growing and the
  // depth doesn't move.
  if (n == kMaxTrackEntries) entry.m_item.function = kTooManyCalls;
  if (n > kMaxTrackEntries) return;
  entry.m_item.pushed = 1;
  m_track.push_back(entry.m_item);
  m_depth = int32_t(n + 1);
}

// ---- exceptions ----

void CKrException::TakeTracker() {
  // Everything is copied, because the tracker keeps changing: trace entries that end during
  // unwinding lower its depth, and the next traced call trims its list. Without a tracker these
  // fields keep their defaults.
  if (CKrCallTracker* tracker = CKrCallTracker::Current()) {
    m_phase = tracker->m_phase;
    m_record = tracker->m_record;
    m_step = tracker->m_step;
    m_functionTrack = tracker->m_track;
    m_depthAtFault = tracker->m_depth;
  }
}

void CKrException::TakeMessage(CException* e) {
  char message[256] = {};
  if (e && e->GetErrorMessage(message, sizeof message)) m_errorMessage = message;
}

CKrException::CKrException() { TakeTracker(); }

CKrException::CKrException(int32_t value) {
  TakeTracker();
  // Zero leaves the type at kNoType; a thrown 5 becomes type kProgram with code 5.
  if (value != 0) {
    m_type = kProgram;
    m_code = value;
  }
}

CKrException::CKrException(CMemoryException* e) : m_code(kOutOfMemory), m_type(kMemory) {
  TakeTracker();
  TakeMessage(e);
}

CKrException::CKrException(CFileException* e) : m_type(kFile) {
  TakeTracker();
  TakeMessage(e);
  if (e) {
    m_cause = e->m_cause;
    // The class library's cause is kept as it came, while the code holds its translation to a
    // status.
    m_code = FileExceptionToStatus(e->m_cause);
    m_file = e->m_strFileName;
    if (e->m_lOsError != 0) m_additionalInfo = FormatText("OsError = %d", int32_t(e->m_lOsError));
  }
}

CKrException::CKrException(CResourceException* e) : m_code(kResourceStatus), m_type(kResource) {
  TakeTracker();
  TakeMessage(e);
}

CKrException::CKrException(COleException* e) : m_code(kOleStatus), m_type(kOle) {
  TakeTracker();
  TakeMessage(e);
  if (e) {
    m_cause = e->m_sc;
    // The status is printed both signed and in hex, so 0x80004005 reads "-2147467259
    // (0x80004005)".
    m_additionalInfo =
        FormatText("OLE Exception status code = %d (0x%08X)", int32_t(e->m_sc), uint32_t(e->m_sc));
  }
}

CKrException::CKrException(COleDispatchException* e) : m_code(kOleStatus), m_type(kOleDispatch) {
  TakeTracker();
  TakeMessage(e);
  if (e) {
    m_cause = e->m_wCode;
    m_additionalInfo = FormatText("OLE Dispatch error code = %d %s, Server = %s", int(e->m_wCode),
                                  e->m_strDescription.c_str(), e->m_strSource.c_str());
  }
}

CKrException::CKrException(CUserException* e) : m_type(kUser) {
  TakeTracker();
  TakeMessage(e);
}

// Overloads are picked by the pointer's static type. A file exception passed as a plain
// CException* lands here and is reported without its cause, file name or OS error.
CKrException::CKrException(CException* e) : m_type(kException) {
  TakeTracker();
  TakeMessage(e);
}

CKrException::CKrException(DWORD code, const FaultContext& fault) : m_code(int32_t(code)), m_type(kSystem) {
  TakeTracker();
  auto context = std::make_unique<CKrSeContext>();
  context->code = code;
  context->context = X86ContextOf(fault);
  context->address = uint32_t(reinterpret_cast<uintptr_t>(ExceptionRecordOf(fault).ExceptionAddress));
  CKrCallTracker* tracker = CKrCallTracker::Current();
  const uint64_t base = tracker ? tracker->m_stackBase : 0;
  const uint64_t esp = fault.stackPointer;
  // The stack is copied only when the base is known, the context holds the control registers, and
  // the stack pointer lies below the base, since the x86 stack grows downwards. Otherwise the
  // report still has its registers but no dump.
  if (base != 0 && (context->context.ContextFlags & CONTEXT_CONTROL) == CONTEXT_CONTROL && esp != 0 &&
      base > esp) {
    // Counts 32-bit words from the stack pointer up to the base: a base of 0x130000 and a pointer
    // of 0x12FF00 give 0x100 / 4 = 64 words. The cap bounds the memory and the size of the report.
    uint64_t words = (base - esp) / 4;
    if (words > kMaxStackWords) words = kMaxStackWords;
    context->stackBase = base;
    context->stackPointer = esp;
    context->wordCount = uint32_t(words);
    context->stack.reserve(size_t(words));
    for (uint64_t i = 0; i < words; ++i) {
      uint32_t word = 0;
      fault.StackWord(esp + 4 * i, &word);  // past the copy the platform kept, a word reads 0
      context->stack.push_back(word);
    }
  }
  m_context = std::move(context);
}

void CKrException::SetCatch(const char* function, const char* remark, const char* file, int32_t line) {
  m_function = function ? function : "";
  m_remark = remark ? remark : "";
  AddCatch(file, line);
}

void CKrException::AddCatch(const char* file, int32_t line) {
  const std::string name = FileNamePart(file);
  m_catchTrack.emplace_back(name, line);
  if (m_catchFile.empty() || m_catchLine == 0) {
    m_catchFile = name;
    m_catchLine = line;
  }
}

std::string CKrException::TypeName(int32_t type) {
  // Kinds 8 and 9 have null slots, so they print as "Type 8" and "Type 9", as do numbers outside
  // the table in the same form.
  if (type >= 0 && type < int32_t(std::size(kTypeNames)) && kTypeNames[type]) return kTypeNames[type];
  return FormatText("Type %d", type);
}

const char* CKrException::StructuredName(DWORD code) {
  for (const StructuredCode& row : kStructuredNames)
    if (row.code == code) return row.name;
  return "UNKNOWN";
}

void CKrException::Describe(std::string* out) const {
  std::string& text = *out;
  text = "A " + TypeName(m_type) + " Exception occurred, ";
  if (m_type == kSystem) text += std::string(StructuredName(DWORD(m_code))) + ", ";
  // Large codes read better in hex: 0xC0000005 is -1073741819 as a signed value and prints as hex,
  // while -192 stays decimal. Widening to 64 bits comes first because the absolute value of the
  // lowest int32_t doesn't fit in 32.
  if (std::abs(int64_t(m_code)) >= 10000)
    text += FormatText("Error Code = 0x%08X\n\n", uint32_t(m_code));
  else
    text += FormatText("Error Code = %d\n\n", m_code);
  if (!m_file.empty()) text += "File: " + m_file + "\n\n";
  // The application name comes from the tracker that is current now, not from the copy taken at
  // construction, so it is left out once no tracker exists.
  if (CKrCallTracker* tracker = CKrCallTracker::Current())
    text += FormatText("Caught in %s at: %s Line: %d\n", tracker->m_applicationName.c_str(),
                       m_catchFile.c_str(), m_catchLine);
  else
    text += FormatText("Caught at: %s Line: %d\n", m_catchFile.c_str(), m_catchLine);
  if (!m_function.empty()) text += "Function: " + m_function + "\n";
  if (!m_remark.empty()) text += "Remark: " + m_remark + "\n";
  text += "\n";
  if (!m_phase.empty()) text += "Phase: " + m_phase + "\n";
  if (!m_record.empty()) text += "Record: " + m_record + "\n";
  if (!m_step.empty()) text += "Step: " + m_step + "\n";
  text += "\n";
  if (m_cause != 0) text += FormatText("Exception Cause: %d\n", m_cause);
  if (!m_errorMessage.empty()) text += "ExcErrorMsg: " + m_errorMessage + "\n";
  if (!m_additionalInfo.empty()) text += "ExcAddlInfo: " + m_additionalInfo + "\n";
  if (m_context && m_context->code != 0) {
    const CONTEXT& c = m_context->context;
    text += "\nRegisters:\n";
    text += FormatText("EIP  %08X\tESP  %08X\tEBP  %08X\n", c.Eip, c.Esp, c.Ebp);
    text += FormatText("EAX  %08X\tEBX  %08X\tECX  %08X\n", c.Eax, c.Ebx, c.Ecx);
    text += FormatText("EDX  %08X\tESI  %08X\tEDI  %08X\n", c.Edx, c.Esi, c.Edi);
    text += FormatText("\nException Address:  %08X\n", m_context->address);
  }
  if (!m_functionTrack.empty()) {
    text += "\nTrack of Functions:\n";
    int32_t position = 0;
    for (const CKrTrackItem& item : m_functionTrack) {
      ++position;
      // The arrow marks the entry whose 1-based position equals the recorded depth. With three
      // entries and a depth of 2 it points at the second, and the third is a call that had already
      // ended. A depth of 0 gives no arrow.
      text += FormatText("%s%s in: %s at: %d\n", position == m_depthAtFault ? "--->" : "    ",
                         item.function.c_str(), item.file.c_str(), item.line);
    }
  }
  if (!m_catchTrack.empty()) {
    // Adds a blank line only if the text doesn't already end with one. The size test keeps size()
    // - 2 from wrapping round.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) text += "\n";
    text += "Track of Catches:\n";
    for (const auto& [file, line] : m_catchTrack) text += FormatText("    %s Line: %d\n", file.c_str(), line);
  }
}

std::string CKrException::StackDump() const {
  if (!m_context || m_context->stack.empty() || m_context->stackBase == 0) return std::string();
  const CKrSeContext& c = *m_context;
  std::string text = "Stack Dump:\n";
  text += FormatText("\nStackBase = %08X  Size = %u", uint32_t(c.stackBase), c.wordCount);
  if (c.wordCount == kMaxStackWords) text += "Very large stack - trucncating to MAX_Stack";
  std::string row;
  auto addBytes = [&](uint32_t word) {
    for (int b = 0; b < 4; ++b) {
      // Bytes are taken lowest first, as they lie in x86 memory, so the word 0x44434241 shows as
      // "ABCD".
      const uint8_t byte = uint8_t(word >> (8 * b));
      // Only printable characters: control bytes would break the report's lines.
      row += byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
    }
  };
  const size_t count = c.stack.size();
  for (size_t i = 0; i < count; ++i) {
    // Each row holds four words and opens with the address of its first, so row addresses go up by
    // 16.
    if (i % 4 == 0)
      text += FormatText("\n%08X:  %08X", uint32_t(c.stackPointer + 4 * i), c.stack[i]);
    else
      text += FormatText("  %08X", c.stack[i]);
    addBytes(c.stack[i]);
    if (i % 4 == 3) {
      text += "  " + row;
      row.clear();
    }
  }
  if (count % 4 != 0) {
    // Each missing word takes ten spaces, two for the gap and eight for the digits, so the text
    // column of a short last row lines up with the rows above.
    for (size_t missing = 4 - count % 4; missing > 0; --missing) text += "          ";
    text += "  " + row;
  }
  return text;
}

std::string CKrException::WriteFatalReport(const char* name) {
  CKrCallTracker* tracker = CKrCallTracker::Current();
  const std::string application = tracker ? tracker->m_applicationName : "";
  const std::string folder = tracker ? tracker->m_reportFolder : "";
  SYSTEMTIME now{};
  GetLocalTime(&now);
  int32_t& count = Analyzer().fatalReportCount;
  // The first report has no suffix, the second gets "_1", which keeps apart two reports made
  // within the same second. The count goes up even when the caller supplies the name or the write
  // fails.
  const std::string suffix = count > 0 ? FormatText("_%d", count) : "";
  ++count;
  const std::string fileName =
      name ? std::string(name)
           : FormatText("Fail_%s_%02d%02d%02d_%02d%02d%02d%s.txt", application.c_str(), now.wYear % 100,
                        now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, suffix.c_str());
  std::string body;
  Describe(&body);
  body += "\n" + StackDump() + "\n";
  CPsPath path(folder);
  // Without a report folder the bare file name is used, which is relative to the current
  // directory.
  if (folder.empty())
    path = CPsPath(fileName);
  else
    path.Append(fileName);
  const std::string header =
      FormatText("* %s Fatal Error at %d/%d/%d %d:%02d:%02d\n\n* %s\n\n", application.c_str(), now.wMonth,
                 now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, path.Text().c_str());
  try {
    CFile file(path.Text().c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.Write(header.data(), UINT(header.size()));
    file.Write(body.data(), UINT(body.size()));
    file.Close();
  } catch (CException* e) {
    // A failed write ends here and shows only as an empty return value, so reporting one error
    // doesn't raise another file exception. The class library's exception object has to be
    // released with Delete.
    e->Delete();
    return std::string();
  }
  return path.Text();
}

// The exception is built before unwinding starts, so it records the depth at the fault itself. It
// is thrown as a pointer, so a handler must catch CKrException* and delete the object.
void SeTranslator(DWORD code, const FaultContext& fault) { throw new CKrException(code, fault); }

}  // namespace qm
