// The class library's exceptions. They are thrown by pointer (`throw new CFileException(...)`, or
// through the AfxThrow... helpers) and the catcher calls Delete() when done. Each one can describe
// itself through GetErrorMessage. Mapping causes to the system's statuses is the foundation's job.
#pragma once

#include <string>

#include "platform/classlib/object.h"

using SCODE = int32_t;

class QM_PLATFORM_API CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  // An exception made on the heap deletes itself in Delete(); one made on the stack passes FALSE.
  explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
  ~CException() override = default;

  void Delete();
  // Copies the message (at most nMaxError - 1 characters and a NUL) into lpszError and returns TRUE;
  // FALSE with an empty buffer when the exception has no message of its own.
  virtual BOOL GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) const;

 protected:
  // The text GetErrorMessage copies; empty for none.
  virtual std::string MessageText() const;

  BOOL m_bAutoDelete;
};

class QM_PLATFORM_API CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API CResourceException : public CException {
  DECLARE_DYNAMIC(CResourceException)
 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API CNotSupportedException : public CException {
  DECLARE_DYNAMIC(CNotSupportedException)
 protected:
  std::string MessageText() const override;
};

// Thrown after the user has already been told (a cancelled dialog): it carries no message.
class QM_PLATFORM_API CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)
};

class QM_PLATFORM_API CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none = 0,
    generic = 1,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  explicit CFileException(int cause = none, LONG lOsError = -1, const char* lpszFileName = nullptr);

  // The cause that a Win32 error number stands for (unknown numbers give generic).
  static int OsErrorToException(LONG lOsError);
  // Throws a file exception for a Win32 error number; error 0 throws nothing.
  static void ThrowOsError(LONG lOsError, const char* lpszFileName = nullptr);
  // The cause's name: "File Not Found", "Sharing Violation" ...; "Unknown I/O Error" for causes
  // without a name of their own (3 and anything outside 0..14).
  static const char* CauseName(int cause);

  int m_cause;
  LONG m_lOsError;
  std::string m_strFileName;

 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)
 public:
  enum {
    none = 0,
    genericException = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7,
  };

  explicit CArchiveException(int cause = none, const char* lpszArchiveName = nullptr);

  int m_cause;
  std::string m_strFileName;

 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API COleException : public CException {
  DECLARE_DYNAMIC(COleException)
 public:
  explicit COleException(SCODE sc = 0) : m_sc(sc) {}

  SCODE m_sc;

 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API COleDispatchException : public CException {
  DECLARE_DYNAMIC(COleDispatchException)
 public:
  COleDispatchException(const char* lpszDescription, UINT nHelpID, WORD wCode);

  WORD m_wCode;     // the server's error word (0 when it gave an SCODE)
  SCODE m_scError;  // the server's SCODE (0 when it gave an error word)
  std::string m_strSource;
  std::string m_strDescription;
  std::string m_strHelpFile;
  DWORD m_dwHelpContext;

 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API CDBException : public CException {
  DECLARE_DYNAMIC(CDBException)
 public:
  explicit CDBException(SHORT nRetCode = 0) : m_nRetCode(nRetCode) {}

  SHORT m_nRetCode;
  std::string m_strError;
  std::string m_strStateNativeOrigin;

 protected:
  std::string MessageText() const override;
};

class QM_PLATFORM_API CDaoException : public CException {
  DECLARE_DYNAMIC(CDaoException)
 public:
  SCODE m_scode = 0;
  int m_nAfxDaoError = 0;
};

[[noreturn]] QM_PLATFORM_API void AfxThrowMemoryException();
[[noreturn]] QM_PLATFORM_API void AfxThrowResourceException();
[[noreturn]] QM_PLATFORM_API void AfxThrowNotSupportedException();
[[noreturn]] QM_PLATFORM_API void AfxThrowUserException();
[[noreturn]] QM_PLATFORM_API void AfxThrowFileException(int cause, LONG lOsError = -1,
                                                        const char* lpszFileName = nullptr);
[[noreturn]] QM_PLATFORM_API void AfxThrowArchiveException(int cause, const char* lpszArchiveName = nullptr);
[[noreturn]] QM_PLATFORM_API void AfxThrowOleException(SCODE sc);
[[noreturn]] QM_PLATFORM_API void AfxThrowOleDispatchException(WORD wCode, const char* lpszDescription,
                                                               UINT nHelpID = 0);
