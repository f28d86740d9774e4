// Property values, MAPI memory and restriction evaluation.
#include "platform/mailclient/mapi_values.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// ---- MAPI memory: one base block and any number of blocks chained to it ----
namespace {
constexpr uint64_t kBaseMagic = 0x4D41504942415345ULL;  // "MAPIBASE"
constexpr uint64_t kMoreMagic = 0x4D4150494D4F5245ULL;  // "MAPIMORE"
// Sits directly in front of the memory handed to the caller. The 16-byte alignment also rounds the
// header size up to a multiple of 16, so the payload keeps the alignment that calloc gave the
// block.
struct alignas(16) BlockHeader {
  uint64_t magic;
  BlockHeader* next;
};
// Steps back one header from a caller's pointer. It only works for pointers that came from
// MAPIAllocateBuffer or MAPIAllocateMore, because the magic is read from the bytes just before
// them.
BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(p) - 1; }
}  // namespace

// Starts a new chain. The caller owns the result and releases it, together with everything chained
// to it, by one MAPIFreeBuffer call.
SCODE MAPIAllocateBuffer(ULONG size, void** buffer) {
  if (!buffer) return MAPI_E_INVALID_PARAMETER;
  // The payload starts zero-filled. A size of 0 still gets one byte, so success yields a pointer
  // to real storage.
  auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + (size ? size : 1)));
  if (!h) return MAPI_E_NOT_ENOUGH_MEMORY;
  h->magic = kBaseMagic;
  h->next = nullptr;
  *buffer = h + 1;
  return S_OK;
}

// The new block lives exactly as long as base and has no separate release. base must be the
// pointer from MAPIAllocateBuffer; a chained block carries the other magic and is refused.
SCODE MAPIAllocateMore(ULONG size, void* base, void** buffer) {
  if (!buffer || !base || HeaderOf(base)->magic != kBaseMagic) return MAPI_E_INVALID_PARAMETER;
  auto* h = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + (size ? size : 1)));
  if (!h) return MAPI_E_NOT_ENOUGH_MEMORY;
  h->magic = kMoreMagic;
  BlockHeader* b = HeaderOf(base);
  // Linking in right behind the base needs no walk along the chain, so the list runs from newest
  // to oldest.
  h->next = b->next;
  b->next = h;
  *buffer = h + 1;
  return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer) {
  if (!buffer) return 0;
  BlockHeader* b = HeaderOf(buffer);
  if (b->magic != kBaseMagic) return 0;  // a chained block goes with its base
  BlockHeader* cur = b->next;
  while (cur) {
    // The link has to be read before the block that holds it is freed.
    BlockHeader* next = cur->next;
    cur->magic = 0;
    std::free(cur);
    cur = next;
  }
  b->magic = 0;
  std::free(b);
  return 0;
}

// Each row's property array is a base block of its own, not chained to the row set, so the arrays
// go first, while the rows that point to them are still readable.
void FreeProws(LPSRowSet rows) {
  if (!rows) return;
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

void FreePadrlist(LPADRLIST list) { FreeProws(list); }

// text needs room for 2 * cb + 1 characters. The bytes 3F A0 become "3FA0"; a cb of zero or less
// gives an empty string.
void HexFromBin(const BYTE* bytes, int cb, char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!text) return;
  for (int i = 0; i < cb; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  text[2 * (cb > 0 ? cb : 0)] = '\0';
}

// Accepts both letter cases and writes one byte per pair of digits, so bytes needs room for half
// the text length. Pairs decoded before a bad digit have already been stored when FALSE is
// returned.
BOOL FBinFromHex(const char* text, BYTE* bytes) {
  if (!text || !bytes) return FALSE;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  size_t n = std::strlen(text);
  for (size_t i = 0; i + 1 < n; i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return FALSE;
    bytes[i / 2] = static_cast<BYTE>(hi << 4 | lo);
  }
  return TRUE;
}

// Returns a pointer into the caller's array, to the first match. A tag of type PT_UNSPECIFIED
// matches on the property id alone; otherwise id and type must both agree.
LPSPropValue PpropFindProp(LPSPropValue values, ULONG count, ULONG tag) {
  if (!values) return nullptr;
  for (ULONG i = 0; i < count; ++i) {
    ULONG t = values[i].ulPropTag;
    if (t == tag || (PROP_TYPE(tag) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(tag))) return &values[i];
  }
  return nullptr;
}

// On success the caller owns the returned value and frees it with MAPIFreeBuffer. On failure past
// the argument check, *value is null.
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, LPSPropValue* value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  SPropTagArray tags = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = object->GetProps(&tags, 0, &count, &values);
  if (FAILED(hr)) return hr;
  // GetProps can succeed overall and still report a property it could not deliver as a PT_ERROR
  // value. That inner code becomes the result here, read out before the array is freed.
  if (!values || count != 1 || PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
    HRESULT err = values && count == 1 ? values[0].Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(values);
    return err;
  }
  *value = values;
  return S_OK;
}

