// Crash reports. The texts keep their x86 register labels; the values are the low 32 bits of the
// host's registers. The report text grows as needed, and every stack word comes from the guarded
// copy the fault record holds, so a report never faults again.
#include "foundation/crash_report.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ps_path.h"
#include "foundation/trace.h"

namespace qm {

namespace {

// Turns a processor fault into a thrown object and renders it as a message box, a report file and
// trace lines. InstallSeTranslator hooks the current thread; a fault then reaches
// TranslateStructuredException, whose CSEException copies what the fault record holds, so the
// catcher can format it later. StackDump measures from the saved stack pointer up to the
// process-wide g_stackBase, so a base must be recorded before a dump can have rows. Class library
// exceptions take a shorter route: a small function picks title and detail, then Report shows a
// box and writes a brief file under the same naming scheme.
constexpr uint64_t kMaxStack = 4000000;
constexpr const char* kSupportAddress = "http://www.morlith.com/support/";
constexpr const char* kExceptionCaption = "Morlith Exception";

// The replaced translator may itself be null, so t_previous cannot show whether ours is in place;
// t_installed does. Both are per thread, while g_stackBase is shared by all threads and holds the
// last base set.
thread_local SeTranslatorFunction t_previous = nullptr;
thread_local bool t_installed = false;
uintptr_t g_stackBase = 0;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One call yields at most 511 characters, because vsnprintf cuts the rest. Long texts are
// therefore joined from several calls.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  return buffer;
}

// Fallback for the message boxes only; the report files use an empty name when none is given.
std::string AppName(const char* applicationName) { return applicationName ? applicationName : "Morlith"; }

// The format must take six integers in the order month, day, year, hour, minute, second. 5 March
// 2024, 06:07:08 comes out as "03/05/24 06:07:08" with the callers' layout.
std::string Stamp(const char* format, const SYSTEMTIME& t) {
  return Format(format, t.wMonth, t.wDay, t.wYear % 100, t.wHour, t.wMinute, t.wSecond);
}

void WriteReportFile(const std::string& path, const std::string& text) {
  // A failed write is only traced, so a caller that needs the outcome has to look for the file, as
  // WriteCrashReport does.
  if (!ReplaceFileAtomically(path, text)) TraceLabeled("Unable to write report file", path.c_str(), 1);
}

// Splits at CR LF and traces each line.
void TraceLines(const std::string& text, size_t maxLines) {
  size_t count = 0;
  for (size_t start = 0; start <= text.size() && count < maxLines;) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Blank lines are neither traced nor counted, so maxLines limits the lines that carry text.
    if (end > start) {
      TraceMsg(text.substr(start, end - start).c_str(), 3);
      ++count;
    }
    // After the last piece end equals text.size(), so this step moves start past the size and ends
    // the loop.
    start = end + 2;
  }
}

}  // namespace

// Everything is copied out of the context, so the object does not depend on the fault record after
// construction. m_stackPointer keeps the full host value beside the 32-bit esp, because StackDump
// subtracts it from a full-width base.
CSEException::CSEException(DWORD code, const FaultContext& context)
    : m_code(code), m_stackPointer(context.stackPointer) {
  // The report carries the 32-bit processor context and the exception record's address (the
  // faulting instruction), as the platform's x86 view of the fault gives them.
  const CONTEXT c = X86ContextOf(context);
  m_contextFlags = c.ContextFlags;
  m_registers.eax = c.Eax;
  m_registers.ebx = c.Ebx;
  m_registers.ecx = c.Ecx;
  m_registers.edx = c.Edx;
  m_registers.esi = c.Esi;
  m_registers.edi = c.Edi;
  m_registers.ebp = c.Ebp;
  m_registers.eip = c.Eip;
  m_registers.esp = c.Esp;
  m_registers.eflags = c.EFlags;
  m_registers.cs = uint16_t(c.SegCs);
  m_registers.ss = uint16_t(c.SegSs);
  m_registers.ds = uint16_t(c.SegDs);
  m_registers.es = uint16_t(c.SegEs);
  m_registers.fs = uint16_t(c.SegFs);
  m_registers.gs = uint16_t(c.SegGs);
  m_faultAddress = reinterpret_cast<uintptr_t>(ExceptionRecordOf(context).ExceptionAddress);
  m_codeBytes.assign(context.codeBytes, context.codeBytes + context.codeByteCount);
  // Without a stack copy m_stack stays empty, and StackDump then prints its heading but no rows.
  if (context.stack && context.stackBytes) m_stack.assign(context.stack, context.stack + context.stackBytes);
}

