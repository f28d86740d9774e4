// The MAPI view of the simulated mail client: property tags and values, restrictions, tables,
// the session, message stores, folders, messages, attachments and the MAPI functions. The data
// behind it is mail_store.h's; automation.h shows the same data as dispatch objects.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/win32/win_files.h"

// ---- property types and tags ----
constexpr ULONG PT_UNSPECIFIED = 0x0000;
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_BOOLEAN = 0x000B;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_BINARY = 0x0102;
// Set in the type half of a tag to mark a property that holds an array of values: 0x1000 |
// PT_STRING8 (0x001E) gives PT_MV_STRING8, 0x101E.
constexpr ULONG MV_FLAG = 0x1000;
constexpr ULONG PT_MV_STRING8 = 0x101E;

// A tag packs the property id in its high 16 bits and the value type in its low 16 bits. For
// PR_SUBJECT, 0x0037001E, this gives 0x001E, which is PT_STRING8.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFF; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// The type comes first and the id second: PROP_TAG(PT_STRING8, 0x0037) is 0x0037001E. The type is
// not masked, so bits above 0xFFFF in it would run into the id.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the id and replaces the type: PR_SUBJECT with PT_ERROR becomes 0x0037000A. Such a tag no
// longer equals PR_SUBJECT, so compare PROP_ID when the type may have been changed.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

// The type half of each tag below decides which _PV member holds the value, so changing the last
// four digits of a tag also means changing the code that reads or writes it. The list is not
// strictly in id order.
constexpr ULONG PR_MESSAGE_CLASS = 0x001A001E;
constexpr ULONG PR_IMPORTANCE = 0x00170003;
constexpr ULONG PR_PRIORITY = 0x00260003;
constexpr ULONG PR_SENSITIVITY = 0x00360003;
constexpr ULONG PR_SUBJECT = 0x0037001E;
constexpr ULONG PR_SENT_REPRESENTING_SEARCH_KEY = 0x003B0102;
constexpr ULONG PR_SENT_REPRESENTING_ENTRYID = 0x00410102;
constexpr ULONG PR_SENT_REPRESENTING_NAME = 0x0042001E;
constexpr ULONG PR_START_DATE = 0x00600040;
constexpr ULONG PR_END_DATE = 0x00610040;
constexpr ULONG PR_RESPONSE_REQUESTED = 0x0063000B;
constexpr ULONG PR_SENT_REPRESENTING_ADDRTYPE = 0x0064001E;
constexpr ULONG PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065001E;
constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
constexpr ULONG PR_PARENT_ENTRYID = 0x0E090102;
constexpr ULONG PR_ATTACH_NUM = 0x0E210003;
constexpr ULONG PR_ACCESS = 0x0FF40003;
constexpr ULONG PR_ROW_TYPE = 0x0FF50003;
constexpr ULONG PR_INSTANCE_KEY = 0x0FF60102;
constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
constexpr ULONG PR_RECORD_KEY = 0x0FF90102;
constexpr ULONG PR_STORE_ENTRYID = 0x0FFB0102;
constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_BODY = 0x1000001E;
constexpr ULONG PR_ICON_INDEX = 0x10800003;
constexpr ULONG PR_ROWID = 0x30000003;
constexpr ULONG PR_DISPLAY_NAME = 0x3001001E;
constexpr ULONG PR_ADDRTYPE = 0x3002001E;
constexpr ULONG PR_EMAIL_ADDRESS = 0x3003001E;
constexpr ULONG PR_PROVIDER_DISPLAY = 0x3006001E;
constexpr ULONG PR_CREATION_TIME = 0x30070040;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
constexpr ULONG PR_RESOURCE_FLAGS = 0x30090003;
constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
constexpr ULONG PR_MDB_PROVIDER = 0x34140102;
constexpr ULONG PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
constexpr ULONG PR_CONTENT_COUNT = 0x36020003;
constexpr ULONG PR_SUBFOLDERS = 0x360A000B;
constexpr ULONG PR_CONTAINER_CLASS = 0x3613001E;
constexpr ULONG PR_FOLDER_TYPE = 0x36010003;
constexpr ULONG PR_ATTACH_ENCODING = 0x37020102;
// An object property has no plain value to copy out; MAPI clients reach it through OpenProperty,
// naming the interface they want.
constexpr ULONG PR_ATTACH_DATA_OBJ = 0x3701000D;
constexpr ULONG PR_ATTACH_METHOD = 0x37050003;
constexpr ULONG PR_KEYWORD = 0x3A0B001E;
constexpr ULONG PR_BIRTHDAY = 0x3A420040;
constexpr ULONG PR_WEDDING_ANNIVERSARY = 0x3A410040;
// This one is PT_I2, so its value is in Value.i, not in Value.l as for the PT_LONG tags around it.
constexpr ULONG PR_GENDER = 0x3A4D0002;
// The type half 0x101E makes this a multi-valued string, read through Value.MVszA rather than
// Value.lpszA.
constexpr ULONG PR_CHILDRENS_NAMES = 0x3A58101E;
constexpr ULONG PR_PROFILE_NAME = 0x3D12001E;
constexpr ULONG PR_CREATOR_ENTRYID = 0x3FF90102;
constexpr ULONG PR_STORE_OFFLINE = 0x6632000B;
constexpr ULONG PR_RIGHTS = 0x66390003;
constexpr ULONG PR_OFFLINE_FLAGS = 0x663D0003;
constexpr ULONG PR_USER_ENTRYID = 0x66190102;
constexpr ULONG PR_USER_NAME = 0x661A001E;
constexpr ULONG PR_EXCEPTION_STARTTIME = 0x7FFB0040;
constexpr ULONG PR_EXCEPTION_ENDTIME = 0x7FFC0040;
constexpr ULONG PR_ATTACHMENT_FLAGS = 0x7FFD0003;
constexpr ULONG PR_ATTACHMENT_HIDDEN = 0x7FFE000B;
constexpr ULONG PR_ATTACHMENT_LINKID = 0x7FFA0003;

