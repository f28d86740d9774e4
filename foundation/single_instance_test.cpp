// One running copy: a window of the class, or one with the exact title, means another copy runs;
// with activation it is restored and its last pop-up comes forward, without it nothing moves; the
// class is registered once.
#include "foundation/single_instance.h"

#include "foundation/test_support.h"

namespace qm {
namespace {

class SingleInstanceTest : public testing::FoundationTest {
 protected:
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    UnregisterClass("QmOtherCopy", nullptr);
    UnregisterClass("BrenlowClass", nullptr);
    FoundationTest::TearDown();
  }
  HWND Window(const char* className, const char* title, DWORD style) {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = className;
    RegisterClass(&windowClass);
    HWND w = CreateWindow(className, title, style, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(w);
    return w;
  }
  std::vector<HWND> windows_;
};

TEST_F(SingleInstanceTest, FindsTheClassThenTheTitleAndActivatesOnlyWhenAsked) {
  EXPECT_TRUE(FindRunningInstance("BrenlowClass", "Quillmere\xAE ", true));
  HWND titled = Window("QmOtherCopy", "Quillmere\xAE ", WS_VISIBLE);
  HWND other = Window("QmOtherCopy", "Something", WS_VISIBLE);
  SetForegroundWindow(other);
  EXPECT_FALSE(FindRunningInstance("BrenlowClass", "Quillmere\xAE ", false));
  EXPECT_EQ(GetForegroundWindow(), other) << "no activation asked";
  EXPECT_TRUE(FindRunningInstance("BrenlowClass", "Quillmere", true)) << "the title must match exactly";

  ASSERT_TRUE(RegisterMainWindowClass("BrenlowClass", nullptr));
  EXPECT_FALSE(RegisterMainWindowClass("BrenlowClass", nullptr)) << "registered once";
  HWND sheet =
      CreateWindow("BrenlowClass", "Sheet", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  windows_.push_back(sheet);
  ASSERT_NE(sheet, nullptr);
  ShowWindow(sheet, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(sheet));
  EXPECT_FALSE(FindRunningInstance("BrenlowClass", "Quillmere\xAE ", true));
  EXPECT_FALSE(IsIconic(sheet)) << "restored";
  EXPECT_EQ(GetForegroundWindow(), sheet);
  EXPECT_NE(GetForegroundWindow(), titled) << "the class is looked for first";
}

}  // namespace
}  // namespace qm