// With hasControl false the flags lack the low bit of kControlFlags. The reports then leave out
// the code bytes and replace the stack rows with a notice.
CSEException::CSEException(DWORD code, const CrashRegisters& registers, uint64_t stackPointer,
                           const std::vector<uint8_t>& code16, const std::vector<uint8_t>& stack,
                           uint64_t faultAddress, bool hasControl)
    : m_code(code),
      m_contextFlags(hasControl ? kControlFlags : 0x10000),
      m_registers(registers),
      m_stackPointer(stackPointer),
      m_codeBytes(code16),
      m_stack(stack),
      m_faultAddress(faultAddress) {}

std::string CSEException::ExceptionName() const {
  switch (m_code) {
    case 0xC0000005:
      return "Access violation";
    case 0xC000001D:
      return "Illegal instruction";
    case 0xC0000094:
      return "Divide by zero";
    default:
      return Format("Exception %08x", m_code);
  }
}

std::string CSEException::ShowReport(HWND owner, const char* applicationName) const {
  const CrashRegisters& r = m_registers;
  std::string text = AppName(applicationName) + ":  " + ExceptionName() + "\r\n\r\n" +
                     "An error has occurred during synchronization.\r\n" +
                     "The following url contains information on how to solve this problem:\r\n" +
                     kSupportAddress +
                     "\r\n\r\nRegisters:" + Format("\r\nEIP %08x\tESP %08x\tEBP %08x", r.eip, r.esp, r.ebp) +
                     Format("\r\nEAX %08x\tEBX %08x\tECX %08x", r.eax, r.ebx, r.ecx) +
                     Format("\r\nEDX %08x\tESI %08x\tEDI %08x", r.edx, r.esi, r.edi);
  // The limit cuts from the end, so an overlong application name costs register lines first. The
  // returned text is the cut one.
  if (text.size() > 1024) text.resize(1024);
  MessageBox(owner, text.c_str(), kExceptionCaption, MB_OK | MB_ICONERROR);
  return text;
}

// Prints rows of four words from the saved stack pointer up to the base. Each early return still
// delivers the heading and the base, followed by the reason why there are no rows.
std::string CSEException::StackDump() const {
  std::string text = "\r\n\r\nStack Dump:\r\n";
  uint64_t base = g_stackBase;
  text += Format("\r\nOurStackbase = %08x", uint32_t(base));
  if ((m_contextFlags & kControlFlags) != kControlFlags) return text + "\r\nStack not in Context";
  const uint64_t esp = m_stackPointer;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge distance. A
  // base that was never set is zero and also ends here.
  if (esp >= base) return text + "\r\nBad stack data";
  // The distance is rounded down to whole words first: 4000003 bytes count as 4000000 and pass,
  // 5000000 are cut to 4000000 above esp.
  if (((base - esp) & ~uint64_t(3)) > kMaxStack) {
    text += "Very large stack - trucncating to MAX_STACK";
    base = esp + kMaxStack;
    g_stackBase = uintptr_t(base);  // the truncated base stays for the rest of the process
  }
  auto word = [&](uint64_t address, uint32_t* out) {
    const uint64_t offset = address - esp;
    // All four bytes of the word must lie inside the copy; with 16 bytes held, offset 12 is the
    // last that passes.
    if (offset + 4 > m_stack.size()) return false;
    // The lowest address supplies the lowest byte, so bytes 00 01 02 03 print as 03020100.
    const uint8_t* p = m_stack.data() + offset;
    *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  };
  // The base only decides whether a row starts. With the base 10 bytes above esp, one full row is
  // printed and its last words reach past the base.
  for (uint64_t address = esp; address < base; address += 16) {
    uint32_t w[4];
    bool readable = true;
    for (int i = 0; i < 4 && readable; ++i) readable = word(address + 4 * uint64_t(i), &w[i]);
    if (!readable) break;  // the copy ends at the first unreadable word
    text += Format("\r\n%08x:\t%08x\t%08x\t%08x\t%08x", uint32_t(address), w[0], w[1], w[2], w[3]);
  }
  return text;
}

