// Binaries are MAPI chains (the record from MAPIAllocateBuffer, the bytes from MAPIAllocateMore on
// it), so callers free them with one MAPIFreeBuffer. Nothing here raises; a failure leaves a null
// result and a log line.
#include "samplugins/desktopstore/store/mapi_utils.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// The cast matters where char is signed: isxdigit is undefined for negative values other than EOF,
// which bytes from 0x80 up would become.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A new chain of |count| bytes; null (logged with |where|) when MAPI memory runs out.
SBinary* NewBinary(ULONG count, const char* where) {
  SBinary* bin = nullptr;
  if (FAILED(MAPIAllocateBuffer(sizeof(SBinary), reinterpret_cast<void**>(&bin))) || !bin) {
    TraceLog(std::string("MAPIAllocateBuffer() failed in ") + where + "()");
    return nullptr;
  }
  bin->cb = count;
  bin->lpb = nullptr;
  // The bytes are allocated on |bin|, so freeing |bin| releases both, and on failure the header is
  // all there is to free. A count of 0 skips this and leaves lpb null, which is still a valid
  // result.
  if (count && FAILED(MAPIAllocateMore(count, bin, reinterpret_cast<void**>(&bin->lpb)))) {
    TraceLog(std::string("MAPIAllocateMore() failed in ") + where + "()");
    MAPIFreeBuffer(bin);
    return nullptr;
  }
  return bin;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// With a null argument |out| keeps its old text. Otherwise the bytes 00 11 AA and 22 BB give
// "0011AA,22BB", the form ParseFolderIDText takes apart.
void MakeFolderIDText(std::string* out, const SBinary* storeId, const SBinary* folderId) {
  if (!out || !storeId || !folderId) return;
  std::string store, folder;
  EntryIDToHex(&store, storeId);
  EntryIDToHex(&folder, folderId);
  *out = store + "," + folder;
}

// On success the caller owns two separate chains and frees each; on failure after the first check
// both results are null, so there is nothing to free.
bool ParseFolderIDText(SBinary** storeId, SBinary** folderId, const char* text) {
  if (!storeId || !folderId) return false;
  *storeId = *folderId = nullptr;
  if (!text) return false;
  // Only the first comma separates. A second one ends up in the folder part, where the digit check
  // of EntryIDFromStr refuses it.
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  const std::string store(text, size_t(comma - text)), folder(comma + 1);
  // Odd lengths are refused here because EntryIDFromStr would drop the last digit and still
  // succeed, giving a shortened ID.
  if (store.empty() || folder.empty() || store.size() % 2 || folder.size() % 2) return false;
  if (!EntryIDFromStr(storeId, store.c_str())) return false;
  if (!EntryIDFromStr(folderId, folder.c_str())) {
    MAPIFreeBuffer(*storeId);
    *storeId = nullptr;
    return false;
  }
  return true;
}

void EntryIDToHex(std::string* out, const SBinary* id) {
  if (!out || !id) return;
  // Two digits per byte and a terminator. The buffer starts zeroed, so an ID without bytes gives
  // an empty string.
  std::vector<char> text(size_t(id->cb) * 2 + 1, '\0');
  if (id->cb && id->lpb) HexFromBin(id->lpb, int(id->cb), text.data());
  *out = text.data();
}

// Reads whole pairs of digits only: "0A0" gives the single byte 0A, and an empty string succeeds
// with a binary of 0 bytes. The caller frees the result.
bool EntryIDFromStr(SBinary** out, const char* text) {
  if (!out) return false;
  *out = nullptr;
  if (!text) return false;
  const size_t length = std::strlen(text);
  const size_t count = length / 2;
  for (size_t i = 0; i < count * 2; ++i)
    if (!IsHexDigit(text[i])) {
      TraceLog("FBinFromHex() failed in EntryIDFromStr()");
      return false;
    }
  SBinary* bin = NewBinary(ULONG(count), "EntryIDFromStr");
  if (!bin) return false;
  if (count) {
    // FBinFromHex gets no length and reads up to the terminator, so it is given a copy cut to the
    // pairs that were checked and that |bin| has room for.
    const std::string even(text, count * 2);
    FBinFromHex(even.c_str(), bin->lpb);
  }
  *out = bin;
  return true;
}

bool CopyBinary(SBinary** out, const SBinary* in) {
  if (!out) return false;
  *out = nullptr;
  if (!in) {
    TraceLog("NULL pointer passed in in CopyBinary()");
    return false;
  }
  // A count without bytes is refused before anything is allocated; a count of 0 is copied as an
  // empty binary whatever lpb holds.
  if (in->cb && !in->lpb) {
    TraceLog("NULL pointer for movmem in in CopyBinary()");
    return false;
  }
  SBinary* bin = NewBinary(in->cb, "CopyBinary");
  if (!bin) return false;
  if (in->cb) std::memcpy(bin->lpb, in->lpb, in->cb);
  *out = bin;
  return true;
}

int IsLongTermEntryID(const char* hex) {
  SBinary* bin = nullptr;
  int result = 1;
  // Only a readable ID whose first byte is 0x80 or above counts as short-term: "80..." gives 0 and
  // "00..." gives 1. Null, empty or malformed text also gives 1, so a result of 1 does not prove
  // that the text is an entry ID.
  if (EntryIDFromStr(&bin, hex) && bin->cb > 0 && bin->lpb[0] >= 0x80) result = 0;
  if (bin) MAPIFreeBuffer(bin);
  return result;
}

int BinaryFromGUID(const GUID& guid, SBinary** out) {
  if (!out) return 0;
  *out = nullptr;
  SBinary* bin = NewBinary(16, "BinaryFromGUID");
  if (!bin) return 0;
  const std::string bytes = GuidBytes(guid);
  std::memcpy(bin->lpb, bytes.data(), 16);
  *out = bin;
  return 1;
}

int GUIDFromBinary(const SBinary* bin, GUID* guid) {
  // Exactly 16 bytes are accepted, the size BinaryFromGUID produces; on any other input |guid| is
  // left as it was.
  if (!bin || !guid || bin->cb != 16 || !bin->lpb) return 0;
  *guid = GuidFromBytes(bin->lpb);
  return 1;
}

std::unique_ptr<OLECHAR[]> CStrToWide(const char* text) {
  if (!text) {
    TraceLog("Bad input string in CStrToWide");
    return nullptr;
  }
  const std::u16string wide = WideFromAnsi(text);
  // The trailing parentheses zero the array. The copy below brings no terminator, so the 8 spare
  // units are what ends the string.
  std::unique_ptr<OLECHAR[]> out(new OLECHAR[wide.size() + 8]());
  std::memcpy(out.get(), wide.data(), wide.size() * sizeof(OLECHAR));
  return out;
}

BSTR SysAllocStringFromCStr(const char* text) {
  if (!text) {
    TraceLog("Bad input string in SysAllocStringFromCStr");
    return nullptr;
  }
  // The wide copy lives only until the return; SysAllocString makes its own, which the caller
  // releases with SysFreeString.
  auto wide = CStrToWide(text);
  return wide ? SysAllocString(wide.get()) : nullptr;
}

int ParseEmailAddress(const char* text) { return text && IsWellFormedEmailAddress(text) ? 1 : 0; }

int IsNonBlankString(const char* text) { return text && !Trim(text).empty() ? 1 : 0; }

void ReplaceSpecialCharacter(std::string* text) {
  // Only the first character is looked at. Without the cast a signed char would hold 0xDF as a
  // negative number and never match.
  if (text && !text->empty() && static_cast<unsigned char>((*text)[0]) == 0xDF) (*text)[0] = 'B';
}

void FormatNameAndDetail(std::string* out, const std::string& name, const std::string& detail) {
  if (!out) return;
  *out = detail.empty() ? name : name + " (" + detail + ")";
}

// Splits at the first opening parenthesis: "Ann (Work)" gives "Ann" and "Work" and returns 1. Text
// after the closing parenthesis is dropped, and when that parenthesis is missing the detail runs
// to the end. Without an opening one the whole text is the name and the result is 0.
int SplitNameAndDetail(const std::string& text, std::string* name, std::string* detail) {
  if (!name || !detail) return 0;
  const size_t open = text.find('(');
  if (open == std::string::npos) {
    *name = text;
    detail->clear();
    return 0;
  }
  std::string before = text.substr(0, open);
  // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  before.erase(before.find_last_not_of(" \t") + 1);
  *name = before;
  const size_t close = text.find(')', open + 1);
  *detail = Trim(text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
  return 1;
}

int ReplaceParensWithBrackets(std::string* text) {
  if (!text || text->find_first_of("()") == std::string::npos) return 0;
  for (char& c : *text) {
    if (c == '(') c = '[';
    if (c == ')') c = ']';
  }
  return 1;
}

void AddDaysToFileTime(FILETIME* ft, int32_t days) {
  if (!ft) return;
  uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  // A day is 864000000000 units of 100 ns. A negative count becomes a large unsigned number, and
  // the addition wraps modulo 2^64, so -1 takes exactly one day off.
  v += uint64_t(int64_t(days) * 864000000000LL);
  ft->dwLowDateTime = DWORD(v);
  ft->dwHighDateTime = DWORD(v >> 32);
}

// A value that is absent or cannot be read gives 0, the same as a stored 0.
uint32_t GetDisableAutoDaylightTimeSet() {
  int32_t value = 0;
  if (ReadRegistryDword(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\TimeZoneInformation",
                        "DisableAutoDaylightTimeSet", &value) != ERROR_SUCCESS)
    return 0;
  return uint32_t(value);
}

int GetCurrentOleDate(COleDateTime* date) {
  if (!date) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return SystemTimeToOleDate(date, now);
}

namespace {
struct CodePair {
  int32_t from;
  uint32_t to;
};
// The code |from| maps to in |table|, 0 for any other.
template <size_t N>
uint32_t MapCode(const CodePair (&table)[N], int32_t from) {
  // Because 0 also means "not in the table", a pair that maps to 0 need not be listed: task status
  // 0 becomes field code 0 in this way, and back again.
  for (const CodePair& pair : table)
    if (pair.from == from) return pair.to;
  return 0;
}
// Task status: 1 in progress, 2 complete, 3 waiting, 4 deferred; field codes 3, 4, 2, 1.
constexpr CodePair kTaskToField[] = {{1, 3}, {2, 4}, {3, 2}, {4, 1}};
// The exact inverse of the table above, so the two have to be changed together; status 3 becomes 2
// and 2 becomes 3 again.
constexpr CodePair kFieldToTask[] = {{1, 4}, {2, 3}, {3, 1}, {4, 2}};
// Busy status: 0 free, 1 tentative, 2 busy, 3 out of office; show-as codes 3, 1, 2, 2.
constexpr CodePair kBusyToShow[] = {{0, 3}, {1, 1}, {2, 2}, {3, 2}};
// Not a full inverse: code 3 is left to the default 0, which is free again, while out of office is
// written as 2 and comes back as busy.
constexpr CodePair kShowToBusy[] = {{1, 1}, {2, 2}};
}  // namespace

void TaskStatusToFieldCode(uint16_t* out, int32_t status) {
  if (out) *out = uint16_t(MapCode(kTaskToField, status));
}

void TaskStatusFromFieldCode(uint32_t* out, int32_t code) {
  if (out) *out = MapCode(kFieldToTask, code);
}

void BusyStatusToShowTimeAs(uint16_t* out, int32_t busy) {
  if (out) *out = uint16_t(MapCode(kBusyToShow, busy));
}

void ShowTimeAsToBusyStatus(uint32_t* out, int32_t code) {
  if (out) *out = MapCode(kShowToBusy, code);
}

void PrivateToSensitivity(int32_t privateFlag, uint32_t* out) {
  if (out) *out = privateFlag ? 2 : 0;
}

// Only 2 sets the flag. Sensitivities 1 and 3 give 0, and PrivateToSensitivity turns that into 0,
// so they do not survive a round trip.
void SensitivityToPrivate(int32_t sensitivity, uint8_t* out) {
  if (out) *out = sensitivity == 2 ? 1 : 0;
}

int32_t MapMAPIErrorContext(uint32_t context) { return context == 0x100D0201 ? 537 : 0; }

void LogMAPIError(HRESULT hr, const MAPIERROR* error) {
  TraceLog("\n\nLogging MAPIERROR:\n\n");
  TraceLogFormat("HRESULT = 0x%08lX\n", uint32_t(hr));
  if (error) {
    TraceLogFormat("pErr->ulVersion = 0x%08lX\n", error->ulVersion);
    TraceLogFormat("pErr->ulLowLevelError = 0x%08lX\n", error->ulLowLevelError);
    TraceLogFormat("pErr->ulContext = 0x%08lX\n", error->ulContext);
    TraceLog("pErr->lpszError = \n");
    if (error->lpszError) {
      TraceLog(error->lpszError);
      TraceLog("\n\n");
    } else {
      TraceLog("<not set>\n\n");
    }
    TraceLog("pErr->lpszComponent = \n");
    if (error->lpszComponent) {
      TraceLog(error->lpszComponent);
      TraceLog("\n\n");
    } else {
      TraceLog("<not set>\n");
    }
  } else {
    TraceLog("MAPIERROR not set\n");
  }
  TraceLog("Finished Logging MAPIERROR\n\n");
}

void LogCOleException(COleException* e, const char* context) {
  if (!e) return;
  // Starts out empty so that the log line below has a terminated string to print even if no
  // message is filled in.
  char message[257] = "";
  e->GetErrorMessage(message, sizeof message);
  TraceLogV("Caught COleException in %s\nm_sc = 0x%08lX\n%s", context ? context : "", uint32_t(e->m_sc),
            message);
}

}  // namespace qm
