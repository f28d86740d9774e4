// The exception classes, their messages, the Win32-error-to-cause table and the throw helpers.
#include "platform/classlib/exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

// Turns exception objects into message text, sorts Win32 error numbers into file causes and throws
// the classes by pointer. GetErrorMessage is the common way out for text: it calls the virtual
// MessageText, which a derived class may override, and copies the result into the caller's buffer.
// ThrowOsError passes a Win32 number through OsErrorToException and then to AfxThrowFileException,
// so the object carries both the broad cause and the raw number.
IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CResourceException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(COleException, CException)
IMPLEMENT_DYNAMIC(COleDispatchException, CException)
IMPLEMENT_DYNAMIC(CDBException, CException)
IMPLEMENT_DYNAMIC(CDaoException, CException)

void CException::Delete() {
  // The object is gone after this when the flag is set, so a handler must read all it needs before
  // calling Delete(). With the flag FALSE the call does nothing.
  if (m_bAutoDelete) delete this;
}

BOOL CException::GetErrorMessage(char* lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  // Set ahead of the buffer check, so the caller reads 0 here even when the call returns FALSE.
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  const std::string text = MessageText();
  // This must precede the subtraction below: nMaxError is unsigned, and 0 - 1 would wrap to a huge
  // limit.
  if (lpszError == nullptr || nMaxError == 0) return FALSE;
  // "Out of Memory" has 13 characters; with nMaxError 4, n is min(13, 3) = 3 and the buffer ends
  // up as "Out" plus the NUL.
  const size_t n = std::min<size_t>(text.size(), nMaxError - 1);
  std::memcpy(lpszError, text.data(), n);
  lpszError[n] = '\0';
  // The result tells whether there is a message, not whether it fitted: a cut text still gives
  // TRUE.
  return text.empty() ? FALSE : TRUE;
}

// CUserException and CDaoException inherit this, so GetErrorMessage returns FALSE for them.
std::string CException::MessageText() const { return {}; }

std::string CMemoryException::MessageText() const { return "Out of Memory"; }
std::string CResourceException::MessageText() const { return "Resource Error"; }
std::string CNotSupportedException::MessageText() const { return "Not Supported"; }

// ---- file exceptions ----

CFileException::CFileException(int cause, LONG lOsError, const char* lpszFileName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName ? lpszFileName : "") {}

const char* CFileException::CauseName(int cause) {
  // Indexed by the cause enum, so the order must follow it. The nullptr holds the place of badPath
  // (3) and keeps the later names at their own index.
  static const char* const kNames[] = {
      "None",          "Generic",           "File Not Found",     nullptr,          "Too Many Open Files",
      "Access Denied", "Invalid File",      "Remove Current Dir", "Directory Full", "Bad Seek",
      "Hard IO",       "Sharing Violation", "Lock Violation",     "Disk Full",      "End Of File"};
  // Causes -1 and 15 fail the range test before the array is read, and 3 fails the null test, so
  // callers never get a null pointer; MessageText builds a std::string from the result.
  if (cause >= 0 && cause < int(std::size(kNames)) && kNames[cause] != nullptr) return kNames[cause];
  return "Unknown I/O Error";
}

// Many numbers fold into one cause, so the mapping can't be reversed; m_lOsError keeps the exact
// number. No number here yields directoryFull.
int CFileException::OsErrorToException(LONG lOsError) {
  switch (lOsError) {
    case 0:
      return none;
    case 2:  // file not found
      return fileNotFound;
    case 3:    // path not found
    case 15:   // invalid drive
    case 18:   // no more files
    case 34:   // wrong disk
    case 53:   // bad network path
    case 67:   // bad network name
    case 123:  // invalid name
    case 161:  // bad path name
    case 206:  // name too long
    case 267:  // not a folder
      return badPath;
    case 4:   // too many open files
    case 36:  // sharing buffer exceeded
      return tooManyOpenFiles;
    case 5:    // access denied
    case 12:   // invalid access
    case 19:   // write protected
    case 28:   // out of paper
    case 65:   // network access denied
    case 80:   // file exists
    case 82:   // cannot make
    case 183:  // already exists
      return accessDenied;
    case 6:   // invalid handle
    case 26:  // not a DOS disk
      return invalidFile;
    case 16:   // current directory
    case 145:  // folder not empty
      return removeCurrentDir;
    case 24:   // bad length
    case 25:   // seek error
    case 27:   // sector not found
    case 131:  // negative seek
      return badSeek;
    case 20:  // bad unit
    case 21:  // not ready
    case 22:  // bad command
    case 23:  // CRC error
    case 29:  // write fault
    case 30:  // read fault
    case 31:  // general failure
      return hardIO;
    case 32:
      return sharingViolation;
    case 33:
    case 108:  // drive locked
      return lockViolation;
    case 38:
      return endOfFile;
    case 39:
    case 112:
      return diskFull;
    default:
      return generic;
  }
}

