// Processor faults as structured exceptions: the Windows exception codes of the signals a fault
// raises, a neutral record of the fault's context (registers, code bytes at the instruction
// pointer, stack words), and a guarded call that hands that record to the thread's translator.
// How a report names the codes and lays out the record is the report writers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/win32/win_types.h"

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
// just below the stack pointer, i.e. the stack ran out.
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
  bool hasControl = false;  // instruction and stack pointers are known (not a synthetic record)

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
// It normally throws the caller's own exception object, which leaves RunGuarded.
using SeTranslator = void (*)(DWORD code, const FaultContext& context);

// Installs the calling thread's translator and returns the one it replaces (nullptr for none).
QM_PLATFORM_API SeTranslator SetSeTranslator(SeTranslator translator);

// Runs `body`. A processor fault inside it, on this thread, while a translator is installed,
// abandons the body (without unwinding its frames), and calls the translator with the record of
// the fault, the stack copied from the stack pointer up to `stackBase` (0: this call's own frame).
// Returns 0 when the body finished, else the code of the fault the translator let return.
// Without a translator a fault takes its ordinary course (the process ends).
QM_PLATFORM_API DWORD RunGuarded(const std::function<void()>& body, uintptr_t stackBase = 0);

// Copies up to `size` bytes from `address` without faulting; returns the count copied, which stops
// at the first unreadable byte. Safe in a signal handler.
QM_PLATFORM_API size_t ReadMemorySafely(uint64_t address, void* out, size_t size);

}  // namespace qm