// ---- errors ----
constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
// These aliases have the same values as the COM codes, so the two families cannot be told apart,
// and a switch with a case for both names would not compile.
constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
constexpr HRESULT MAPI_E_NO_ACCESS = E_ACCESSDENIED;
constexpr HRESULT MAPI_E_NO_SUPPORT = MakeHr(0x80040102);
constexpr HRESULT MAPI_E_BAD_CHARWIDTH = MakeHr(0x80040103);
constexpr HRESULT MAPI_E_NOT_FOUND = MakeHr(0x8004010F);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHr(0x80040107);
constexpr HRESULT MAPI_E_INVALID_OBJECT = MakeHr(0x80040108);
constexpr HRESULT MAPI_E_OBJECT_DELETED = MakeHr(0x8004010A);
constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeHr(0x80040605);
constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHr(0x80040111);
constexpr HRESULT MAPI_E_FAILONEPROVIDER = MakeHr(0x8004011D);
constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = MakeHr(0x80040106);
constexpr HRESULT MAPI_E_BAD_VALUE = MakeHr(0x80040301);
constexpr HRESULT MAPI_E_INVALID_TYPE = MakeHr(0x80040302);
constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = MakeHr(0x80040303);
constexpr HRESULT MAPI_E_COMPUTED = MakeHr(0x8004011A);
constexpr HRESULT MAPI_E_NO_RECIPIENTS = MakeHr(0x80040607);
constexpr HRESULT MAPI_E_OBJECT_CHANGED = MakeHr(0x80040109);
constexpr HRESULT MAPI_E_TOO_COMPLEX = MakeHr(0x80040117);
constexpr HRESULT MAPI_E_CORRUPT_STORE = MakeHr(0x80040600);
constexpr HRESULT MAPI_E_DISK_ERROR = MakeHr(0x80040116);
// The high bit is clear in the two MAPI_W_ codes, so SUCCEEDED accepts them. A caller that cares
// about partial results has to compare with the code itself.
constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHr(0x00040380);
constexpr HRESULT MAPI_W_POSITION_CHANGED = MakeHr(0x00040481);
// The extended-error context of a store that cannot be opened in the no-mail mode.
constexpr ULONG MAPI_CONTEXT_PST_OMI = 0x100D0201;

