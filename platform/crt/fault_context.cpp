// Processor faults as structured exceptions: see fault_context.h. The handlers are installed once
// per process and stay; a fault outside a guarded call, or on a thread without a translator, goes
// on to whatever handled the signal before (by default: the process ends with that signal).
#include "platform/crt/fault_context.h"

#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace qm {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kAltStackSize = 64 * 1024;
// A segmentation fault this close below the stack pointer is the stack running out.
constexpr uint64_t kStackOverflowReach = 64 * 1024;

struct Guard {
  sigjmp_buf jump;
  uintptr_t stackBase = 0;
  uintptr_t frame = 0;  // the guarded call's own frame: the body's frames all lie below it
  Guard* previous = nullptr;
};

// Everything the handler touches for a thread, made before the first guarded call on it.
struct ThreadState {
  SeTranslatorFunction translator = nullptr;
  Guard* guard = nullptr;
  FaultContext record;
  std::unique_ptr<uint8_t[]> stackCopy;  // left uninitialised: untouched pages cost nothing
  std::unique_ptr<uint8_t[]> altStack;

  ~ThreadState() {
    if (!altStack) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == altStack.get()) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
  }
};

// The handler reads only the plain pointer; the owner frees the state when the thread ends.
thread_local ThreadState* t_state = nullptr;
thread_local std::unique_ptr<ThreadState> t_owner;

ThreadState& State() {
  if (!t_state) {
    t_owner = std::make_unique<ThreadState>();
    t_state = t_owner.get();
  }
  return *t_state;
}

struct sigaction g_previous[65];
std::once_flag g_installOnce;
std::atomic<int> g_pipeRead{-1}, g_pipeWrite{-1};
std::atomic<int> g_readMode{0};  // 0 unknown, 1 process_vm_readv works, 2 use the pipe probe

void PassOn(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& prev = g_previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // The default action: restore it and let the fault happen again on return, or, for a signal
  // that was sent rather than raised by an instruction, send it again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (info->si_code <= 0) raise(sig);
}

// Whether a segmentation fault at `address` is the stack running out. A push, a call or a stack
// probe faults just below the stack pointer. A frame that reaches past the end of the stack moves
// the stack pointer past it at once, and its first write can land anywhere in the frame, above the
// stack pointer; between the stack pointer and the guarded call's frame lies only the body's
// stack, so a fault there means the same.
bool StackRanOut(uint64_t address, uint64_t stackPointer, uint64_t guardFrame) {
  if (address <= stackPointer) return address + kStackOverflowReach >= stackPointer;
  return address < guardFrame;
}

void FillRegisters(FaultContext* fc, void* ucv) {
  auto* uc = static_cast<ucontext_t*>(ucv);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  struct Named {
    const char* name;
    int index;
  };
  static constexpr Named kRegs[] = {{"RIP", REG_RIP}, {"RSP", REG_RSP},   {"RBP", REG_RBP}, {"RAX", REG_RAX},
                                    {"RBX", REG_RBX}, {"RCX", REG_RCX},   {"RDX", REG_RDX}, {"RSI", REG_RSI},
                                    {"RDI", REG_RDI}, {"R8", REG_R8},     {"R9", REG_R9},   {"R10", REG_R10},
                                    {"R11", REG_R11}, {"R12", REG_R12},   {"R13", REG_R13}, {"R14", REG_R14},
                                    {"R15", REG_R15}, {"EFLAGS", REG_EFL}};
  for (const Named& r : kRegs) fc->AddRegister(r.name, static_cast<uint64_t>(g[r.index]));
  const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  fc->AddRegister("CS", csgsfs & 0xFFFF);
  fc->AddRegister("GS", (csgsfs >> 16) & 0xFFFF);
  fc->AddRegister("FS", (csgsfs >> 32) & 0xFFFF);
  // Kernels that save the stack segment say so in the context's flags.
  constexpr unsigned long kContextHasSs = 0x2;
  if (uc->uc_flags & kContextHasSs) fc->AddRegister("SS", (csgsfs >> 48) & 0xFFFF);
  // Bit 1 of the page-fault error code: the access was a write.
  fc->writeAccess = (static_cast<uint64_t>(g[REG_ERR]) & 0x2) != 0;
  fc->instructionPointer = static_cast<uint64_t>(g[REG_RIP]);
  fc->stackPointer = static_cast<uint64_t>(g[REG_RSP]);
  fc->framePointer = static_cast<uint64_t>(g[REG_RBP]);
  fc->hasControl = true;
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  fc->AddRegister("PC", m.pc);
  fc->AddRegister("SP", m.sp);
  fc->AddRegister("PSTATE", m.pstate);
  static constexpr const char* kX[] = {"X0",  "X1",  "X2",  "X3",  "X4",  "X5",  "X6",  "X7",  "X8",  "X9",
                                       "X10", "X11", "X12", "X13", "X14", "X15", "X16", "X17", "X18", "X19",
                                       "X20", "X21", "X22", "X23", "X24", "X25", "X26", "X27", "X28", "X29"};
  for (int i = 0; i < 29 && fc->registerCount < FaultContext::kMaxRegisters; ++i)
    fc->AddRegister(kX[i], m.regs[i]);
  fc->instructionPointer = m.pc;
  fc->stackPointer = m.sp;
  fc->framePointer = m.regs[29];
  fc->hasControl = true;
#else
  (void)uc;
  (void)fc;
#endif
}