// Builds the file text first and writes it, then repeats the same parts in the trace. A null
// extraText drops its paragraph from both.
std::string CSEException::WriteCrashReport(HMODULE module, const char* applicationName, const char* folder,
                                           const char* extraText) const {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string app = applicationName ? applicationName : "";
  const CrashRegisters& r = m_registers;
  const std::string fatal = Stamp((app + " Fatal Error at %02d/%02d/%02d %02d:%02d:%02d").c_str(), now);
  const std::string errorLine = app + " Error:  " + ExceptionName();
  const std::string registerLines[4] = {
      Format("EAX=%08x  CS=%04x  EIP=%08x  EFlags=%08x", r.eax, r.cs, r.eip, r.eflags),
      Format("EBX=%08x  SS=%04x  ESP=%08x  EBP=%08x", r.ebx, r.ss, r.esp, r.ebp),
      Format("ECX=%08x  DS=%04x  ESI=%08x  FS=%04x", r.ecx, r.ds, r.esi, r.fs),
      Format("EDX=%08x  ES=%04x  EDI=%08x  GS=%04x", r.edx, r.es, r.edi, r.gs)};
  std::string bytes;
  const bool control = (m_contextFlags & kControlFlags) == kControlFlags;
  if (control)
    for (uint8_t b : m_codeBytes) bytes += Format("%02x ", b);

  std::string text = fatal + "\r\n\r\n";
  if (extraText) text += std::string(extraText) + "\r\n\r\n";
  text += errorLine + "\r\n\r\nRegisters:\r\n";
  for (const std::string& line : registerLines) text += "\r\n" + line;
  if (control) text += "\r\n\r\nBytes at CS:EIP:\r\n\r\n" + bytes;
  text += Format("\r\n\r\nException Address: %08x", uint32_t(m_faultAddress));
  // Called once and reused for the trace, because StackDump may move g_stackBase. A second call
  // would then print the moved base and omit the notice about the large stack.
  const std::string dump = StackDump();
  text += dump;

  const std::string path = CrashReportPath(module, applicationName, folder);
  WriteReportFile(path, text);

  // The trace level stays at 5 after the report. Timestamps are off only while the block is
  // traced, and are switched on at the end whatever their earlier state.
  SetTraceLevel(5);
  TraceMsg(fatal.c_str(), 3);
  SetTraceTimestamps(false);
  if (extraText) TraceMsg(extraText, 3);
  TraceMsg(errorLine.c_str(), 3);
  TraceMsg("Registers:", 3);
  for (const std::string& line : registerLines) TraceMsg(line.c_str(), 3);
  if (control) TraceMsg(("\r\nBytes at CS:EIP:\r\n\r\n" + bytes).c_str(), 3);
  TraceLines(dump, 100);
  SetTraceTimestamps(true);
  return FileExists(path) ? path : std::string();
}

// The name resolves to one second, so two reports for the same application within a second get the
// same path. The date runs year, month, day here, unlike the month-first order inside the report.
std::string CrashReportPath(HMODULE module, const char* applicationName, const char* folder) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::string app = applicationName ? applicationName : "";
  for (char& c : app)
    if (c == ' ') c = '_';
  const std::string base = Format("Fail_%s_%02d%02d%02d_%02d%02d%02d", app.c_str(), t.wYear % 100, t.wMonth,
                                  t.wDay, t.wHour, t.wMinute, t.wSecond);
  // The separator is added here, so the folder is expected without a trailing one.
  if (folder && *folder) return std::string(folder) + "\\" + base + ".TXT";
  char own[MAX_PATH] = {};
  GetModuleFileName(module, own, sizeof own);
  std::string dir = own;
  const size_t slash = dir.find_last_of("\\/");
  // Keeps the separator at the end of the directory. If the module path has none, dir becomes
  // empty and the result is a bare file name.
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  return dir + base + ".TXT";
}

void InstallSeTranslator(uintptr_t stackBase) {
  // Recorded before the switch is read, so the base is set even when "NoCSE" keeps the translator
  // out.
  g_stackBase = stackBase;
  int32_t off = 0;
  ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, "NoCSE", &off);
  if (off != 0) return;
  // Pair each install with RestoreSeTranslator on the same thread. A second install in a row would
  // save our own translator as the previous one and lose the original.
  t_previous = SetSeTranslator(&TranslateStructuredException);
  t_installed = true;
}

