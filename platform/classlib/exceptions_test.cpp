// Exception causes from Win32 errors, the cause names, messages and the throw-by-pointer helpers.
#include "platform/classlib/exceptions.h"

#include <gtest/gtest.h>

namespace {

// Checks the error-to-cause mapping, the cause names, the copying of messages into a caller's
// buffer, and the class each throw helper raises. The first two tests walk tables of inputs and
// expected results. The others throw or build real exceptions and read them back through
// GetErrorMessage and the runtime class data. Thrown objects live on the heap, so each handler
// ends with Delete().
TEST(FileExceptionTest, OsErrorsMapToCauses) {
  // Every cause that OsErrorToException can return has at least one row; 9999 and -1 exercise the
  // default branch.
  const struct {
    LONG os;
    int cause;
  } cases[] = {
      {0, CFileException::none},
      {2, CFileException::fileNotFound},
      {3, CFileException::badPath},
      {4, CFileException::tooManyOpenFiles},
      {5, CFileException::accessDenied},
      {6, CFileException::invalidFile},
      {16, CFileException::removeCurrentDir},
      {25, CFileException::badSeek},
      {30, CFileException::hardIO},
      {32, CFileException::sharingViolation},
      {33, CFileException::lockViolation},
      {38, CFileException::endOfFile},
      {39, CFileException::diskFull},
      {80, CFileException::accessDenied},
      {112, CFileException::diskFull},
      {9999, CFileException::generic},
      {-1, CFileException::generic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CFileException::OsErrorToException(c.os), c.cause) << "os error " << c.os;
  }
}

TEST(FileExceptionTest, CauseNames) {
  // Covers 0 to 14 plus the first value past either end; 3 is in range but has no name of its own.
  const struct {
    int cause;
    const char* name;
  } cases[] = {
      {0, "None"},
      {1, "Generic"},
      {2, "File Not Found"},
      {3, "Unknown I/O Error"},
      {4, "Too Many Open Files"},
      {5, "Access Denied"},
      {6, "Invalid File"},
      {7, "Remove Current Dir"},
      {8, "Directory Full"},
      {9, "Bad Seek"},
      {10, "Hard IO"},
      {11, "Sharing Violation"},
      {12, "Lock Violation"},
      {13, "Disk Full"},
      {14, "End Of File"},
      {15, "Unknown I/O Error"},
      {-1, "Unknown I/O Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(CFileException::CauseName(c.cause), c.name) << c.cause;
}

TEST(FileExceptionTest, ThrowOsErrorCarriesCauseErrorAndName) {
  try {
    CFileException::ThrowOsError(32, "C:\\Palm\\x.ctl");
    // Reached only if ThrowOsError came back without throwing.
    FAIL();
  } catch (CException* e) {
    auto* fe = dynamic_cast<CFileException*>(e);
    // ASSERT leaves the test on failure, which the reads through fe below depend on.
    ASSERT_NE(fe, nullptr);
    EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CFileException)));
    EXPECT_EQ(fe->m_cause, CFileException::sharingViolation);
    EXPECT_EQ(fe->m_lOsError, 32);
    EXPECT_EQ(fe->m_strFileName, "C:\\Palm\\x.ctl");
    char text[256];
    EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "Sharing Violation on file <C:\\Palm\\x.ctl>");
    // fe points to the same object, so this has to come after the last read through either
    // pointer.
    e->Delete();
  }
  CFileException::ThrowOsError(0);  // no error, no throw
}

TEST(ExceptionTest, GetErrorMessageCutsToTheBufferAndSaysWhenThereIsNone) {
  // Lives on the stack with the default bAutoDelete of TRUE, so Delete() must not be called on it.
  CMemoryException memory;
  char text[8] = "zzzzzzz";
  // Size 4 leaves room for three characters and the NUL, although the array itself holds 8.
  EXPECT_TRUE(memory.GetErrorMessage(text, 4));
  EXPECT_STREQ(text, "Out");
  EXPECT_FALSE(memory.GetErrorMessage(text, 0));  // writes nothing
  EXPECT_STREQ(text, "Out");

  CUserException user;
  EXPECT_FALSE(user.GetErrorMessage(text, sizeof text));
  EXPECT_STREQ(text, "");
}

TEST(ExceptionTest, HelpersThrowTheRightClassByPointer) {
  // Takes a plain function pointer, so helpers with arguments are wrapped in lambdas that capture
  // nothing.
  const auto classOf = [](void (*thrower)()) -> std::string {
    try {
      thrower();
    } catch (CException* e) {
      // Copied into a string before Delete() destroys the exception.
      std::string name = e->GetRuntimeClass()->m_lpszClassName;
      EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CException)));
      e->Delete();
      return name;
    }
    // A helper that failed to throw would end here, and the empty name would match no expected
    // class.
    return "";
  };
  EXPECT_EQ(classOf([] { AfxThrowMemoryException(); }), "CMemoryException");
  EXPECT_EQ(classOf([] { AfxThrowResourceException(); }), "CResourceException");
  EXPECT_EQ(classOf([] { AfxThrowUserException(); }), "CUserException");
  EXPECT_EQ(classOf([] { AfxThrowNotSupportedException(); }), "CNotSupportedException");
  EXPECT_EQ(classOf([] { AfxThrowArchiveException(CArchiveException::badIndex); }), "CArchiveException");
  EXPECT_EQ(classOf([] { AfxThrowFileException(CFileException::diskFull, 112); }), "CFileException");
  EXPECT_EQ(classOf([] { AfxThrowOleException(SCODE(0x80004005)); }), "COleException");
  EXPECT_EQ(classOf([] { AfxThrowOleDispatchException(7, "No such item"); }), "COleDispatchException");

  try {
    AfxThrowOleDispatchException(7, "No such item");
  } catch (COleDispatchException* e) {
    EXPECT_EQ(e->m_wCode, 7);
    char text[64];
    // The description is returned in place of a text built from code 7.
    EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
    EXPECT_STREQ(text, "No such item");
    e->Delete();
  }
}

}  // namespace
