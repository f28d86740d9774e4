// Small stateless helpers of the store module that the root, the folders and the item side share:
// entry-ID and folder-ID texts, binaries and GUIDs in MAPI memory, ANSI to wide text and BSTR,
// time helpers, e-mail and name texts, code mappings between the mail client's item properties
// and the handheld field codes, and the MAPI and OLE error blocks of the log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rule_date.h"
#include "platform/classlib/exceptions.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/mailclient/mapi.h"

namespace qm {

// ---- entry IDs and folder IDs ----
// "<store hex>,<folder hex>"; nothing when an argument is missing.
void MakeFolderIDText(std::string* out, const SBinary* storeId, const SBinary* folderId);
// Splits at the first comma; both parts must be even-length hexadecimal texts. False (and both
// out values null) otherwise: a text without a comma names no folder.
bool ParseFolderIDText(SBinary** storeId, SBinary** folderId, const char* text);
// Two upper-case digits per byte.
void EntryIDToHex(std::string* out, const SBinary* id);
// count = length / 2 bytes; a non-hexadecimal digit gives no binary (null) and a log line. The
// result is one MAPI chain: one MAPIFreeBuffer frees it.
bool EntryIDFromStr(SBinary** out, const char* text);
bool CopyBinary(SBinary** out, const SBinary* in);
int IsLongTermEntryID(const char* hex);
int BinaryFromGUID(const GUID& guid, SBinary** out);
int GUIDFromBinary(const SBinary* bin, GUID* guid);

// A restriction to the table rows whose property |tag| equals a value; it holds the value, so it
// lives as long as the table call that uses it.
struct PropertyEquals {
  PropertyEquals(ULONG tag, const SBinary& bin) : PropertyEquals(tag) { value.Value.bin = bin; }
  PropertyEquals(ULONG tag, char* text) : PropertyEquals(tag) { value.Value.lpszA = text; }
  PropertyEquals(ULONG tag, int32_t number) : PropertyEquals(tag) { value.Value.l = number; }
  PropertyEquals(const PropertyEquals&) = delete;
  PropertyEquals& operator=(const PropertyEquals&) = delete;
  SRestriction* get() { return &restriction; }

  SPropValue value{};
  SRestriction restriction{};

 private:
  explicit PropertyEquals(ULONG tag) {
    value.ulPropTag = tag;
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty = {RELOP_EQ, tag, &value};
  }
};

// ---- texts ----
// Windows-1252 to UTF-16 through the platform's conversion; null text logs and gives null.
std::unique_ptr<OLECHAR[]> CStrToWide(const char* text);
BSTR SysAllocStringFromCStr(const char* text);
int ParseEmailAddress(const char* text);
int IsNonBlankString(const char* text);
void ReplaceSpecialCharacter(std::string* text);
void FormatNameAndDetail(std::string* out, const std::string& name, const std::string& detail);
int SplitNameAndDetail(const std::string& text, std::string* name, std::string* detail);
int ReplaceParensWithBrackets(std::string* text);

// ---- time ----
void AddDaysToFileTime(FILETIME* ft, int32_t days);
uint32_t GetDisableAutoDaylightTimeSet();
// The current local time as an automation date.
int GetCurrentOleDate(COleDateTime* date);

// ---- code mappings ----
void TaskStatusToFieldCode(uint16_t* out, int32_t status);
void TaskStatusFromFieldCode(uint32_t* out, int32_t code);
void BusyStatusToShowTimeAs(uint16_t* out, int32_t busy);
void ShowTimeAsToBusyStatus(uint32_t* out, int32_t code);
void PrivateToSensitivity(int32_t privateFlag, uint32_t* out);
void SensitivityToPrivate(int32_t sensitivity, uint8_t* out);
int32_t MapMAPIErrorContext(uint32_t context);

// ---- log blocks ----
void LogMAPIError(HRESULT hr, const MAPIERROR* error);
void LogCOleException(COleException* e, const char* context);

}  // namespace qm
