/*
 * Walks movable and fixed memory blocks through allocation, locking, resizing and freeing. The
 * movable test follows one handle through its whole life, so each step depends on the lock count
 * left by the one before. The fixed test covers blocks whose handle is their address, and the size
 * limit.
 */
#include <cstring>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

using MemoryTest = qm::testing::MachineTest;

TEST_F(MemoryTest, MovableBlockGrowsKeepsItsBytesAndZeroesTheGrowth) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 8u);
  auto* bytes = static_cast<char*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_NE(static_cast<void*>(bytes), block) << "a movable block's handle is not its address";
  EXPECT_EQ(std::string(bytes, 8), std::string(8, '\0'));
  memcpy(bytes, "ABCDEFGH", 8);
  EXPECT_EQ(GlobalHandle(bytes), block);
  EXPECT_EQ(GlobalReAlloc(block, 16, GMEM_ZEROINIT), nullptr) << "locked: may not move";
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // With the count back at 0 the block may move: 8 old bytes are kept and 4 zero bytes follow.
  HGLOBAL grown = GlobalReAlloc(block, 12, GMEM_ZEROINIT);
  EXPECT_EQ(grown, block) << "the handle survives the move";
  EXPECT_EQ(GlobalSize(grown), 12u);
  bytes = static_cast<char*>(GlobalLock(grown));
  EXPECT_EQ(std::string(bytes, 12), std::string("ABCDEFGH\0\0\0\0", 12));
  EXPECT_EQ(GlobalFlags(grown), 1u);
  EXPECT_EQ(GlobalReAlloc(grown, 4, GMEM_MOVEABLE), grown) << "GMEM_MOVEABLE lets a locked block move";
  // This second lock brings the count to 2, so the first unlock below answers TRUE and the next
  // one FALSE.
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(grown)), 4), "ABCD");
  EXPECT_TRUE(GlobalUnlock(grown));
  EXPECT_FALSE(GlobalUnlock(grown));

  EXPECT_EQ(GlobalFree(grown), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalLock(grown), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalFree(grown), grown) << "a second free fails";
}

TEST_F(MemoryTest, FixedBlocksAndLimits) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 4);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed) << "a fixed block's handle is its address";
  EXPECT_EQ(GlobalHandle(fixed), fixed);
  // Resizing a fixed block changes its address and with it the handle; only the returned one is
  // valid afterwards.
  HGLOBAL moved = GlobalReAlloc(fixed, 4096, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), 4096u);
  LocalFree(moved);

  SetLastError(0);
  // One byte more than the largest size accepted.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T{0x80000000u}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  HGLOBAL block = GlobalAlloc(GHND, 16);
  EXPECT_EQ(GlobalReAlloc(block, SIZE_T{0x80000000u}, 0), nullptr);
  EXPECT_EQ(GlobalSize(block), 16u) << "a failed resize leaves the block as it was";
  GlobalFree(block);
}

}  // namespace