// ---- flags ----
constexpr ULONG MAPI_MODIFY = 0x00000001;
// Flag values are reused between calls: 0x1 is MAPI_MODIFY, MDB_NO_DIALOG, KEEP_OPEN_READONLY and
// MESSAGE_MOVE alike. A flag has meaning only for the method it belongs to, and the compiler will
// not notice a mix-up because they are all plain ULONG.
constexpr ULONG MAPI_CREATE = 0x00000002;
constexpr ULONG MAPI_ACCESS_MODIFY = 0x00000001;
constexpr ULONG MAPI_ACCESS_READ = 0x00000002;
constexpr ULONG MAPI_ACCESS_DELETE = 0x00000004;
constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
constexpr ULONG MDB_NO_DIALOG = 0x00000001;
constexpr ULONG MDB_WRITE = 0x00000004;
constexpr ULONG MAPI_EXTENDED = 0x00000020;
constexpr ULONG MAPI_NO_MAIL = 0x00008000;
constexpr ULONG MAPI_LOGON_UI = 0x00000001;
// The KEEP_OPEN flags are for SaveChanges. By the MAPI contract, an object saved without either of
// them should only be released afterwards.
constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
constexpr ULONG FORCE_SAVE = 0x00000004;
constexpr ULONG MESSAGE_MOVE = 0x00000001;
constexpr ULONG MAPI_UNICODE = 0x80000000;
constexpr ULONG TBL_BATCH = 0x00000002;
constexpr ULONG MSGSTATUS_IN_CONFLICT = 0x00000800;
constexpr ULONG STATUS_DEFAULT_STORE = 0x00000001;

// Object types OpenEntry reports.
constexpr ULONG MAPI_STORE = 1;
// A caller of OpenEntry gets a bare IUnknown, and the reported object type tells it which
// interface to treat the result as.
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_MESSAGE = 5;
constexpr ULONG MAPI_ATTACH = 7;

// Folder kinds CreateFolder takes.
constexpr ULONG FOLDER_GENERIC = 1;
constexpr ULONG OPEN_IF_EXISTS = 0x00000001;

// Recipient types.
constexpr ULONG MAPI_ORIG = 0;
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;
// The MODRECIP values are separate bits for the flags of ModifyRecipients, unlike the recipient
// types above, which are plain numbers to compare with ==.
constexpr ULONG MODRECIP_ADD = 0x2;
constexpr ULONG MODRECIP_MODIFY = 0x4;
constexpr ULONG MODRECIP_REMOVE = 0x8;

// Attach methods.
constexpr ULONG ATTACH_BY_VALUE = 1;
constexpr ULONG ATTACH_EMBEDDED_MSG = 5;

// ---- structures ----
struct SBinary {
  // Length in bytes of the data at lpb. The data may contain zero bytes and has no terminator, so
  // compare lengths first and then use a byte comparison, not string functions.
  ULONG cb;
  BYTE* lpb;
};
using LPSBinary = SBinary*;

// Also serves as ENTRYLIST, where each element is the entry id of one message to copy or delete.
struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = SBinaryArray*;

struct SLPSTRArray {
  ULONG cValues;
  char** lppszA;
};

// Nothing in the union records which member is live; the type half of the tag beside it does.
// PT_LONG goes with l, PT_BOOLEAN with b, PT_SYSTIME with ft, PT_STRING8 with lpszA, PT_BINARY
// with bin and PT_ERROR with err. Reading another member yields meaningless data, or a wild
// pointer.
union _PV {
  int16_t i;
  int32_t l;
  // Only 16 bits wide: storing a wider value such as 0x10000 leaves 0, so reduce a flag test to 0
  // or 1 first. Writing b also leaves the rest of the union untouched.
  uint16_t b;
  double dbl;
  FILETIME ft;
  char* lpszA;
  SBinary bin;
  SLPSTRArray MVszA;
  int32_t err;
  int64_t li;
  int32_t x;
};