void OnFault(int sig, siginfo_t* info, void* uc) {
  const int savedErrno = errno;
  ThreadState* st = t_state;
  Guard* guard = st ? st->guard : nullptr;
  if (!guard || !st->translator) {
    errno = savedErrno;
    PassOn(sig, info, uc);
    return;
  }
  FaultContext& fc = st->record;
  fc.registerCount = 0;
  fc.hasControl = false;
  fc.writeAccess = false;
  fc.instructionPointer = fc.stackPointer = fc.framePointer = 0;
  fc.signal = sig;
  fc.sigCode = info->si_code;
  fc.faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
  FillRegisters(&fc, uc);
  const bool nearStack =
      sig == SIGSEGV && fc.hasControl && StackRanOut(fc.faultAddress, fc.stackPointer, guard->frame);
  fc.code = ExceptionCodeForSignal(sig, info->si_code, nearStack);
  fc.codeByteCount =
      fc.hasControl ? ReadMemorySafely(fc.instructionPointer, fc.codeBytes, FaultContext::kCodeBytes) : 0;
  fc.stackBase = guard->stackBase;
  fc.stack = st->stackCopy.get();
  fc.stackBytes = 0;
  if (fc.hasControl && guard->stackBase > fc.stackPointer) {
    uint64_t span = guard->stackBase - fc.stackPointer;
    if (span > FaultContext::kMaxStackBytes) span = FaultContext::kMaxStackBytes;
    fc.stackBytes = ReadMemorySafely(fc.stackPointer, st->stackCopy.get(), span);
  }
  errno = savedErrno;
  siglongjmp(guard->jump, 1);
}

void InstallHandlers() {
  int fds[2];
  if (pipe(fds) == 0) {
    g_pipeRead = fds[0];
    g_pipeWrite = fds[1];
  }
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
}

void EnsureAltStack(ThreadState& st) {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  if (!st.altStack) st.altStack.reset(new uint8_t[kAltStackSize]);
  stack_t alt{};
  alt.ss_sp = st.altStack.get();
  alt.ss_size = kAltStackSize;
  sigaltstack(&alt, nullptr);
}