void CFileException::ThrowOsError(LONG lOsError, const char* lpszFileName) {
  // Returns normally for 0, so a caller can pass on a status without testing it first.
  if (lOsError != 0) AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

std::string CFileException::MessageText() const {
  std::string text = CauseName(m_cause);
  if (!m_strFileName.empty()) text += " on file <" + m_strFileName + ">";
  return text;
}

// ---- archive exceptions ----

CArchiveException::CArchiveException(int cause, const char* lpszArchiveName)
    : m_cause(cause), m_strFileName(lpszArchiveName ? lpszArchiveName : "") {}

std::string CArchiveException::MessageText() const {
  static const char* const kNames[] = {"None",       "Generic",   "Read Only", "End Of File",
                                       "Write Only", "Bad Index", "Bad Class", "Bad Schema"};
  // Cause 5 gives "Bad Index"; -1 or 8 falls outside the table and gives the fallback, which gets
  // the "Archive: " prefix below as well.
  std::string text =
      (m_cause >= 0 && m_cause < int(std::size(kNames))) ? kNames[m_cause] : "Unknown Archive Error";
  text = "Archive: " + text;
  if (!m_strFileName.empty()) text += " on file <" + m_strFileName + ">";
  return text;
}

// ---- OLE and database exceptions ----

std::string COleException::MessageText() const {
  char text[64];
  // SCODE is signed while %X takes an unsigned value; the cast prints a negative code as its eight
  // hex digits, such as 0x80004005.
  std::snprintf(text, sizeof text, "OLE error 0x%08X", uint32_t(m_sc));
  return text;
}

// The parameter order differs from AfxThrowOleDispatchException, which takes the code first.
// m_scError starts at 0, so the word code counts until someone sets an SCODE.
COleDispatchException::COleDispatchException(const char* lpszDescription, UINT nHelpID, WORD wCode)
    : m_wCode(wCode),
      m_scError(0),
      m_strDescription(lpszDescription ? lpszDescription : ""),
      m_dwHelpContext(nHelpID) {}

std::string COleDispatchException::MessageText() const {
  // The description wins, then a nonzero SCODE, then the word code: wCode 7 alone reads "OLE
  // dispatch error 7".
  if (!m_strDescription.empty()) return m_strDescription;
  char text[64];
  if (m_scError != 0) {
    std::snprintf(text, sizeof text, "OLE dispatch error 0x%08X", uint32_t(m_scError));
  } else {
    std::snprintf(text, sizeof text, "OLE dispatch error %u", unsigned(m_wCode));
  }
  return text;
}

// The constructor sets only the return code, so there is no message until m_strError is filled in.
std::string CDBException::MessageText() const { return m_strError; }

// ---- throw helpers ----

void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowResourceException() { throw new CResourceException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowUserException() { throw new CUserException; }

void AfxThrowFileException(int cause, LONG lOsError, const char* lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}

void AfxThrowArchiveException(int cause, const char* lpszArchiveName) {
  throw new CArchiveException(cause, lpszArchiveName);
}

void AfxThrowOleException(SCODE sc) { throw new COleException(sc); }

void AfxThrowOleDispatchException(WORD wCode, const char* lpszDescription, UINT nHelpID) {
  throw new COleDispatchException(lpszDescription, nHelpID, wCode);
}
