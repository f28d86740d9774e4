// The KrConduitMsg callback by message id: log and trace texts, the posted error code with its
// "still posted" rule, the tickle count, and an unknown id.
#include <gtest/gtest.h>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/engine_fixture.h"

namespace qm::testing {
namespace {

// Sends message ids through EngineKrConduitMsg and checks the return value, the posted code, the
// tickle count and the trace text. The trace runs at level 5 because the handler writes its tickle
// line only above level 4. TraceText closes the trace before reading it, so a test calls it after
// its last message.
class MessageTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetTraceLevel(5);
    OpenTraceFile("C:\\qm\\trace.txt", "Messages");
  }
  std::string TraceText() {
    CloseTraceFile(0);
    return FileText("C:\\qm\\trace.txt");
  }
  static intptr_t Text(const char* text) { return reinterpret_cast<intptr_t>(text); }
};

TEST_F(MessageTest, EachIdDoesItsOneThingAndAlwaysAnswersZero) {
  // Row order matters, since the rows share the engine's kept state: code 7 arrives while 5 is
  // posted and is only traced, and the two tickles are numbered 1 and 2.
  struct Case {
    uint32_t id;
    intptr_t value;
    const char* module;
    const char* traced;  // null: nothing particular
  } const cases[] = {
      {0, 0, "Vantry", nullptr},
      {1, Text("A log line"), "Vantry", "A log line"},
      {2, Text("A trace line"), nullptr, "A trace line"},
      {3, 5, "Tollick", "Posted Error Code 5"},
      {3, 7, "Tollick", "Received Error Code 7, Error Code 5 still posted"},
      {4, 1, "Vantry", "Vantry:  TickleCB 1 Timer"},
      {4, 0, "Vantry", "Vantry:  TickleCB 2 Immediate"},
      {5, Text("Step"), "Vantry", nullptr},
      {6, Text("Detail"), "Vantry", nullptr},
      {99, 0, nullptr, "Unknown module sent Unknown Message ID = 99"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineKrConduitMsg(c.id, c.value, 0, c.module), 0) << c.id;
  EXPECT_EQ(GetPostedErrorCode(), 5) << "the first code stays posted";
  EXPECT_EQ(GetTickleCount(), 2);
  // A zero code is stored even over a posted one, which frees the slot for the next error.
  EXPECT_EQ(EngineKrConduitMsg(3, 0, 0, "Tollick"), 0);
  EXPECT_EQ(GetPostedErrorCode(), 0) << "code 0 replaces it";
  std::string trace = TraceText();
  for (const Case& c : cases) {
    if (!c.traced) continue;
    EXPECT_NE(trace.find(c.traced), std::string::npos) << c.traced << "\n" << trace;
  }
}

}  // namespace
}  // namespace qm::testing
