// Structured exceptions and crash reports: the translator that turns a processor fault inside a
// guarded call into a thrown CSEException, the message box and the crash report file
// ("Fail_<application>_yymmdd_hhmmss.TXT") with registers, code bytes and a stack dump copied
// into the trace, and the short reports for the class library's own exceptions. The conduit's
// entry decides where to install the translator and which folder gets the reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"
#include "platform/crt/fault_context.h"
#include "platform/win32/win32.h"

namespace qm {

// Register values of the x86 context the reports print: the low 32 bits of the host's registers.
struct CrashRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, eip = 0, esp = 0, eflags = 0;
  uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

class CSEException {
 public:
  static constexpr uint32_t kControlFlags = 0x10001;

  CSEException(DWORD code, const FaultContext& context);
  // A record made by hand (tests, other report writers): registers, code bytes, the stack words
  // from `stackPointer` upward and the fault address.
  CSEException(DWORD code, const CrashRegisters& registers, uint64_t stackPointer,
               const std::vector<uint8_t>& code16, const std::vector<uint8_t>& stack, uint64_t faultAddress,
               bool hasControl);
  ~CSEException() {}

  // "Access violation", "Illegal instruction", "Divide by zero" or "Exception %08x".
  std::string ExceptionName() const;
  // Message box "Morlith Exception" with the registers; the text it showed.
  std::string ShowReport(HWND owner, const char* applicationName) const;
  // The report file (in `folder`, else beside the module's own file) and its copy in the trace;
  // the path written, empty when the file could not be made.
  std::string WriteCrashReport(HMODULE module, const char* applicationName, const char* folder,
                               const char* extraText) const;
  // The stack-dump text (step 7 of the report).
  std::string StackDump() const;

  DWORD m_code = 0;
  uint32_t m_contextFlags = 0;
  CrashRegisters m_registers;
  uint64_t m_stackPointer = 0;  // the full host value
  std::vector<uint8_t> m_codeBytes;
  std::vector<uint8_t> m_stack;  // copy of the stack from m_stackPointer upward
  uint64_t m_faultAddress = 0;
};

// Reads "NoCSE"; unless it is non-zero installs the translator on this thread and keeps the one
// it replaces. The base is recorded for the stack dumps.
void InstallSeTranslator(uintptr_t stackBase);
void RestoreSeTranslator();
bool IsSeTranslatorInstalled();
uintptr_t GetCrashStackBase();
void SetCrashStackBase(uintptr_t base);
// The translator itself: throws a new CSEException.
[[noreturn]] void TranslateStructuredException(DWORD code, const FaultContext& context);

// Crash report file name for an application at the current local time.
std::string CrashReportPath(HMODULE module, const char* applicationName, const char* folder);

std::string ShowExceptionBox(const char* applicationName, const char* title, const char* detail);
std::string WriteUnexpectedExceptionReport(HMODULE module, const char* applicationName, const char* folder,
                                           const char* extraText, const char* errorText, const char* detail);
void ReportMemoryException(CMemoryException* e, HMODULE module, const char* applicationName,
                           const char* folder, const char* extraText);
void ReportFileException(CFileException* e, HMODULE module, const char* applicationName, const char* folder,
                         const char* extraText);
void ReportResourceException(CResourceException* e, HMODULE module, const char* applicationName,
                             const char* folder, const char* extraText);
void ReportOleException(COleException* e, HMODULE module, const char* applicationName, const char* folder,
                        const char* extraText);
void ReportOleDispatchException(COleDispatchException* e, HMODULE module, const char* applicationName,
                                const char* folder, const char* extraText);

}  // namespace qm
