// Processor faults as structured exceptions: the Windows exception codes of the signals a fault
// raises, a neutral record of the fault's context (registers, code bytes at the instruction
// pointer, stack words) with its 32-bit x86 view, and a guarded call that hands that record to the
// thread's translator.
// How a report names the codes and lays out the record is the report writers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win32/win_types.h"

// The 32-bit x86 processor context, as far as the crash reports copy it (204 bytes).
struct FLOATING_SAVE_AREA {
  DWORD ControlWord, StatusWord, TagWord, ErrorOffset, ErrorSelector, DataOffset, DataSelector;
  BYTE RegisterArea[80];
  DWORD Cr0NpxState;
};
struct CONTEXT {
  DWORD ContextFlags;
  DWORD Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  FLOATING_SAVE_AREA FloatSave;
  DWORD SegGs, SegFs, SegEs, SegDs;
  DWORD Edi, Esi, Ebx, Edx, Ecx, Eax;
  DWORD Ebp, Eip, SegCs, EFlags, Esp, SegSs;
};
static_assert(sizeof(CONTEXT) == 204);
// ContextFlags: which groups of registers the record holds.
constexpr DWORD CONTEXT_i386 = 0x10000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_i386 | 0x1;  // EBP, EIP, CS, EFLAGS, ESP, SS
constexpr DWORD CONTEXT_INTEGER = CONTEXT_i386 | 0x2;
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_i386 | 0x4;

constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
  DWORD NumberParameters;
  uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  CONTEXT* ContextRecord;
};

namespace qm {

// Exception codes of the faults the guarded call turns into structured exceptions.
constexpr DWORD kExceptionAccessViolation = 0xC0000005;
constexpr DWORD kExceptionInPageError = 0xC0000006;
constexpr DWORD kExceptionIllegalInstruction = 0xC000001D;
constexpr DWORD kExceptionArrayBoundsExceeded = 0xC000008C;
constexpr DWORD kExceptionFltDivideByZero = 0xC000008E;
constexpr DWORD kExceptionFltInexactResult = 0xC000008F;
constexpr DWORD kExceptionFltInvalidOperation = 0xC0000090;
constexpr DWORD kExceptionFltOverflow = 0xC0000091;
constexpr DWORD kExceptionFltUnderflow = 0xC0000093;
constexpr DWORD kExceptionIntDivideByZero = 0xC0000094;
constexpr DWORD kExceptionIntOverflow = 0xC0000095;
constexpr DWORD kExceptionPrivInstruction = 0xC0000096;
constexpr DWORD kExceptionStackOverflow = 0xC00000FD;
constexpr DWORD kExceptionDatatypeMisalignment = 0x80000002;
constexpr DWORD kExceptionBreakpoint = 0x80000003;
constexpr DWORD kExceptionSingleStep = 0x80000004;

// The exception code of a signal with its si_code. `nearStackPointer`: the faulting address lies
// where the stack ran out (just below the stack pointer, or inside the frame that stepped past the
// end of the stack).
QM_PLATFORM_API DWORD ExceptionCodeForSignal(int signal, int sigCode, bool nearStackPointer);

struct FaultRegister {
  char name[8];  // "RIP", "RSP", "RAX", ..., "EFLAGS", "CS"
  uint64_t value;
};

// What a report needs of a fault. Filled in the signal handler without the heap; the stack bytes
// live in a per-thread buffer that stays valid until the next fault on the same thread.
struct QM_PLATFORM_API FaultContext {
  static constexpr int kMaxRegisters = 32;
  static constexpr size_t kCodeBytes = 16;
  // Most stack bytes kept: the report writers cut their dumps at 4,000,000 bytes.
  static constexpr size_t kMaxStackBytes = 4000000 + 64;

  DWORD code = 0;
  int signal = 0;
  int sigCode = 0;
  uint64_t faultAddress = 0;        // the address the fault concerned (si_addr)
  uint64_t instructionPointer = 0;  // also among the registers
  uint64_t stackPointer = 0;
  uint64_t framePointer = 0;
  bool hasControl = false;   // instruction and stack pointers are known (not a synthetic record)
  bool writeAccess = false;  // an access violation: the instruction wrote (else it read or ran)

  FaultRegister registers[kMaxRegisters] = {};
  int registerCount = 0;

  uint8_t codeBytes[kCodeBytes] = {};
  size_t codeByteCount = 0;  // readable bytes at the instruction pointer (0..16)

  uint64_t stackBase = 0;          // the base the guarded call was given
  const uint8_t* stack = nullptr;  // copy of memory from stackPointer upward
  size_t stackBytes = 0;           // up to the base, the cap, or the first unreadable byte

  // Value of a register by name (case-sensitive, as in `registers`); 0 when absent.
  uint64_t Register(const char* name) const;
  void AddRegister(const char* name, uint64_t value);
  // The 32-bit word at `address` of the copied stack; false outside the copy.
  bool StackWord(uint64_t address, uint32_t* word) const;
};

// The thread's translator: called with the code and the record after a fault inside RunGuarded.
// It normally throws the caller's own exception object, which leaves RunGuarded. (The plain name
// SeTranslator is left to the report writers' own translator functions.)
using SeTranslatorFunction = void (*)(DWORD code, const FaultContext& context);

// Installs the calling thread's translator and returns the one it replaces (nullptr for none).
QM_PLATFORM_API SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator);

// Runs `body`. A processor fault inside it, on this thread, while a translator is installed,
// abandons the body (without unwinding its frames), and calls the translator with the record of
// the fault, the stack copied from the stack pointer up to `stackBase` (0: this call's own frame).
// Returns 0 when the body finished, else the code of the fault the translator let return.
// Without a translator a fault takes its ordinary course (the process ends).
QM_PLATFORM_API DWORD RunGuarded(const std::function<void()>& body, uintptr_t stackBase = 0);

// Copies up to `size` bytes from `address` without faulting; returns the count copied, which stops
// at the first unreadable byte. Safe in a signal handler.
QM_PLATFORM_API size_t ReadMemorySafely(uint64_t address, void* out, size_t size);

// The fault as a 32-bit x86 processor reports it (CONTEXT and EXCEPTION_RECORD above): the low 32
// bits of the matching registers (EAX from RAX, EIP from RIP ...), segment registers the host does
// not save are 0. ExceptionAddress is the faulting instruction; an access violation adds the
// write flag and the address it touched as its two parameters.
QM_PLATFORM_API CONTEXT X86ContextOf(const FaultContext& context);
QM_PLATFORM_API EXCEPTION_RECORD ExceptionRecordOf(const FaultContext& context);

}  // namespace qm
