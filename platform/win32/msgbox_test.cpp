/*
 * Checks which answer MessageBox returns and what it journals, with answers coming from the
 * default button, the script file and a handler. Each test opens boxes with no owner, then
 * compares the return value and, in most tests, the entries read back from the journal. The
 * handler is global to the process, so the fixture clears it after each test. Strict mode ends the
 * process and is therefore tested in a child process.
 */
#include <cstdlib>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

class MessageBoxTest : public qm::testing::MachineTest {
 protected:
  // The handler of one test captures that test's locals by reference, so it must be gone before
  // the next test opens a box.
  void TearDown() override {
    qm::SetMessageBoxHandler({});
    MachineTest::TearDown();
  }
  // Entries keep their journal order, so an index here matches the order in which the boxes were
  // opened.
  std::vector<qm::JournalEntry> Boxes(const std::string& kind = "msgbox") {
    std::vector<qm::JournalEntry> boxes;
    for (auto& e : qm::ReadJournal())
      if (e.kind == kind) boxes.push_back(e);
    return boxes;
  }
};

TEST_F(MessageBoxTest, UnansweredBoxesTakeTheirDefaultButton) {
  struct Case {
    UINT type;
    int answer;
  } cases[] = {{MB_OK | MB_ICONSTOP, IDOK},
               {MB_OKCANCEL, IDOK},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
               {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY}};  // no third button: the first
  for (const Case& c : cases) EXPECT_EQ(MessageBox(nullptr, "text", "caption", c.type), c.answer) << c.type;
}

TEST_F(MessageBoxTest, ScriptedAnswersAreTakenInOrderAndEveryBoxIsJournaled) {
  qm::QueueMessageBoxAnswer("No");
  qm::QueueMessageBoxAnswer("cancel");
  // The line is used up all the same, which is why the fourth box below finds the script empty.
  qm::QueueMessageBoxAnswer("Yes");  // not a button of an OK box
  EXPECT_EQ(MessageBox(nullptr, "Line one\r\nLine two", "Quillmere\xAE Error",
                       MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND),
            IDNO);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
  EXPECT_EQ(MessageBox(nullptr, "t", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBox(nullptr, "t", "c", MB_YESNO), IDYES) << "script used up: default";

  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].Get("caption"), "Quillmere\xAE Error");
  EXPECT_EQ(boxes[0].Get("text"), "Line one\r\nLine two");
  EXPECT_EQ(boxes[0].Get("icon"), "question");
  EXPECT_EQ(boxes[0].Get("buttons"), "YesNo");
  EXPECT_EQ(boxes[0].Get("answer"), "No");
  EXPECT_EQ(boxes[0].Get("by"), "script");
  // MB_YESNO (0x4), MB_ICONQUESTION (0x20) and MB_SETFOREGROUND (0x10000) added together.
  EXPECT_EQ(boxes[0].Get("type"), "0x00010024");
  EXPECT_EQ(boxes[1].Get("icon"), "exclamation");
  EXPECT_EQ(boxes[2].Get("caption"), "Error");
  EXPECT_EQ(boxes[2].Get("invalid-answer"), "Yes");
  EXPECT_EQ(boxes[2].Get("by"), "default");
  EXPECT_EQ(boxes[3].Get("by"), "default");
}

TEST_F(MessageBoxTest, HandlerAnswersBeforeTheScript) {
  qm::QueueMessageBoxAnswer("OK");
  std::string seen;
  qm::SetMessageBoxHandler([&](const qm::MessageBoxRequest& box) {
    seen = box.caption + "|" + box.text;
    // MB_YESNO is the bit 0x4, which MB_OKCANCEL (0x1) lacks, so the second box gets 0 and goes on
    // to the script.
    return box.type & MB_YESNO ? IDYES : 0;
  });
  EXPECT_EQ(MessageBox(nullptr, "Proceed?", "Ask", MB_YESNO | MB_DEFBUTTON2), IDYES);
  EXPECT_EQ(seen, "Ask|Proceed?");
  // The default here is Cancel, so IDOK can only have come from the queued line.
  EXPECT_EQ(MessageBox(nullptr, "x", "y", MB_OKCANCEL | MB_DEFBUTTON2), IDOK) << "handler passed: script";
  EXPECT_EQ(Boxes()[0].Get("by"), "handler");
}

TEST_F(MessageBoxTest, StrictModeEndsTheProcessOnAnUnansweredBox) {
  // The variable is set in the child process only, so strict mode does not leak into other tests.
  // The journal the child wrote is read back by the parent.
  EXPECT_EXIT(
      {
        setenv("QM_MSGBOX_STRICT", "1", 1);
        MessageBox(nullptr, "Nobody expected this", "Surprise", MB_OK | MB_ICONINFORMATION);
      },
      ::testing::ExitedWithCode(qm::kUnexpectedMessageBoxExitCode), "");
  auto unexpected = Boxes("msgbox-unexpected");
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0].Get("text"), "Nobody expected this");
  EXPECT_EQ(unexpected[0].Get("icon"), "information");
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