void RestoreSeTranslator() {
  // Makes the call harmless on a thread where nothing was installed, for example when "NoCSE" was
  // set.
  if (!t_installed) return;
  SetSeTranslator(t_previous);
  t_previous = nullptr;
  t_installed = false;
}

bool IsSeTranslatorInstalled() { return t_installed; }
uintptr_t GetCrashStackBase() { return g_stackBase; }
void SetCrashStackBase(uintptr_t base) { g_stackBase = base; }

void TranslateStructuredException(DWORD code, const FaultContext& context) {
  // Thrown as a pointer: handlers must catch CSEException* and delete the object when done.
  throw new CSEException(code, context);
}

// Puts the title and optional detail ahead of the fixed advice. Unlike ShowReport it has no owner
// window and sets no length limit.
std::string ShowExceptionBox(const char* applicationName, const char* title, const char* detail) {
  std::string text = AppName(applicationName) + ":  " + (title ? title : "");
  if (detail) text += std::string("\r\n\r\n") + detail;
  text += std::string("\r\n\r\n") + "An error has occurred during synchronization.\r\n" +
          "The following url contains information on how to solve this problem:\r\n" + kSupportAddress;
  MessageBox(nullptr, text.c_str(), kExceptionCaption, MB_OK | MB_ICONERROR);
  return text;
}

// Returns the path even if the write failed, whereas WriteCrashReport returns an empty string when
// no file is found.
std::string WriteUnexpectedExceptionReport(HMODULE module, const char* applicationName, const char* folder,
                                           const char* extraText, const char* errorText, const char* detail) {
  SetTraceLevel(5);
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::string app = applicationName ? applicationName : "";
  std::string text = Stamp(
      (app + ": An Unexpected Exception Occurred at %02d/%02d/%02d %02d:%02d:%02d\r\n\r\n").c_str(), now);
  if (extraText) text += std::string(extraText) + "\r\n\r\n";
  text += app + " Error:  " + (errorText ? errorText : "(Unknown Exception)");
  if (detail) text += std::string("\r\n\r\n") + detail;
  text += "\r\n";
  const std::string path = CrashReportPath(module, applicationName, folder);
  WriteReportFile(path, text);
  TraceLines(text, 100);
  return path;
}

namespace {
// The title serves twice, as the box heading and as the error text in the file. The report's time
// and name are taken after ShowExceptionBox returns.
void Report(HMODULE module, const char* app, const char* folder, const char* extra, const char* title,
            const char* detail) {
  ShowExceptionBox(app, title, detail);
  WriteUnexpectedExceptionReport(module, app, folder, extra, title, detail);
}
}  // namespace

// Like the other functions below, it does not delete the exception, which stays with the caller.
void ReportMemoryException(CMemoryException*, HMODULE module, const char* app, const char* folder,
                           const char* extra) {
  Report(module, app, folder, extra, "Out of Memory", nullptr);
}

void ReportFileException(CFileException* e, HMODULE module, const char* app, const char* folder,
                         const char* extra) {
  // A null exception still gives a report, with cause 0 and the file name "Unknown".
  const int cause = e ? e->m_cause : 0;
  const std::string name = e && !e->m_strFileName.empty() ? e->m_strFileName : "Unknown";
  const std::string detail =
      Format("Error: %s (%d) on file <%s>", CFileException::CauseName(cause), cause, name.c_str());
  Report(module, app, folder, extra, "File I/O Error", detail.c_str());
}

void ReportResourceException(CResourceException*, HMODULE module, const char* app, const char* folder,
                             const char* extra) {
  Report(module, app, folder, extra, "Resource Error", nullptr);
}

void ReportOleException(COleException* e, HMODULE module, const char* app, const char* folder,
                        const char* extra) {
  const int32_t sc = e ? e->m_sc : 0;
  // The same status is shown signed and as hex: 0x80004005 reads -2147467259 (0x80004005).
  const std::string detail = Format("OLE Exception status code = %d (0x%08X)", sc, uint32_t(sc));
  Report(module, app, folder, extra, "OLE Error", detail.c_str());
}

void ReportOleDispatchException(COleDispatchException* e, HMODULE module, const char* app, const char* folder,
                                const char* extra) {
  const std::string detail = Format("OLE Dispatch error code = %d %s", e ? int(e->m_wCode) : 0,
                                    e ? e->m_strDescription.c_str() : "");
  Report(module, app, folder, extra, "OLE Dispatch Error", detail.c_str());
}

}  // namespace qm