// Check the type in ulPropTag before using Value: MAPI reports a property it could not return by
// giving its entry the type PT_ERROR and putting the reason in Value.err.
struct SPropValue {
  ULONG ulPropTag;
  // Fills the four bytes after the tag so that Value, which has 8-byte members, starts at offset
  // 8.
  ULONG dwAlignPad;
  _PV Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
  ULONG cValues;
  // Declared with one element but used as the start of cValues elements. sizeof therefore covers a
  // single tag, and a longer array must be allocated with CbNewSPropTagArray or declared as
  // SizedSPropTagArray.
  ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;
// A tag array of a fixed size on the stack; converts to LPSPropTagArray.
template <ULONG N>
struct SizedSPropTagArray {
  // Not filled in from N, so the caller must set it. It may be less than N, but a larger value
  // would make readers run past the array.
  ULONG cValues;
  ULONG aulPropTag[N];
  // The cast relies on both structs having a count followed directly by the tags; keep the two
  // layouts in step. The pointer refers to this object itself, so it must not outlive it.
  operator LPSPropTagArray() { return reinterpret_cast<LPSPropTagArray>(this); }
};
// Size in bytes of a tag array of n tags (callers allocate through MAPIAllocateBuffer).
constexpr size_t CbNewSPropTagArray(ULONG n) { return sizeof(ULONG) * (n + 1); }

// ulIndex is the position of the failing property in the array the caller passed, and scode is the
// reason for that one property.
struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

// Doubles as ADRENTRY, so a row of a recipient table and an entry of an address list have one
// layout. cValues counts the properties at lpProps.
struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using LPSRowSet = SRowSet*;
using ADRENTRY = SRow;
using ADRLIST = SRowSet;
using LPADRLIST = SRowSet*;
// The second ULONG covers the padding between cRows and the pointer-aligned aRow on 64-bit builds.
// With 16-byte rows, n = 3 gives 8 + 48 = 56 bytes. An n of 0 counts as 1, so the result is never
// smaller than the declared struct.
constexpr size_t CbNewSRowSet(ULONG n) { return sizeof(ULONG) * 2 + sizeof(SRow) * (n ? n : 1); }

// Restrictions.
constexpr ULONG RES_AND = 0;
constexpr ULONG RES_OR = 1;
constexpr ULONG RES_NOT = 2;
constexpr ULONG RES_CONTENT = 3;
constexpr ULONG RES_PROPERTY = 4;
constexpr ULONG RES_COMPAREPROPS = 5;
constexpr ULONG RES_BITMASK = 6;
constexpr ULONG RES_SIZE = 7;
constexpr ULONG RES_EXIST = 8;
constexpr ULONG RELOP_LT = 0;
constexpr ULONG RELOP_LE = 1;
constexpr ULONG RELOP_GT = 2;
constexpr ULONG RELOP_GE = 3;
constexpr ULONG RELOP_EQ = 4;
constexpr ULONG RELOP_NE = 5;
// The low half holds one match kind and the high half holds modifiers to OR in: FL_SUBSTRING |
// FL_IGNORECASE is 0x10001. FL_FULLSTRING is 0, so it can only be recognised by masking the low
// half and comparing, not with a bit test.
constexpr ULONG FL_FULLSTRING = 0x0;
constexpr ULONG FL_SUBSTRING = 0x1;
constexpr ULONG FL_PREFIX = 0x2;
constexpr ULONG FL_IGNORECASE = 0x10000;
constexpr ULONG FL_LOOSE = 0x40000;
constexpr ULONG BMR_EQZ = 0;
constexpr ULONG BMR_NEZ = 1;

struct SRestriction;
// lpRes points to cRes restrictions laid out one after another, not to an array of pointers. The
// OR form shares this struct, so only rt tells the two apart.
struct SAndRestriction {
  ULONG cRes;
  SRestriction* lpRes;
};
using SOrRestriction = SAndRestriction;
struct SNotRestriction {
  ULONG ulReserved;
  SRestriction* lpRes;
};
// The tag appears twice: ulPropTag names the property to search, while lpProp carries the text or
// bytes to look for under a tag of its own.
struct SContentRestriction {
  ULONG ulFuzzyLevel;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
// The property is the left operand and the value at lpProp the right one: RELOP_LT matches rows
// whose property is less than that value.
struct SPropertyRestriction {
  ULONG relop;
  ULONG ulPropTag;
  LPSPropValue lpProp;
};
struct SComparePropsRestriction {
  ULONG relop;
  ULONG ulPropTag1;
  ULONG ulPropTag2;
};
// The property is ANDed with ulMask and the result tested against zero. With a value of 5 and a
// mask of 1 the result is 1, so BMR_NEZ matches and BMR_EQZ does not.
struct SBitMaskRestriction {
  ULONG relBMR;
  ULONG ulPropTag;
  ULONG ulMask;
};
struct SExistRestriction {
  ULONG ulReserved1;
  ULONG ulPropTag;
  ULONG ulReserved2;
};
// A node of a filter tree: rt selects the live member of res, and the AND, OR and NOT members
// point to further nodes. The nodes hold raw pointers, so the whole tree has to stay valid while a
// table call uses it.
struct SRestriction {
  ULONG rt;
  union {
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SComparePropsRestriction resCompareProps;
    SBitMaskRestriction resBitMask;
    SExistRestriction resExist;
  } res;
};
using LPSRestriction = SRestriction*;

constexpr ULONG TABLE_SORT_ASCEND = 0;
constexpr ULONG TABLE_SORT_DESCEND = 1;
struct SSortOrder {
  ULONG ulPropTag;
  ULONG ulOrder;
};
// aSort lists the keys from most to least significant and has cSorts entries, although only one is
// declared; more keys need a larger allocation. cCategories says how many leading keys group the
// rows, so it cannot exceed cSorts.
struct SSortOrderSet {
  ULONG cSorts;
  ULONG cCategories;
  ULONG cExpanded;
  SSortOrder aSort[1];
};
using LPSSortOrderSet = SSortOrderSet*;

using BOOKMARK = ULONG;
constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
constexpr BOOKMARK BOOKMARK_CURRENT = 1;
constexpr BOOKMARK BOOKMARK_END = 2;
// Makes FindRow search from the origin towards the start of the table instead of the end.
constexpr ULONG DIR_BACKWARD = 0x1;

// Named properties.
constexpr ULONG MNID_ID = 0;
constexpr ULONG MNID_STRING = 1;
// A named property is identified by the pair of property set GUID and name. ulKind selects the
// Kind member: MNID_ID goes with lID and MNID_STRING with lpwstrName. The string is wide, unlike
// the char strings in property values.
struct MAPINAMEID {
  GUID* lpguid;
  ULONG ulKind;
  union {
    int32_t lID;
    OLECHAR* lpwstrName;
  } Kind;
};
using LPMAPINAMEID = MAPINAMEID*;

struct MAPIERROR {
  ULONG ulVersion;
  char* lpszError;
  char* lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
};
using LPMAPIERROR = MAPIERROR*;

struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
};

// Has the size of a GUID but is a plain byte array, so converting between the two takes a cast or
// a byte copy.
struct MAPIUID {
  BYTE ab[16];
};

extern QM_PLATFORM_API const GUID PS_PUBLIC_STRINGS;
extern QM_PLATFORM_API const GUID PS_MAPI;
extern QM_PLATFORM_API const IID IID_IMAPIProp;
extern QM_PLATFORM_API const IID IID_IMAPIContainer;
extern QM_PLATFORM_API const IID IID_IMAPIFolder;
extern QM_PLATFORM_API const IID IID_IMessage;
extern QM_PLATFORM_API const IID IID_IAttachment;
extern QM_PLATFORM_API const IID IID_IMsgStore;
extern QM_PLATFORM_API const IID IID_IMAPITable;
extern QM_PLATFORM_API const IID IID_IMAPISession;

// Store provider UIDs by store kind.
extern QM_PLATFORM_API const GUID kProviderPersonalFolders;  // kind 1
extern QM_PLATFORM_API const GUID kProviderPrivateMailbox;   // kind 2
extern QM_PLATFORM_API const GUID kProviderPublicFolders;    // kind 3
extern QM_PLATFORM_API const GUID kProviderDelegate;         // kind 4
// The same UIDs under the names the MAPI headers give them.
#define MSPST_UID_PROVIDER kProviderPersonalFolders
// These are macros, so the names are replaced wherever this header is included, whatever the
// scope. Each expands to a GUID object rather than a byte pointer, so code that needs the bytes
// has to take its address.
#define pbExchangeProviderPrimaryUserGuid kProviderPrivateMailbox
#define pbExchangeProviderPublicGuid kProviderPublicFolders
#define pbExchangeProviderDelegateGuid kProviderDelegate

// ---- streams ----
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
// The two halves overlay QuadPart in little-endian order. HighPart is signed and carries the sign:
// -1 is LowPart 0xFFFFFFFF with HighPart -1. Setting LowPart alone leaves the upper half
// undefined, so prefer QuadPart.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};

// As in the other interfaces here, the order of the virtual methods fixes their vtable slots.
// Adding or moving one means rebuilding every module that implements or calls the interface.
class IStream : public IUnknown {
 public:
  // Reading fewer bytes than asked for is not a failure, so a copy loop should go by the count in
  // |read| and stop when it is 0.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  // |move| is signed and relative to |origin|. Moving by 0 from STREAM_SEEK_CUR reports the
  // current position without changing it.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
};

// ---- interfaces ----
class IMAPITable : public IUnknown {
 public:
  // |hr| is the code that the preceding failed call on this same object returned.
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  // The order of the tags becomes the order of the properties in each row, which is why clients
  // can index lpProps by column number. A row without a value still has the column, with its type
  // set to PT_ERROR.
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, LPSPropTagArray* columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) = 0;
  virtual HRESULT QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) = 0;
  virtual HRESULT FindRow(LPSRestriction restriction, BOOKMARK origin, ULONG flags) = 0;
  // A null restriction removes the filter. Restricting changes which rows exist, so earlier
  // positions in the table no longer hold.
  virtual HRESULT Restrict(LPSRestriction restriction, ULONG flags) = 0;
  virtual HRESULT SortTable(LPSSortOrderSet order, ULONG flags) = 0;
  // Reads from the current position and moves past the rows returned; a negative count reads
  // backward. The end of the table shows as success with cRows 0, so a loop must test for that and
  // still release the set with FreeProws.
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) = 0;
};

