// Processor faults inside a guarded call reach the thread's translator with their Windows code
// and a record of registers, code bytes and stack words; outside one they take their usual course.
#include "platform/crt/fault_context.h"

#include <alloca.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace qm {
namespace {

struct Translated {
  DWORD code;
  FaultContext context;
};

void Throwing(DWORD code, const FaultContext& context) { throw Translated{code, context}; }

// A page that faults on every access.
struct DeadPage {
  DeadPage() {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    at = static_cast<uint8_t*>(
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(at, 0xAB, size);
    mprotect(at + size, size, PROT_NONE);
  }
  ~DeadPage() { munmap(at, 2 * size); }
  uint8_t* dead() const { return at + size; }
  uint8_t* at;
  size_t size;
};

__attribute__((noinline, no_sanitize("address", "undefined"))) void Store(volatile uint8_t* p,
                                                                          volatile uint32_t* words) {
  (void)words;
  *p = 1;
}
// Called through a pointer the optimiser cannot see through, so the call is really made.
void (*volatile g_store)(volatile uint8_t*, volatile uint32_t*) = Store;

// The faulting write is made by a callee that is handed the markers: while the callee runs they
// must be in this frame, above the stack pointer. Were the write made here, this could be a leaf
// whose locals sit below the stack pointer (in the red zone), out of the stack copy; an optimiser
// also drops a call to a function it sees does nothing, noinline or not. The read after the call
// keeps it from becoming a tail call, which would give up this frame first. Each call marks its
// frame with a new value: words an earlier call left in the stack are not counted.
uint32_t g_marker = 0xFEEDFACE;
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteTo(volatile uint8_t* p) {
  ++g_marker;
  volatile uint32_t marker[4] = {g_marker, g_marker, g_marker, g_marker};
  g_store(p, marker);
  (void)marker[0];
}

__attribute__((noinline)) void IllegalInstruction() { asm volatile("ud2"); }

__attribute__((noinline)) void DivideByZero() {
  int eax = 1, edx = 0, divisor = 0;
  asm volatile("cltd\n\tidivl %2" : "+a"(eax), "+d"(edx) : "r"(divisor));
}

__attribute__((noinline)) void Breakpoint() { asm volatile("int3"); }

volatile bool g_deeper = true;

// Each level writes to the middle of its frame before it calls the next. Where the end of the
// stack falls in the frame that reaches it decides what faults: that write, above the stack
// pointer, or the call's push just below it.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(int depth) {
  volatile uint8_t frame[4096];
  frame[sizeof frame / 2] = static_cast<uint8_t>(depth);
  return (g_deeper ? Recurse(depth + 1) : 0) + frame[0];
}

// Recurses from `shift` bytes further down the stack, which moves the end of the stack within the
// frame that reaches it.
__attribute__((noinline, no_sanitize("address", "undefined"))) int RecurseShifted(size_t shift) {
  auto* pad = static_cast<volatile uint8_t*>(alloca(shift + 1));
  pad[0] = 0;
  return Recurse(0) + pad[0];
}

// Runs `body` guarded with the throwing translator and returns what reached it.
Translated Catch(const std::function<void()>& body, uintptr_t base = 0) {
  const SeTranslatorFunction previous = SetSeTranslator(Throwing);
  Translated got{0, {}};
  try {
    RunGuarded(body, base);
  } catch (const Translated& t) {
    got = t;
  }
  SetSeTranslator(previous);
  return got;
}

TEST(FaultCodes, SignalsMapToWindowsCodes) {
  struct {
    int signal, sigCode;
    bool nearStack;
    DWORD code;
  } const kCases[] = {
      {SIGSEGV, SEGV_MAPERR, false, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, true, 0xC00000FD},
      {SIGBUS, BUS_ADRALN, false, 0x80000002},   {SIGBUS, BUS_ADRERR, false, 0xC0000006},
      {SIGILL, ILL_ILLOPC, false, 0xC000001D},   {SIGILL, ILL_PRVOPC, false, 0xC0000096},
      {SIGILL, ILL_PRVREG, false, 0xC0000096},   {SIGFPE, FPE_INTDIV, false, 0xC0000094},
      {SIGFPE, FPE_INTOVF, false, 0xC0000095},   {SIGFPE, FPE_FLTDIV, false, 0xC000008E},
      {SIGFPE, FPE_FLTOVF, false, 0xC0000091},   {SIGFPE, FPE_FLTUND, false, 0xC0000093},
      {SIGFPE, FPE_FLTRES, false, 0xC000008F},   {SIGFPE, FPE_FLTINV, false, 0xC0000090},
      {SIGFPE, FPE_FLTSUB, false, 0xC000008C},   {SIGTRAP, TRAP_BRKPT, false, 0x80000003},
      {SIGTRAP, TRAP_TRACE, false, 0x80000004},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ExceptionCodeForSignal(c.signal, c.sigCode, c.nearStack), c.code)
        << c.signal << "/" << c.sigCode;
}

TEST(GuardedCall, FaultsReachTheTranslatorWithTheirRecord) {
  DeadPage page;
  const Translated segv = Catch([&] { WriteTo(page.dead()); });
  EXPECT_EQ(segv.code, 0xC0000005u);
  EXPECT_EQ(segv.context.faultAddress, reinterpret_cast<uint64_t>(page.dead()));
  EXPECT_TRUE(segv.context.hasControl);
  EXPECT_EQ(segv.context.Register("RIP"), segv.context.instructionPointer);
  EXPECT_EQ(segv.context.Register("RSP"), segv.context.stackPointer);
  EXPECT_NE(segv.context.Register("RSP"), 0u);
  EXPECT_EQ(segv.context.codeByteCount, 16u);
  // The faulting frame's words are in the stack copy.
  int markers = 0;
  for (uint64_t a = segv.context.stackPointer; a < segv.context.stackPointer + segv.context.stackBytes;
       a += 4) {
    uint32_t word = 0;
    if (segv.context.StackWord(a, &word) && word == g_marker) ++markers;
  }
  EXPECT_EQ(markers, 4);

  const Translated ill = Catch(IllegalInstruction);
  EXPECT_EQ(ill.code, 0xC000001Du);
  ASSERT_GE(ill.context.codeByteCount, 2u);
  EXPECT_EQ(ill.context.codeBytes[0], 0x0F);  // ud2 at the instruction pointer
  EXPECT_EQ(ill.context.codeBytes[1], 0x0B);

  EXPECT_EQ(Catch(DivideByZero).code, 0xC0000094u);
  EXPECT_EQ(Catch(Breakpoint).code, 0x80000003u);

  // The stack running out is reported as such, from the alternate stack, whether the fault is
  // below the stack pointer or up in the frame that stepped past the end of the stack: starting
  // points a quarter of a frame apart meet both.
  for (size_t shift : {0, 1024, 2048, 3072}) {
    const Translated overflow = Catch([shift] { RecurseShifted(shift); });
    EXPECT_EQ(overflow.code, 0xC00000FDu) << "shifted by " << shift;
    EXPECT_LE(overflow.context.stackBytes, FaultContext::kMaxStackBytes);
  }
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void ReadFrom(volatile uint8_t* p) {
  (void)*p;
}

// The x86 view the crash reports copy: 32-bit registers, the faulting instruction as the
// exception address, and for an access violation whether it wrote and where.
TEST(GuardedCall, X86ViewOfAFault) {
  DeadPage page;
  const Translated write = Catch([&] { WriteTo(page.dead()); });
  const CONTEXT c = X86ContextOf(write.context);
  EXPECT_EQ(c.ContextFlags & CONTEXT_CONTROL, CONTEXT_CONTROL);
  EXPECT_EQ(c.Eip, static_cast<DWORD>(write.context.instructionPointer));
  EXPECT_EQ(c.Esp, static_cast<DWORD>(write.context.stackPointer));
  EXPECT_EQ(c.Eax, static_cast<DWORD>(write.context.Register("RAX")));
  EXPECT_EQ(c.SegCs, static_cast<DWORD>(write.context.Register("CS")));
  EXPECT_NE(c.SegCs, 0u);
  const EXCEPTION_RECORD r = ExceptionRecordOf(write.context);
  EXPECT_EQ(r.ExceptionCode, 0xC0000005u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(r.ExceptionAddress), write.context.instructionPointer);
  ASSERT_EQ(r.NumberParameters, 2u);
  EXPECT_EQ(r.ExceptionInformation[0], 1u);
  EXPECT_EQ(r.ExceptionInformation[1], reinterpret_cast<uintptr_t>(page.dead()));

  const Translated read = Catch([&] { ReadFrom(page.dead()); });
  EXPECT_EQ(ExceptionRecordOf(read.context).ExceptionInformation[0], 0u);
  EXPECT_EQ(ExceptionRecordOf(Catch(DivideByZero).context).NumberParameters, 0u);

  // A record made by hand has no control registers.
  FaultContext synthetic;
  synthetic.AddRegister("RAX", 0x1234567890ULL);
  const CONTEXT s = X86ContextOf(synthetic);
  EXPECT_EQ(s.ContextFlags & CONTEXT_CONTROL, CONTEXT_i386);
  EXPECT_EQ(s.Eax, 0x34567890u);
}

TEST(GuardedCall, UnreadableCodeAndHugeStackDoNotFaultAgain) {
  DeadPage page;
  // Jump into the dead page: no code bytes can be read there. A base 5 MB up runs past the top of
  // the stack, so the copy is capped and stops at the first unreadable byte.
  int here = 0;
  const uintptr_t farBase = reinterpret_cast<uintptr_t>(&here) + 5 * 1024 * 1024;
  const Translated t = Catch([&] { reinterpret_cast<void (*)()>(page.dead())(); }, farBase);
  EXPECT_EQ(t.code, 0xC0000005u);
  EXPECT_EQ(t.context.instructionPointer, reinterpret_cast<uint64_t>(page.dead()));
  EXPECT_EQ(t.context.codeByteCount, 0u);
  EXPECT_EQ(t.context.stackBase, farBase);
  EXPECT_GT(t.context.stackBytes, 0u);
  EXPECT_LE(t.context.stackBytes, FaultContext::kMaxStackBytes);
}

TEST(GuardedCall, TranslatorsInstallAndRestorePerThread) {
  EXPECT_EQ(SetSeTranslator(Throwing), nullptr);
  EXPECT_EQ(SetSeTranslator(nullptr), Throwing);
  // A translator that returns: the guarded call reports the code itself.
  static DWORD seen = 0;
  const SeTranslatorFunction previous = SetSeTranslator([](DWORD code, const FaultContext&) { seen = code; });
  EXPECT_EQ(RunGuarded(IllegalInstruction), 0xC000001Du);
  EXPECT_EQ(seen, 0xC000001Du);
  EXPECT_EQ(RunGuarded([] {}), 0u);
  SetSeTranslator(previous);
  // An ordinary exception passes through, and the guard is gone afterwards.
  EXPECT_THROW(RunGuarded([] { throw 42; }), int);
  EXPECT_EQ(Catch([] {}).code, 0u);
}

TEST(SafeRead, StopsAtTheFirstUnreadableByte) {
  DeadPage page;
  std::vector<uint8_t> out(page.size * 2);
  EXPECT_EQ(ReadMemorySafely(reinterpret_cast<uint64_t>(page.at + page.size - 8), out.data(), 32), 8u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(ReadMemorySafely(reinterpret_cast<uint64_t>(page.dead()), out.data(), 16), 0u);
  EXPECT_EQ(ReadMemorySafely(0, out.data(), 16), 0u);
}

// Child processes fault for real: with a translator each reports its code and registers through
// a pipe; without one the fault ends the child.
TEST(GuardedCall, RealFaultsInChildProcesses) {
  struct Report {
    DWORD code;
    uint64_t rip, rsp;
    int registers;
  };
  struct {
    const char* what;
    void (*fault)();
    DWORD code;
  } const kCases[] = {
      {"access violation", [] { WriteTo(reinterpret_cast<uint8_t*>(16)); }, 0xC0000005},
      {"illegal instruction", IllegalInstruction, 0xC000001D},
      {"divide by zero", DivideByZero, 0xC0000094},
  };
  for (const auto& c : kCases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Report r{};
      SetSeTranslator(Throwing);
      try {
        RunGuarded(c.fault);
      } catch (const Translated& t) {
        r = {t.code, t.context.Register("RIP"), t.context.Register("RSP"), t.context.registerCount};
      }
      (void)!write(fds[1], &r, sizeof r);
      _exit(0);
    }
    close(fds[1]);
    Report r{};
    const ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof r)) << c.what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_NE(r.rip, 0u) << c.what;
    EXPECT_NE(r.rsp, 0u) << c.what;
    EXPECT_GE(r.registers, 18) << c.what;
  }

  const pid_t unguarded = fork();
  ASSERT_GE(unguarded, 0);
  if (unguarded == 0) {
    freopen("/dev/null", "w", stderr);
    RunGuarded([] { WriteTo(reinterpret_cast<uint8_t*>(16)); });  // no translator on this thread
    _exit(0);
  }
  int status = 0;
  waitpid(unguarded, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fault was swallowed";
}

}  // namespace
}  // namespace qm