HRESULT HrSetOneProp(IMAPIProp* object, LPSPropValue value) {
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = object->SetProps(1, value, &problems);
  // SetProps can succeed as a call while rejecting the property, so the first problem entry
  // replaces the success code.
  if (SUCCEEDED(hr) && problems && problems->cProblem) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

namespace qm::mail {

bool IsStorableType(ULONG type) {
  switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_DOUBLE:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_STRING8:
    case PT_SYSTIME:
    case PT_BINARY:
    case PT_MV_STRING8:
      return true;
    default:
      return false;
  }
}

// base must be a MAPIAllocateBuffer block, since strings, binaries and arrays are chained to it
// and freed with it. If an allocation fails, the pieces already chained stay there until the base
// is freed.
HRESULT ToPropValue(const Prop& p, SPropValue* out, void* base) {
  std::memset(out, 0, sizeof *out);
  out->ulPropTag = p.tag;
  switch (PROP_TYPE(p.tag)) {
    case PT_I2:
      out->Value.i = static_cast<int16_t>(p.i);
      break;
    case PT_LONG:
    case PT_ERROR:
      out->Value.l = static_cast<int32_t>(p.i);
      break;
    case PT_BOOLEAN:
      out->Value.b = p.i ? 1 : 0;
      break;
    case PT_I8:
      out->Value.li = p.i;
      break;
    case PT_DOUBLE:
      out->Value.dbl = p.d;
      break;
    case PT_SYSTIME:
      // A time is held as one 64-bit number and split into halves: 0x0000000100000002 gives low 2
      // and high 1. FromPropValue joins them again.
      out->Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(p.i) & 0xFFFFFFFFu);
      out->Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(p.i) >> 32);
      break;
    case PT_STRING8: {
      void* text = nullptr;
      if (MAPIAllocateMore(static_cast<ULONG>(p.s.size() + 1), base, &text) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
      std::memcpy(text, p.s.c_str(), p.s.size() + 1);
      out->Value.lpszA = static_cast<char*>(text);
      break;
    }
    case PT_BINARY: {
      void* bytes = nullptr;
      if (MAPIAllocateMore(static_cast<ULONG>(p.s.size()), base, &bytes) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
      std::memcpy(bytes, p.s.data(), p.s.size());
      out->Value.bin.cb = static_cast<ULONG>(p.s.size());
      out->Value.bin.lpb = static_cast<BYTE*>(bytes);
      break;
    }
    case PT_MV_STRING8: {
      void* array = nullptr;
      // The extra slot keeps the array from being empty when there are no strings, and stays null
      // because the memory is zeroed.
      if (MAPIAllocateMore(static_cast<ULONG>(sizeof(char*) * (p.mv.size() + 1)), base, &array) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
      char** list = static_cast<char**>(array);
      for (size_t k = 0; k < p.mv.size(); ++k) {
        void* text = nullptr;
        if (MAPIAllocateMore(static_cast<ULONG>(p.mv[k].size() + 1), base, &text) != S_OK)
          return MAPI_E_NOT_ENOUGH_MEMORY;
        std::memcpy(text, p.mv[k].c_str(), p.mv[k].size() + 1);
        list[k] = static_cast<char*>(text);
      }
      out->Value.MVszA.cValues = static_cast<ULONG>(p.mv.size());
      out->Value.MVszA.lppszA = list;
      break;
    }
    default:
      out->Value.l = 0;
  }
  return S_OK;
}

// Makes a deep copy, so the result stays valid after the MAPI memory is freed. Null string, binary
// and array pointers give empty values, and an unhandled type keeps just its tag.
Prop FromPropValue(const SPropValue& v) {
  Prop p;
  p.tag = v.ulPropTag;
  switch (PROP_TYPE(v.ulPropTag)) {
    case PT_I2:
      p.i = v.Value.i;
      break;
    case PT_LONG:
    case PT_ERROR:
      p.i = v.Value.l;
      break;
    case PT_BOOLEAN:
      p.i = v.Value.b ? 1 : 0;
      break;
    case PT_I8:
      p.i = v.Value.li;
      break;
    case PT_DOUBLE:
      p.d = v.Value.dbl;
      break;
    case PT_SYSTIME:
      p.i = static_cast<int64_t>((static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) |
                                 v.Value.ft.dwLowDateTime);
      break;
    case PT_STRING8:
      if (v.Value.lpszA) p.s = v.Value.lpszA;
      break;
    case PT_BINARY:
      if (v.Value.bin.lpb) p.s.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
      break;
    case PT_MV_STRING8:
      for (ULONG k = 0; k < v.Value.MVszA.cValues && v.Value.MVszA.lppszA; ++k)
        p.mv.push_back(v.Value.MVszA.lppszA[k] ? v.Value.MVszA.lppszA[k] : "");
      break;
    default:
      break;
  }
  return p;
}

void ErrorValue(ULONG tag, SCODE scode, SPropValue* out) {
  std::memset(out, 0, sizeof *out);
  // Keeps the property id and swaps the type, so 0x0037001E becomes 0x0037000A and the reader can
  // still tell which property failed.
  out->ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
  out->Value.err = scode;
}

// The map is keyed by property id, so an id has one stored type. Asking for another type finds
// nothing, unless the tag is PT_UNSPECIFIED. The pointer refers into the map.
const Prop* FindTyped(const PropMap& props, ULONG tag) {
  auto it = props.find(PROP_ID(tag));
  if (it == props.end()) return nullptr;
  if (PROP_TYPE(tag) != PT_UNSPECIFIED && PROP_TYPE(it->second.tag) != PROP_TYPE(tag)) return nullptr;
  return &it->second;
}

// Only the sign of the result counts. The type is taken from a, so callers check beforehand that
// both sides have the same type.
int CompareValues(const Prop& a, const Prop& b) {
  switch (PROP_TYPE(a.tag)) {
    case PT_DOUBLE:
      return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    case PT_STRING8:
      return strcasecmp(a.s.c_str(), b.s.c_str());
    case PT_BINARY: {
      size_t n = std::min(a.s.size(), b.s.size());
      int c = std::memcmp(a.s.data(), b.s.data(), n);
      if (c) return c;
      // With equal leading bytes the shorter value sorts first, so 01 02 comes before 01 02 00.
      return a.s.size() < b.s.size() ? -1 : a.s.size() > b.s.size() ? 1 : 0;
    }
    case PT_MV_STRING8: {
      std::string x, y;
      // Lists are compared as one text with a line break after each entry, so {"ab"} and {"a","b"}
      // stay different.
      for (auto& s : a.mv) x += s + '\n';
      for (auto& s : b.mv) y += s + '\n';
      return strcasecmp(x.c_str(), y.c_str());
    }
    default:
      // Integers, booleans and times all keep their value in i and compare as signed 64-bit
      // numbers.
      return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  }
}

namespace {

bool Relate(ULONG relop, int c) {
  switch (relop) {
    case RELOP_LT:
      return c < 0;
    case RELOP_LE:
      return c <= 0;
    case RELOP_GT:
      return c > 0;
    case RELOP_GE:
      return c >= 0;
    case RELOP_EQ:
      return c == 0;
    case RELOP_NE:
      return c != 0;
    default:
      return false;
  }
}

std::string Fold(const std::string& s, bool ignoreCase) {
  if (!ignoreCase) return s;
  std::string out = s;
  // tolower is undefined for negative values other than EOF, which bytes above 0x7F would be where
  // char is signed; hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The low 16 bits of fuzzy choose the kind of match and the high bits hold the case flags. An
// empty pattern matches any value as substring or prefix, but only an empty value in the default
// full comparison.
bool ContentMatch(const std::string& value, const std::string& pattern, ULONG fuzzy) {
  bool ignoreCase = (fuzzy & (FL_IGNORECASE | FL_LOOSE)) != 0;
  std::string v = Fold(value, ignoreCase), p = Fold(pattern, ignoreCase);
  switch (fuzzy & 0xFFFF) {
    case FL_SUBSTRING:
      return v.find(p) != std::string::npos;
    case FL_PREFIX:
      return v.compare(0, p.size(), p) == 0;
    default:
      return v == p;
  }
}

}  // namespace

// Walks the restriction tree recursively, stopping at the first child that decides an AND or OR.
// An AND without children is true, an OR without children false. A missing property makes its leaf
// false, even for RELOP_NE, so a NOT around that leaf is true.
bool Matches(const SRestriction& r, const PropMap& props) {
  switch (r.rt) {
    case RES_AND:
      for (ULONG i = 0; i < r.res.resAnd.cRes; ++i)
        if (!Matches(r.res.resAnd.lpRes[i], props)) return false;
      return true;
    case RES_OR:
      for (ULONG i = 0; i < r.res.resOr.cRes; ++i)
        if (Matches(r.res.resOr.lpRes[i], props)) return true;
      return false;
    case RES_NOT:
      return r.res.resNot.lpRes && !Matches(*r.res.resNot.lpRes, props);
    case RES_CONTENT: {
      const SContentRestriction& c = r.res.resContent;
      if (!c.lpProp) return false;
      const Prop* have = FindTyped(props, c.ulPropTag);
      if (!have) return false;
      Prop want = FromPropValue(*c.lpProp);
      if (PROP_TYPE(have->tag) == PT_MV_STRING8) {
        // One matching entry is enough for a multi-valued property.
        for (auto& v : have->mv)
          if (ContentMatch(v, want.s, c.ulFuzzyLevel)) return true;
        return false;
      }
      if (PROP_TYPE(have->tag) != PT_STRING8 && PROP_TYPE(have->tag) != PT_BINARY) return false;
      // Dropping the high bits removes the case flags, so binary data is matched byte for byte.
      if (PROP_TYPE(have->tag) == PT_BINARY) return ContentMatch(have->s, want.s, c.ulFuzzyLevel & 0xFFFF);
      return ContentMatch(have->s, want.s, c.ulFuzzyLevel);
    }
    case RES_PROPERTY: {
      const SPropertyRestriction& p = r.res.resProperty;
      if (!p.lpProp) return false;
      const Prop* have = FindTyped(props, p.ulPropTag);
      // Checks against the type of the supplied value, because CompareValues would otherwise read
      // a field that this value does not fill.
      if (!have || PROP_TYPE(have->tag) != PROP_TYPE(p.lpProp->ulPropTag)) return false;
      return Relate(p.relop, CompareValues(*have, FromPropValue(*p.lpProp)));
    }
    case RES_COMPAREPROPS: {
      const SComparePropsRestriction& c = r.res.resCompareProps;
      const Prop* a = FindTyped(props, c.ulPropTag1);
      const Prop* b = FindTyped(props, c.ulPropTag2);
      if (!a || !b || PROP_TYPE(a->tag) != PROP_TYPE(b->tag)) return false;
      return Relate(c.relop, CompareValues(*a, *b));
    }
    case RES_BITMASK: {
      const SBitMaskRestriction& b = r.res.resBitMask;
      const Prop* have = FindTyped(props, b.ulPropTag);
      if (!have) return false;
      // With a mask of 4, a value of 5 leaves a bit set, so BMR_EQZ fails and the opposite test
      // holds; a value of 3 gives the reverse.
      bool zero = (static_cast<uint64_t>(have->i) & b.ulMask) == 0;
      return b.relBMR == BMR_EQZ ? zero : !zero;
    }
    case RES_EXIST:
      // Existence ignores the type in the restriction: any stored value with this id counts.
      return FindTyped(props, CHANGE_PROP_TYPE(r.res.resExist.ulPropTag, PT_UNSPECIFIED)) != nullptr;
    default:
      return false;
  }
}

}  // namespace qm::mail