class IMAPIProp : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  // In MAPI, changes to a message or an attachment are kept only after this call. Save an
  // attachment before the message that contains it, or the message is stored without the changes.
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // The values come back in the order of |tags|, and null tags ask for all properties.
  // MAPI_W_ERRORS_RETURNED means that some entries have the type PT_ERROR, so check each one. The
  // caller frees the array with MAPIFreeBuffer.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT GetPropList(ULONG flags, LPSPropTagArray* tags) = 0;
  virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                               IUnknown** out) = 0;
  // Success covers the call as a whole; properties that were refused one by one are listed in
  // |problems|, which the caller then frees.
  virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT GetNamesFromIDs(LPSPropTagArray* tags, GUID* guid, ULONG flags, ULONG* count,
                                  LPMAPINAMEID** names) = 0;
  // The tags returned carry an id but the type PT_UNSPECIFIED, so set the type with
  // CHANGE_PROP_TYPE before use: 0x80050000 becomes 0x8005001E for a string. MAPI_CREATE assigns
  // ids to names that have none yet.
  virtual HRESULT GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) = 0;
};

class IMAPIContainer : public IMAPIProp {
 public:
  // The contents table lists the messages in a folder, and the hierarchy table lists its
  // subfolders.
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenEntry(ULONG cbEntryId, const BYTE* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
};

class IMessage;
class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
  // |destFolder| is untyped, and |iid| says which interface it points to. MESSAGE_MOVE turns the
  // copy into a move.
  virtual HRESULT CopyMessages(LPENTRYLIST messages, const IID* iid, void* destFolder, ULONG uiParam,
                               void* progress, ULONG flags) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST messages, ULONG uiParam, void* progress, ULONG flags) = 0;
  virtual HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid,
                               ULONG flags, IMAPIFolder** folder) = 0;
  virtual HRESULT GetMessageStatus(ULONG cbEntryId, const BYTE* entryId, ULONG flags, ULONG* status) = 0;
  // Only the bits set in |mask| change. With an old status of 0x5, a mask of 0x4 and a new status
  // of 0, the result is 0x1, and |oldStatus| receives 0x5.
  virtual HRESULT SetMessageStatus(ULONG cbEntryId, const BYTE* entryId, ULONG newStatus, ULONG mask,
                                   ULONG* oldStatus) = 0;
};