size_t ReadByVm(uint64_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Writing memory into a pipe fails with EFAULT instead of faulting when it is unreadable.
// One pipe for the process: a spin lock (safe in a signal handler) keeps two threads' bytes apart.
size_t ReadByPipe(uint64_t address, void* out, size_t size) {
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  const int rd = g_pipeRead, wr = g_pipeWrite;
  if (rd < 0 || wr < 0) return 0;
  while (busy.test_and_set(std::memory_order_acquire)) sched_yield();
  const ssize_t n = write(wr, reinterpret_cast<const void*>(address), size);
  size_t got = 0;
  while (n > 0 && got < static_cast<size_t>(n)) {
    const ssize_t r = read(rd, static_cast<uint8_t*>(out) + got, static_cast<size_t>(n) - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  busy.clear(std::memory_order_release);
  return got;
}

}  // namespace

DWORD ExceptionCodeForSignal(int signal, int sigCode, bool nearStackPointer) {
  switch (signal) {
    case SIGSEGV:
      return nearStackPointer ? kExceptionStackOverflow : kExceptionAccessViolation;
    case SIGBUS:
      return sigCode == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
    case SIGILL:
      return sigCode == ILL_PRVOPC || sigCode == ILL_PRVREG ? kExceptionPrivInstruction
                                                            : kExceptionIllegalInstruction;
    case SIGTRAP:
      return sigCode == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    case SIGFPE:
      switch (sigCode) {
        case FPE_INTOVF:
          return kExceptionIntOverflow;
        case FPE_FLTDIV:
          return kExceptionFltDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFltOverflow;
        case FPE_FLTUND:
          return kExceptionFltUnderflow;
        case FPE_FLTRES:
          return kExceptionFltInexactResult;
        case FPE_FLTINV:
          return kExceptionFltInvalidOperation;
        case FPE_FLTSUB:
          return kExceptionArrayBoundsExceeded;
        default:
          return kExceptionIntDivideByZero;  // FPE_INTDIV, and a divide error sent by hand
      }
    default:
      return kExceptionAccessViolation;
  }
}

uint64_t FaultContext::Register(const char* name) const {
  for (int i = 0; i < registerCount; ++i)
    if (std::strcmp(registers[i].name, name) == 0) return registers[i].value;
  return 0;
}

void FaultContext::AddRegister(const char* name, uint64_t value) {
  if (registerCount >= kMaxRegisters) return;
  FaultRegister& r = registers[registerCount++];
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.name[sizeof r.name - 1] = '\0';
  r.value = value;
}

bool FaultContext::StackWord(uint64_t address, uint32_t* word) const {
  if (!stack || address < stackPointer || address - stackPointer + 4 > stackBytes) return false;
  std::memcpy(word, stack + (address - stackPointer), 4);
  return true;
}

size_t ReadMemorySafely(uint64_t address, void* out, size_t size) {
  // Page by page, so the copy stops exactly at the first unreadable page.
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  size_t done = 0;
  while (done < size) {
    const uint64_t at = address + done;
    size_t chunk = static_cast<size_t>(page - at % page);
    if (chunk > size - done) chunk = size - done;
    uint8_t* dest = static_cast<uint8_t*>(out) + done;
    size_t got = 0;
    int mode = g_readMode.load(std::memory_order_relaxed);
    if (mode != 2) {
      got = ReadByVm(at, dest, chunk);
      if (mode == 0) {
        // Learn once whether the call is allowed here, by reading something surely readable.
        uint8_t probe = 0;
        static const uint8_t kKnown = 0x5A;
        mode = ReadByVm(reinterpret_cast<uint64_t>(&kKnown), &probe, 1) == 1 && probe == kKnown ? 1 : 2;
        g_readMode.store(mode, std::memory_order_relaxed);
        if (mode == 2) got = 0;
      }
    }
    if (mode == 2) got = ReadByPipe(at, dest, chunk);
    done += got;
    if (got < chunk) break;
  }
  return done;
}

CONTEXT X86ContextOf(const FaultContext& fc) {
  CONTEXT c{};
  c.ContextFlags = CONTEXT_i386;
  if (fc.registerCount > 0) c.ContextFlags |= CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  if (fc.hasControl) c.ContextFlags |= CONTEXT_CONTROL;
  auto low = [&](const char* name) { return static_cast<DWORD>(fc.Register(name)); };
  c.Eax = low("RAX");
  c.Ebx = low("RBX");
  c.Ecx = low("RCX");
  c.Edx = low("RDX");
  c.Esi = low("RSI");
  c.Edi = low("RDI");
  c.Ebp = static_cast<DWORD>(fc.framePointer ? fc.framePointer : fc.Register("RBP"));
  c.Eip = static_cast<DWORD>(fc.instructionPointer ? fc.instructionPointer : fc.Register("RIP"));
  c.Esp = static_cast<DWORD>(fc.stackPointer ? fc.stackPointer : fc.Register("RSP"));
  c.EFlags = low("EFLAGS");
  c.SegCs = low("CS");
  c.SegSs = low("SS");
  c.SegDs = low("DS");
  c.SegEs = low("ES");
  c.SegFs = low("FS");
  c.SegGs = low("GS");
  return c;
}

EXCEPTION_RECORD ExceptionRecordOf(const FaultContext& fc) {
  EXCEPTION_RECORD r{};
  r.ExceptionCode = fc.code;
  r.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(fc.instructionPointer));
  if (fc.code == kExceptionAccessViolation) {
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = fc.writeAccess ? 1 : 0;
    r.ExceptionInformation[1] = static_cast<uintptr_t>(fc.faultAddress);
  }
  return r;
}

SeTranslatorFunction SetSeTranslator(SeTranslatorFunction translator) {
  ThreadState& st = State();
  SeTranslatorFunction previous = st.translator;
  st.translator = translator;
  return previous;
}

DWORD RunGuarded(const std::function<void()>& body, uintptr_t stackBase) {
  std::call_once(g_installOnce, InstallHandlers);
  ThreadState& st = State();
  EnsureAltStack(st);
  if (!st.stackCopy) st.stackCopy.reset(new uint8_t[FaultContext::kMaxStackBytes]);
  Guard guard;
  guard.previous = st.guard;
  guard.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  guard.stackBase = stackBase ? stackBase : guard.frame;
  st.guard = &guard;
  if (sigsetjmp(guard.jump, 1) == 0) {
    try {
      body();
    } catch (...) {
      st.guard = guard.previous;
      throw;
    }
    st.guard = guard.previous;
    return 0;
  }
  // Back from a fault: the body's frames are abandoned; hand the record on.
  st.guard = guard.previous;
  const FaultContext record = st.record;
  if (st.translator) st.translator(record.code, record);
  return record.code;
}

}  // namespace qm