// Adds no methods: an attachment is handled entirely through its properties. The separate type
// keeps it from being passed where a message or folder is expected.
class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  // |attachNum| is the PR_ATTACH_NUM value from the attachment table, not a row position; the two
  // can differ once an attachment has been deleted.
  virtual HRESULT OpenAttach(ULONG attachNum, const IID* iid, ULONG flags, IAttach** attach) = 0;
  virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* attachNum, IAttach** attach) = 0;
  virtual HRESULT DeleteAttach(ULONG attachNum, ULONG uiParam, void* progress, ULONG flags) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) = 0;
};

class IMsgStore : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG cbEntryId, const BYTE* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
  // Two entry ids with different bytes can name the same object, so use this rather than a byte
  // comparison to decide whether they match.
  virtual HRESULT CompareEntryIDs(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG flags,
                                  ULONG* result) = 0;
};

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT hr, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenMsgStore(ULONG uiParam, ULONG cbEntryId, const BYTE* entryId, const IID* iid,
                               ULONG flags, IMsgStore** store) = 0;
  virtual HRESULT OpenEntry(ULONG cbEntryId, const BYTE* entryId, const IID* iid, ULONG flags, ULONG* objType,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, ULONG flags,
                                  ULONG* result) = 0;
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, ULONG flags,
                                     IMAPIProp** section) = 0;
  virtual HRESULT Logoff(ULONG uiParam, ULONG flags, ULONG reserved) = 0;
};

// ---- functions ----
QM_PLATFORM_API HRESULT MAPIInitialize(void* init);
// Balances one successful MAPIInitialize; release all MAPI objects and buffers before the last
// such call.
QM_PLATFORM_API void MAPIUninitialize();
// Logs on to the default profile (or |profileName| when given); no dialog is ever shown.
QM_PLATFORM_API HRESULT MAPILogonEx(ULONG uiParam, const char* profileName, const char* password, ULONG flags,
                                    IMAPISession** session);
QM_PLATFORM_API SCODE MAPIAllocateBuffer(ULONG size, void** buffer);
// Ties the new block to |base|, which must come from MAPIAllocateBuffer. It is released together
// with |base| and must not be freed on its own.
QM_PLATFORM_API SCODE MAPIAllocateMore(ULONG size, void* base, void** buffer);
QM_PLATFORM_API ULONG MAPIFreeBuffer(void* buffer);
// Frees the property array of each row and then the set itself. MAPIFreeBuffer on the set alone
// would leak the rows' arrays, because they are separate allocations.
QM_PLATFORM_API void FreeProws(LPSRowSet rows);
QM_PLATFORM_API void FreePadrlist(LPADRLIST list);
// Fetches a single property into a buffer that the caller frees with MAPIFreeBuffer. A missing
// property comes back as a failed HRESULT, not as a PT_ERROR value.
QM_PLATFORM_API HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, LPSPropValue* value);
QM_PLATFORM_API HRESULT HrSetOneProp(IMAPIProp* object, LPSPropValue value);
// Two upper-case hexadecimal digits per byte into |text| (2 x cb + 1 characters).
QM_PLATFORM_API void HexFromBin(const BYTE* bytes, int cb, char* text);
// The reverse of HexFromBin: "0A1F" fills two bytes. No size is passed, so |bytes| must have room
// for half the length of |text|.
QM_PLATFORM_API BOOL FBinFromHex(const char* text, BYTE* bytes);
// The first value of |values| whose tag is |tag|, or null.
QM_PLATFORM_API LPSPropValue PpropFindProp(LPSPropValue values, ULONG count, ULONG tag);
