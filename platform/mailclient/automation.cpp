// Dispatch objects of the automation view. Each object answers the member names of its
// interface's table; the item classes read and write through the member <-> property table.
#include "platform/mailclient/automation.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/recurrence.h"
#include "platform/mailclient/running.h"

namespace qm::mail {

namespace {
// Sets the type tag alone: the caller must fill the union member that |vt| names, as the makers
// below do.
VARIANT Typed(VARTYPE vt) {
  VARIANT r;
  VariantInit(&r);
  r.vt = vt;
  return r;
}
}  // namespace

// VARIANT makers; the automation objects answer through them too.
VARIANT VarLong(int32_t v) {
  VARIANT r = Typed(VT_I4);
  r.lVal = v;
  return r;
}
VARIANT VarBool(bool v) {
  VARIANT r = Typed(VT_BOOL);
  // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than assigned. Receivers that compare
  // with VARIANT_TRUE would otherwise miss it.
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
VARIANT VarDate(DATE v) {
  VARIANT r = Typed(VT_DATE);
  r.date = v;
  return r;
}
VARIANT VarDouble(double v) {
  VARIANT r = Typed(VT_R8);
  r.dblVal = v;
  return r;
}
VARIANT VarText(const std::string& v) {
  VARIANT r = Typed(VT_BSTR);
  // The VARIANT owns this BSTR. Whoever ends up with the VARIANT frees it with VariantClear.
  r.bstrVal = BstrFromAnsi(v);
  return r;
}
// Reads a property as text and ignores the call's HRESULT. A failed call, a result of another type
// and an empty text all come back as "", so callers that must tell them apart need DispatchCall.
std::string DispatchText(IDispatch* object, const std::string& member) {
  VARIANT r;
  VariantInit(&r);
  DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r);
  std::string s = r.vt == VT_BSTR ? AnsiFromBstr(r.bstrVal) : "";
  // |s| is already a copy, so the BSTR can go. For an unexpected object result this also drops its
  // reference.
  VariantClear(&r);
  return s;
}

// Automation's marker for an optional argument that was left out in the middle of a list. Args::At
// turns it into null, so a member treats it just like an argument that was not passed.
VARIANT VarMissing() {
  VARIANT r = Typed(VT_ERROR);
  r.scode = DISP_E_PARAMNOTFOUND;
  return r;
}

namespace {

using StorePtr = std::shared_ptr<CStore>;

// An automation error: Invoke answers DISP_E_EXCEPTION with this code.
struct DispError {
  // Travels in EXCEPINFO, with |text| as the description, while Invoke itself returns
  // DISP_E_EXCEPTION.
  SCODE scode;
  std::string text;
};
// A call-level failure: Invoke answers this HRESULT itself.
struct HrError {
  // Returned by Invoke directly. EXCEPINFO is left untouched on this path, so there is no text to
  // go with it.
  HRESULT hr;
};

// Thrown by NameSpace.Logon when the simulated profile prompt is cancelled.
constexpr SCODE kUserCancel = MakeHr(0x80040113);

// Automation names are case-insensitive. Member names, folder names, profile names and menu
// captions are all compared through this.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Menu captions mark their shortcut key with an ampersand, so "&Tools" and "Tools" must compare
// equal.
std::string WithoutAmpersands(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '&') out.push_back(c);
  return out;
}

// ---- arguments and results ----
class Args {
 public:
  // Borrows the caller's DISPPARAMS, so an Args must not outlive the Invoke that made it. Either
  // kind of put flag makes the call a put.
  Args(DISPPARAMS* p, WORD flags)
      : p_(p), put_((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {}
  bool IsPut() const { return put_; }
  // Positional arguments, not counting a put's value.
  size_t Count() const {
    // A put normally passes its value as a named argument, which the subtraction of cNamedArgs
    // removes. A caller that passes it unnamed has one more taken off. With cArgs 2, a put gives 1
    // whether cNamedArgs is 1 or 0, and a get without named arguments gives 2.
    if (!p_) return 0;
    size_t n = p_->cArgs - p_->cNamedArgs;
    return put_ && p_->cNamedArgs == 0 && n > 0 ? n - 1 : n;
  }
  // Automation stores arguments in reverse, so argument 0 is the last array element: with cArgs 3,
  // At(0) reads rgvarg[2] and At(2) reads rgvarg[0]. Null means the argument was not passed or was
  // marked as missing. The pointer refers to the caller's array.
  const VARIANT* At(size_t i) const {
    if (i >= Count()) return nullptr;
    const VARIANT* v = &p_->rgvarg[p_->cArgs - 1 - i];
    // Script callers pass variables by reference. One level is unwrapped so that members can test
    // the real type.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) return nullptr;
    return v;
  }
  const VARIANT* Value() const {
    // A put without any argument has no value to store. It fails here before rgvarg[0] is read.
    if (!p_ || p_->cArgs == 0) throw HrError{DISP_E_BADPARAMCOUNT};
    const VARIANT* v = &p_->rgvarg[0];  // the put value is the last argument, first in the array
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    return v;
  }
  // For arguments a member cannot do without: a list that is too short and an explicit missing
  // marker fail alike with DISP_E_PARAMNOTOPTIONAL.
  const VARIANT* Required(size_t i) const {
    const VARIANT* v = At(i);
    if (!v) throw HrError{DISP_E_PARAMNOTOPTIONAL};
    return v;
  }

 private:
  DISPPARAMS* p_;
  bool put_;
};

// Coerces into a fresh VARIANT and leaves the source as it was. A value that does not convert ends
// the member with the HRESULT of VariantChangeType. The result belongs to the caller. The numeric
// helpers below need no VariantClear because their types hold nothing to free.
VARIANT Convert(const VARIANT* v, VARTYPE vt) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, v, 0, vt);
  if (FAILED(hr)) throw HrError{hr};
  return out;
}
int32_t LongOf(const VARIANT* v) { return Convert(v, VT_I4).lVal; }
bool BoolOf(const VARIANT* v) { return Convert(v, VT_BOOL).boolVal != 0; }
DATE DateOf(const VARIANT* v) { return Convert(v, VT_DATE).date; }
double DoubleOf(const VARIANT* v) { return Convert(v, VT_R8).dblVal; }
// Accepts whatever VariantChangeType can turn into text, so the number 42 arrives as "42". Unlike
// the numeric helpers it must clear the converted value, which owns a BSTR.
std::string TextOf(const VARIANT* v) {
  VARIANT t = Convert(v, VT_BSTR);
  std::string s = AnsiFromBstr(t.bstrVal);
  VariantClear(&t);
  return s;
}

// A member's result; a caller that asked for none gets nothing.
void SetLong(VARIANT* r, int32_t v) {
  // These setters overwrite *r without clearing it. That leaks nothing because Invoke has
  // initialised the result before the member runs, and a member sets its result once.
  if (r) *r = VarLong(v);
}
void SetBool(VARIANT* r, bool v) {
  if (r) *r = VarBool(v);
}
void SetDate(VARIANT* r, DATE v) {
  if (r) *r = VarDate(v);
}
void SetDouble(VARIANT* r, double v) {
  if (r) *r = VarDouble(v);
}
void SetText(VARIANT* r, const std::string& v) {
  if (r) *r = VarText(v);
}
// Hands |object| (one reference, adopted) to the caller.
void SetDispatch(VARIANT* r, IDispatch* object) {
  // The reference was given to this function, so with nowhere to put the object it must be
  // released here or it would leak.
  if (!r) {
    if (object) object->Release();
    return;
  }
  // A null |object| still gives VT_DISPATCH, which a script sees as Nothing rather than as an
  // empty value. Application.ActiveExplorer relies on this.
  VariantInit(r);
  r->vt = VT_DISPATCH;
  r->pdispVal = object;
}

// ---- the dispatch base ----
class CDispatch : public CRefCounted<IDispatch> {
 public:
  // |iface_| must stay declared before |members_|: members are initialised in declaration order,
  // and the table lookup reads |iface_|.
  explicit CDispatch(std::string iface) : iface_(std::move(iface)), members_(&MemberNames(iface_)) {}

  // No type information is offered, so callers have to bind late, through GetIDsOfNames and
  // Invoke.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  // A DISPID is the position in the interface's member table plus one: the first name gets 1,
  // which keeps 0 and the negative ids with their reserved meanings out of use. Reordering a table
  // therefore changes the ids, and an id is valid only for objects of the same interface.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    const auto& table = *members_;
    std::string want = AnsiFromBstr(names[0]);
    // Names after the first stand for named arguments, which are not supported. Their ids stay
    // DISPID_UNKNOWN.
    for (UINT k = 0; k < count; ++k) ids[k] = DISPID_UNKNOWN;
    for (size_t k = 0; k < table.size(); ++k)
      if (SameName(table[k], want)) {
        ids[0] = static_cast<DISPID>(k + 1);
        // The member's own id is filled in even when the call fails because argument names came
        // with it.
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    return DISP_E_UNKNOWNNAME;
  }
  // Turns the id back into the table's spelling of the name and runs Call, so Call can compare
  // names exactly whatever case the caller used. A DispError comes out as DISP_E_EXCEPTION with
  // EXCEPINFO filled in, an HrError as its plain HRESULT. In both cases the result is cleared.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    const auto& table = *members_;
    if (id < 1 || static_cast<size_t>(id) > table.size()) return DISP_E_MEMBERNOTFOUND;
    const std::string& name = table[static_cast<size_t>(id) - 1];
    // Must come before anything can throw: the handlers below clear |result|, and clearing an
    // uninitialised VARIANT would free garbage.
    if (result) VariantInit(result);
    if (argErr) *argErr = 0;
    try {
      std::string fault;
      // A setting under this key makes the member fail before it does anything. Base 0 lets the
      // code be written in decimal or as 0x hexadecimal.
      if (GetSetting(FaultKey(name), &fault))
        throw DispError{static_cast<SCODE>(std::strtoul(fault.c_str(), nullptr, 0)), "Injected failure"};
      Args args(params, flags);
      CStore* store = CallStore();
      // Discards a read failure noted before this call, so the check after Call reports nothing
      // but what this member ran into.
      if (store) store->TakeReadFailure();
      try {
        Call(name, flags, args, result);
      } catch (...) {
        // A read failure takes precedence over the member's own error. A member that answers "not
        // found" because a page could not be read would otherwise mislead the caller. If nothing
        // failed to read, the original exception goes on.
        if (store) ThrowIfUnread(*store);
        throw;
      }
      if (store) ThrowIfUnread(*store);
      return S_OK;
    } catch (const DispError& e) {
      // Drops whatever the member had already stored, including object references, as a failed
      // call must not return a value.
      if (result) VariantClear(result);
      if (excep) {
        // Zeroed first because the caller may look at fields that are not set here. The two BSTRs
        // are the caller's to free.
        std::memset(excep, 0, sizeof *excep);
        excep->bstrSource = BstrFromAnsi("Microsoft Outlook");
        excep->bstrDescription = BstrFromAnsi(e.text);
        excep->scode = e.scode;
      }
      return DISP_E_EXCEPTION;
    } catch (const HrError& e) {
      if (result) VariantClear(result);
      return e.hr;
    }
  }

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IDispatch; }
  // Runs one member; throws DispError or HrError.
  virtual void Call(const std::string& name, WORD flags, Args& args, VARIANT* result) = 0;
  // The store a member of this object reads. What a member answers from a store page that could
  // not be read is not what the store holds: the call fails instead, naming the file.
  virtual CStore* CallStore() { return nullptr; }
  // Taking the failure also settles it. S_OK means that the reads went through and that the
  // member's answer can stand.
  static void ThrowIfUnread(CStore& store) {
    const HRESULT hr = store.TakeReadFailure();
    if (hr == S_OK) return;
    throw DispError{hr, "The store file " + store.Path() +
                            (hr == MAPI_E_CORRUPT_STORE ? " is damaged." : " could not be read.")};
  }
  // For a name that is in the interface's table, and so has a DISPID, but that this object does
  // not answer.
  [[noreturn]] static void NotFound() { throw HrError{DISP_E_MEMBERNOTFOUND}; }

  std::string iface_;

 private:
  // "fault.member.<interface>.<member>", built in one allocation: every call looks it up.
  std::string FaultKey(const std::string& member) const {
    static constexpr std::string_view kPrefix = "fault.member.";
    std::string key;
    key.reserve(kPrefix.size() + iface_.size() + 1 + member.size());
    key.append(kPrefix).append(iface_).append(1, '.').append(member);
    return key;
  }

  // The interface's member table (static for the process), so a call does not look it up by name.
  const std::vector<std::string>* members_;
};

// ---- shared helpers over the stores ----
StorePtr StoreOf(const std::string& uid) {
  // Separates a store that is not listed (MAPI_E_NOT_FOUND) from one that is listed but does not
  // open, where the code from OpenStore is passed on. The result is never null.
  StoreInfo info;
  if (!FindStore(uid, &info)) throw DispError{MAPI_E_NOT_FOUND, "The message store is not available."};
  HRESULT hr = S_OK;
  StorePtr s = OpenStore(info, &hr);
  if (!s) throw DispError{hr, "The message store could not be opened."};
  return s;
}

// A named property's cached tag is the store's (by uid) and the name's: its property set follows
// from the name kind and LID alone. Looked up through views, so a hit builds no string.
struct TagKey {
  std::string uid;
  bool named;
  uint16_t lid;
  std::string name;
};
// The same fields as TagKey, borrowed. The texts belong to the store and the member table and must
// last as long as the view is in use.
struct TagKeyView {
  std::string_view uid;
  bool named;
  uint16_t lid;
  std::string_view name;
};
struct TagKeyLess {
  using is_transparent = void;
  // |is_transparent| lets find() take a TagKeyView. Both key types must be compared by the same
  // fields in the same order, or a lookup would miss entries that are there.
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::tuple(std::string_view(a.uid), a.named, a.lid, std::string_view(a.name)) <
           std::tuple(std::string_view(b.uid), b.named, b.lid, std::string_view(b.name));
  }
};

// The store's tag of a member's property; named properties are registered on first use.
ULONG TagOf(CStore& store, const MemberProp& m) {
  // A property with neither LID nor name has a fixed tag that holds in any store, so there is
  // nothing to register or cache.
  if (!m.lid && !m.name) return m.tag;
  // Never destroyed, like the member tables: a module's exit may still look up a member.
  static std::mutex mutex;
  static auto& cache = *new std::map<TagKey, ULONG, TagKeyLess>;
  const TagKeyView view{store.Info().uid, m.name != nullptr, m.lid, m.name ? m.name : ""};
  {
    // The lock covers the lookup and not the registration below. Two threads may both miss and
    // both register; the later one then overwrites the entry.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(view);
    if (it != cache.end()) return it->second;
  }
  NameKey key;
  // Text names go into the public strings set. Numeric ones go into the set that follows from
  // their LID.
  key.guid = GuidBytes(m.name ? PS_PUBLIC_STRINGS : PropertySetOfLid(m.lid));
  key.kind = m.name ? MNID_STRING : MNID_ID;
  key.lid = m.lid;
  key.name = m.name ? m.name : "";
  std::vector<ULONG> ids;
  if (FAILED(store.IdsFromNames({key}, true, &ids)) || !ids[0])
    throw DispError{MAPI_E_CALL_FAILED, "The property could not be registered."};
  // The store supplies the id and the member supplies the type, which sits in the low 16 bits: id
  // 0x8010 with PT_LONG (3) gives 0x80100003.
  ULONG tag = PROP_TAG(PROP_TYPE(m.tag), ids[0]);
  std::lock_guard<std::mutex> lock(mutex);
  // The key leaves out the type, so a LID must be asked for with the same type everywhere: a
  // cached answer has the type of the first request.
  cache[TagKey{std::string(view.uid), view.named, view.lid, std::string(view.name)}] = tag;
  return tag;
}

// For code that knows a property by LID rather than by member name. TagOf looks at the type, the
// LID and the name alone, so the other fields are fillers.
ULONG TagOfLid(CStore& store, uint16_t lid, ULONG type) {
  MemberProp m{0, "", Value::kLong, type, lid, nullptr, DateRule::kNone, false};
  return TagOf(store, m);
}

// The object classes create one another in a circle (a folder makes items, an item makes its
// parent folder). These factories, defined at the end, let each class do so before the others are
// complete.
IDispatch* NewNameSpace(const std::string& profile);
IDispatch* NewFolder(StorePtr store, int64_t folder, const std::string& profile);
IDispatch* NewItem(StorePtr store, int64_t id, int64_t folder, int kind, const std::string& profile);

// Matches a whole class name or one extended after a dot, ignoring case: "IPF.Contact" and
// "IPF.Contact.Custom" give 2, "IPF.Contacts" gives 0. Mail folders and unknown classes also give
// 0.
int DefaultItemTypeOf(const std::string& containerClass) {
  auto is = [&](const char* base) {
    size_t n = std::strlen(base);
    return strncasecmp(containerClass.c_str(), base, n) == 0 &&
           (containerClass.size() == n || containerClass[n] == '.');
  };
  if (is("IPF.Appointment")) return 1;
  if (is("IPF.Contact")) return 2;
  if (is("IPF.Task")) return 3;
  if (is("IPF.Journal")) return 4;
  if (is("IPF.StickyNote")) return 5;
  if (is("IPF.Post")) return 6;
  return 0;
}

const char* ContainerClassOfDefault(int folderNumber) {
  switch (folderNumber) {
    case kFolderCalendar:
      return "IPF.Appointment";
    case kFolderContacts:
      return "IPF.Contact";
    case kFolderJournal:
      return "IPF.Journal";
    case kFolderNotes:
      return "IPF.StickyNote";
    case kFolderTasks:
      return "IPF.Task";
    default:
      return "IPF.Note";
  }
}

// Property maps are keyed by id without the type, so the type has to be checked as well. A
// property stored under another type reads as "", like one that is absent.
std::string TextProp(const PropMap& m, ULONG tag) {
  const auto it = m.find(PROP_ID(tag));
  return it != m.end() && PROP_TYPE(it->second.tag) == PT_STRING8 ? it->second.s : std::string();
}

// A setting named after the folder's entry id closes the folder. Its presence alone decides; the
// value is not looked at.
void CheckFolderAccess(CStore& store, int64_t folder) {
  std::string value;
  if (GetSetting("fault.access." + HexText(MakeEntryId(store.Info().uid, kFolder, folder)), &value))
    throw DispError{E_ACCESSDENIED, "You do not have permission to open this folder."};
}

// Falls back to the first store listed when none is marked as default. It throws when the profile
// has no store at all.
StoreInfo DefaultStoreOf(const std::string& profile) {
  auto stores = ListStores(profile);
  for (auto& s : stores)
    if (s.isDefault) return s;
  if (stores.empty()) throw DispError{MAPI_E_NOT_FOUND, "No message store is available."};
  return stores.front();
}

// ---- Application ----
class CApplication : public CDispatch {
 public:
  // Starts from the default profile. A NameSpace made from this object gets its own copy, so a
  // Logon there changes nothing here, and an Application reached through another object's
  // "Application" member starts from the default again.
  CApplication() : CDispatch("Application"), profile_(DefaultProfile()) {}

 protected:
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override {
    if (name == "Version") return SetText(result, ClientVersionText());
    if (name == "GetNamespace") {
      if (!SameName(TextOf(args.Required(0)), "MAPI")) throw DispError{E_INVALIDARG, "Unknown name space."};
      return SetDispatch(result, NewNameSpace(profile_));
    }
    if (name == "CreateItem") {
      int kind = LongOf(args.Required(0));
      // The new item goes to the default folder of its kind. Kinds without one here give 0 and are
      // refused.
      int number = kind == kAppointmentItem ? kFolderCalendar
                   : kind == kContactItem   ? kFolderContacts
                   : kind == kTaskItem      ? kFolderTasks
                   : kind == kNoteItem      ? kFolderNotes
                                            : 0;
      if (!number) throw DispError{E_INVALIDARG, "Unknown item type."};
      StorePtr store = StoreOf(DefaultStoreOf(profile_).uid);
      // Id 0 makes an item that exists in memory alone. The store sees it at its first Save.
      return SetDispatch(
          result, NewItem(store, 0, store->MetaInt("default." + std::to_string(number)), kind, profile_));
    }
    if (name == "Quit") return StopClient();
    // There are no windows to hand out, so callers get a null object rather than an error.
    if (name == "ActiveExplorer" || name == "ActiveInspector" || name == "Assistant")
      return SetDispatch(result, nullptr);
    NotFound();
  }

 private:
  std::string profile_;
};

// ---- NameSpace ----
class CFolders;

// Call is defined further down because it constructs CFolders, which is not complete yet at this
// point.
class CNameSpace : public CDispatch {
 public:
  explicit CNameSpace(std::string profile) : CDispatch("NameSpace"), profile_(std::move(profile)) {}

 protected:
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override;

 private:
  // Replaced by Logon and used by later calls on this object. Folder and item objects already
  // handed out keep the profile they were made with.
  std::string profile_;
};

// The list is read again at each call, so an index or a count is good only until folders are added
// or removed.
class CFolders : public CDispatch {
 public:
  // |store| null: the top-level folders of the profile's stores.
  CFolders(std::string profile, StorePtr store, int64_t parent)
      : CDispatch("Folders"), profile_(std::move(profile)), store_(std::move(store)), parent_(parent) {}

 protected:
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override {
    if (name == "Count") return SetLong(result, static_cast<int32_t>(List().size()));
    if (name == "Item") {
      const VARIANT* which = args.Required(0);
      auto list = List();
      // Text selects by display name, where the first match wins. Any other type is converted to a
      // number and taken as a 1-based index, so the text "2" looks for a folder of that name.
      if (which->vt == VT_BSTR) {
        std::string wanted = TextOf(which);
        for (auto& [store, id] : list) {
          if (SameName(TextProp(store->LoadProps(id), PR_DISPLAY_NAME), wanted))
            return SetDispatch(result, NewFolder(store, id, profile_));
        }
        throw DispError{MAPI_E_NOT_FOUND, "The folder was not found."};
      }
      int32_t index = LongOf(which);
      if (index < 1 || static_cast<size_t>(index) > list.size())
        throw DispError{DISP_E_BADINDEX, "Array index out of bounds."};
      return SetDispatch(result, NewFolder(list[index - 1].first, list[index - 1].second, profile_));
    }
    if (name == "Add") {
      // At the top level the entries are the roots of whole stores, and there is no parent folder
      // to add to.
      if (!store_) throw DispError{E_INVALIDARG, "Folders cannot be added here."};
      std::string folderName = TextOf(args.Required(0));
      const VARIANT* type = args.At(1);
      std::string containerClass = ContainerClassOfDefault(type ? LongOf(type) : 0);
      // Checked before creating, so a duplicate name gives its own error code and the existing
      // folder is left alone.
      if (store_->FindChildFolder(parent_, folderName))
        throw DispError{MakeHr(0x80040604), "The folder exists."};
      int64_t made = 0;
      HRESULT hr = store_->CreateFolder(parent_, folderName, containerClass, &made);
      if (FAILED(hr)) throw DispError{hr, "The folder could not be made."};
      return SetDispatch(result, NewFolder(store_, made, profile_));
    }
    NotFound();
  }

 private:
  // Pairs each folder id with its store, since at the top level the entries come from different
  // stores and an id means something only within its own.
  std::vector<std::pair<StorePtr, int64_t>> List() {
    std::vector<std::pair<StorePtr, int64_t>> out;
    if (store_) {
      for (auto& row : store_->Children(parent_, kFolder)) out.push_back({store_, row.id});
      return out;
    }
    for (auto& info : ListStores(profile_)) {
      HRESULT hr = S_OK;
      StorePtr s = OpenStore(info, &hr);
      // A store another program holds, or a default store that is damaged, is not left out of
      // the list as if it were not there: the failure names the file.
      const std::string file = MailFolder() + "/" + info.file;
      if (!s && hr == MAPI_E_NO_ACCESS)
        throw DispError{hr, "The store file " + file + " is in use by another program."};
      if (!s && hr == MAPI_E_CORRUPT_STORE && info.isDefault)
        throw DispError{hr, "The store file " + file + " is damaged."};
      if (!s && hr == MAPI_E_DISK_ERROR && info.isDefault)
        throw DispError{hr, "The disk of the store file " + file + " is full: free space on it."};
      // A store that failed without one of the errors above being thrown is skipped, for instance
      // a damaged one that is not the default. What is listed for an open store is its subtree
      // root.
      if (s) out.push_back({s, s->MetaInt("ipm_subtree")});
    }
    return out;
  }

  std::string profile_;
  StorePtr store_;
  int64_t parent_;
};

// A live view of one folder's messages. Positions are worked out by the store at each call, so a
// caller that removes items while walking the list must expect the index of those left to change.
class CItems : public CDispatch {
 public:
  CItems(StorePtr store, int64_t folder, std::string profile)
      : CDispatch("Items"), store_(std::move(store)), folder_(folder), profile_(std::move(profile)) {}

 protected:
  CStore* CallStore() override { return store_.get(); }
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override {
    // The object may outlive its folder. With a null row, GetObject just tests that the folder is
    // still there.
    if (!store_->GetObject(folder_, nullptr)) throw DispError{MAPI_E_NOT_FOUND, "The folder was deleted."};
    if (name == "Count")
      return SetLong(result, static_cast<int32_t>(store_->CountChildren(folder_, kMessage)));
    if (name == "Item") {
      int32_t index = LongOf(args.Required(0));
      // The item at that position alone: listing the whole folder for each item would make a walk
      // over the items cost the square of their number.
      const int64_t id = index < 1 ? 0 : store_->ChildAt(folder_, kMessage, index - 1);
      // Covers both ends of the range: an index below 1 was turned into id 0 above, and the store
      // gives 0 for a position it does not have. Index 1 is position 0 in the store.
      if (!id) throw DispError{DISP_E_BADINDEX, "Array index out of bounds."};
      int kind = KindOfMessageClass(TextProp(store_->LoadProps(id), PR_MESSAGE_CLASS));
      // A message whose class is not recognised is still handed out, treated as a note, so that a
      // walk over the folder does not break off at it.
      return SetDispatch(result, NewItem(store_, id, folder_, kind ? kind : kNoteItem, profile_));
    }
    if (name == "Add") {
      // The argument may be left out (the folder's own type decides), be a message class as text,
      // or be an item kind as a number. All three ways meet in the KindBit check below.
      const VARIANT* which = args.At(0);
      int kind = 0;
      if (!which) {
        ObjRow row;
        kind = DefaultItemTypeOf(TextProp(store_->LoadProps(folder_), PR_CONTAINER_CLASS));
        (void)row;
        // Translates the type numbers of DefaultItemTypeOf into item kinds. Journal (4), post (6)
        // and mail (0) folders have no item kind here and give 0.
        kind = kind == 1   ? kAppointmentItem
               : kind == 2 ? kContactItem
               : kind == 3 ? kTaskItem
               : kind == 5 ? kNoteItem
                           : 0;
      } else if (which->vt == VT_BSTR) {
        kind = KindOfMessageClass(TextOf(which));
      } else {
        kind = LongOf(which);
      }
      if (!KindBit(kind)) throw DispError{E_INVALIDARG, "This item type cannot be added."};
      return SetDispatch(result, NewItem(store_, 0, folder_, kind, profile_));
    }
    NotFound();
  }

 private:
  StorePtr store_;
  int64_t folder_;
  std::string profile_;
};

// Reads its properties from the store at each call and keeps just the ids, so a change made
// through another object shows at once.
class CFolder : public CDispatch {
 public:
  CFolder(StorePtr store, int64_t id, std::string profile)
      : CDispatch("MAPIFolder"), store_(std::move(store)), id_(id), profile_(std::move(profile)) {}

 protected:
  CStore* CallStore() override { return store_.get(); }
  void Call(const std::string& name, WORD, Args&, VARIANT* result) override {
    ObjRow row;
    // |row| is also needed further down, where "Parent" uses it to climb the tree.
    if (!store_->GetObject(id_, &row)) throw DispError{MAPI_E_NOT_FOUND, "The folder was deleted."};
    if (name == "EntryID") return SetText(result, HexText(MakeEntryId(store_->Info().uid, kFolder, id_)));
    // An entry id with kind and id zero stands for the store itself. It still carries the store's
    // uid, which GetFolderFromID and GetItemFromID compare with that of the entry id.
    if (name == "StoreID") return SetText(result, HexText(MakeEntryId(store_->Info().uid, 0, 0)));
    PropMap props = store_->LoadProps(id_);
    if (name == "Name") return SetText(result, TextProp(props, PR_DISPLAY_NAME));
    if (name == "DefaultItemType")
      return SetLong(result, DefaultItemTypeOf(TextProp(props, PR_CONTAINER_CLASS)));
    // Derived from the container class and not stored. Folder types without an item kind here,
    // such as journal folders, answer "IPM.Note".
    if (name == "DefaultMessageClass") {
      int type = DefaultItemTypeOf(TextProp(props, PR_CONTAINER_CLASS));
      return SetText(result, type == 1   ? "IPM.Appointment"
                             : type == 2 ? "IPM.Contact"
                             : type == 3 ? "IPM.Task"
                             : type == 5 ? "IPM.StickyNote"
                                         : "IPM.Note");
    }
    if (name == "Description") return SetText(result, TextProp(props, 0x3004001E));
    if (name == "UnReadItemCount") return SetLong(result, 0);
    if (name == "Items") {
      // Access is checked on the way to the items, so a closed folder met while listing its parent
      // can still tell its name and ids.
      CheckFolderAccess(*store_, id_);
      return SetDispatch(result, new CItems(store_, id_, profile_));
    }
    if (name == "Folders") return SetDispatch(result, new CFolders(profile_, store_, id_));
    if (name == "Parent") {
      // The top of a store's tree has the NameSpace above it, which is no folder.
      if (id_ == store_->MetaInt("ipm_subtree") || !row.parent)
        return SetDispatch(result, NewNameSpace(profile_));
      return SetDispatch(result, NewFolder(store_, row.parent, profile_));
    }
    if (name == "Application") return SetDispatch(result, new CApplication());
    // Accepted without effect, since there is no window to show.
    if (name == "Display") return;
    NotFound();
  }

 private:
  StorePtr store_;
  int64_t id_;
  std::string profile_;
};

void CNameSpace::Call(const std::string& name, WORD, Args& args, VARIANT* result) {
  // A null store asks for the top level, one entry for each store of the profile that opens.
  if (name == "Folders") return SetDispatch(result, new CFolders(profile_, nullptr, 0));
  if (name == "Type") return SetText(result, "MAPI");
  if (name == "Application" || name == "Parent") return SetDispatch(result, new CApplication());
  if (name == "Logoff") return;
  // Reads the profile name (argument 0) and the show-dialog flag (argument 2); argument 1 is
  // ignored. Without a name the current profile stays.
  if (name == "Logon") {
    const VARIANT* profile = args.At(0);
    const VARIANT* show = args.At(2);
    std::string wanted = profile ? TextOf(profile) : "";
    // The setting plays the part of the user at the dialog: "cancel" fails the logon, and another
    // text is the profile picked, which overrides the argument. Without the setting the argument
    // stands.
    if (show && BoolOf(show)) {
      std::string outcome;
      if (GetSetting("client.profile_prompt", &outcome) && SameName(outcome, "cancel"))
        throw DispError{kUserCancel, "The user cancelled the logon."};
      if (!outcome.empty() && !SameName(outcome, "cancel")) wanted = outcome;
    }
    if (!wanted.empty()) {
      bool known = false;
      for (auto& p : ListProfiles())
        if (SameName(p, wanted)) known = true;
      if (!known) throw DispError{MAPI_E_LOGON_FAILED, "The profile does not exist."};
      profile_ = wanted;
    }
    // Reached when no name was given and there was no default profile to begin with.
    if (profile_.empty()) throw DispError{MAPI_E_LOGON_FAILED, "No profile is set up."};
    return;
  }
  if (name == "GetDefaultFolder") {
    int32_t number = LongOf(args.Required(0));
    StorePtr store = StoreOf(DefaultStoreOf(profile_).uid);
    int64_t folder = store->MetaInt("default." + std::to_string(number), 0);
    // The recorded id is not enough: the folder itself may have been removed since.
    if (!folder || !store->GetObject(folder, nullptr))
      throw DispError{E_INVALIDARG, "No such default folder."};
    return SetDispatch(result, NewFolder(store, folder, profile_));
  }
  // Both members decode the id in the same way. |item| decides which fault key is looked up and
  // which kind of object is accepted.
  if (name == "GetFolderFromID" || name == "GetItemFromID") {
    bool item = name == "GetItemFromID";
    std::string text = TextOf(args.Required(0));
    const VARIANT* storeArg = args.At(1);
    // An empty VARIANT counts as no store argument, like one that was left out.
    std::string storeText = storeArg && storeArg->vt != VT_EMPTY ? TextOf(storeArg) : "";
    std::string bytes;
    EntryIdParts parts;
    if (!BytesFromHex(text, &bytes) ||
        !ParseEntryId(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()), &parts))
      throw DispError{MAPI_E_INVALID_ENTRYID, "The entry id is not valid."};
    // The store argument serves as a check and nothing more. The store that is opened is the one
    // named inside the entry id, so the two have to agree.
    if (!storeText.empty()) {
      std::string storeBytes;
      EntryIdParts storeParts;
      if (!BytesFromHex(storeText, &storeBytes) ||
          !ParseEntryId(reinterpret_cast<const BYTE*>(storeBytes.data()),
                        static_cast<ULONG>(storeBytes.size()), &storeParts) ||
          storeParts.storeUid != parts.storeUid)
        throw DispError{MAPI_E_INVALID_ENTRYID, "The entry id belongs to another store."};
    }
    std::string fault;
    // The key is built from the decoded bytes, so the way the caller wrote the hex digits makes no
    // difference.
    if (GetSetting(std::string(item ? "fault.getitemfromid." : "fault.getfolderfromid.") + HexText(bytes),
                   &fault))
      throw DispError{static_cast<SCODE>(std::strtoul(fault.c_str(), nullptr, 0)), "Injected failure"};
    StorePtr store = StoreOf(parts.storeUid);
    ObjRow row;
    // A folder's id passed to GetItemFromID, or an item's to GetFolderFromID, is reported as not
    // found even though the object exists.
    if (!store->GetObject(parts.id, &row) || row.kind != (item ? kMessage : kFolder))
      throw DispError{MAPI_E_NOT_FOUND, "The object could not be found."};
    if (!item) {
      CheckFolderAccess(*store, parts.id);
      return SetDispatch(result, NewFolder(store, parts.id, profile_));
    }
    ObjRow parent;
    // The message must lie directly in a folder. One embedded in an attachment, as the exceptions
    // of a series are, cannot be opened as an item of its own.
    if (!store->GetObject(row.parent, &parent) || parent.kind != kFolder)
      throw DispError{MAPI_E_NOT_FOUND, "The object could not be found."};
    int kind = KindOfMessageClass(TextProp(store->LoadProps(row.id), PR_MESSAGE_CLASS));
    return SetDispatch(result, NewItem(store, row.id, row.parent, kind ? kind : kNoteItem, profile_));
  }
  NotFound();
}

// ---- items ----
class CItem;

// A recurrence as automation shows it, with dates as DATE values. WriteSeriesFromPattern and
// RecurrencePattern translate between this and the day numbers and minutes of the series blob.
struct Pattern {
  int32_t recurrenceType = 0, dayOfWeekMask = 0, dayOfMonth = 0, instance = 0, interval = 1, monthOfYear = 0,
          occurrences = 0;
  bool noEndDate = true;
  DATE patternStart = 0, patternEnd = kNoDate;  // 0: the appointment's start
  bool touched = false;  // put through automation since the last save: the next save writes the blob
};

// Ticks are 100 ns: 60 seconds times 10,000,000 gives 600,000,000.
constexpr int64_t kTicksPerMinute = 600000000LL;
constexpr const char* kExceptionMessageClass = "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// Holds no values itself. Reads and puts go straight to the item's pattern, so two of these
// objects for one item see each other's changes. A put reaches the store when the item is saved,
// not before.
class CRecurrence : public CDispatch {
 public:
  explicit CRecurrence(CItem* item);
  ~CRecurrence() override;

 protected:
  void Call(const std::string& name, WORD flags, Args& args, VARIANT* result) override;

 private:
  CItem* item_;
};

class CInspector;

// An item of any kind, working on buffers: puts collect in |pending_| and removals in |removed_|,
// reads look through both to |stored_|, and Save writes them to the store in one go. Id 0 marks an
// item the store does not hold. With |master_| set, the object is one occurrence of a series, and
// its Save and Delete are carried out by the series.
class CItem : public CDispatch {
 public:
  CItem(StorePtr store, int64_t id, int64_t folder, int kind, std::string profile)
      : CDispatch(InterfaceOf(kind)),
        store_(std::move(store)),
        id_(id),
        folder_(folder),
        kind_(kind),
        profile_(std::move(profile)) {}

  // Gives back the reference that Occurrence took, which kept the series alive for as long as this
  // occurrence might write into it.
  ~CItem() override {
    if (master_) master_->Release();
  }
  Pattern& RecurrencePattern();
  // LID 0x8223 tells whether the item recurs: 1 here, 0 in ClearRecurrencePattern. The flag is
  // only buffered, and |touched| makes the next Save build the series blob from the pattern.
  void MarkRecurring() {
    Put(TagOfLid(*store_, 0x8223, PT_BOOLEAN), Prop::Long(0, 1));
    pattern_.touched = true;
  }
  void Save();
  // One occurrence of this series as an appointment of its own; its Save and Delete write the
  // exception into this series.
  IDispatch* Occurrence(DATE start);
  void CheckNames();
  int Kind() const { return kind_; }

 protected:
  void Call(const std::string& name, WORD flags, Args& args, VARIANT* result) override;
  CStore* CallStore() override { return store_.get(); }

 private:
  // Notices that the item was removed through another object. An item with id 0 passes, as it has
  // nothing in the store to lose.
  void CheckAlive() {
    if (id_ && !store_->GetObject(id_, nullptr))
      throw DispError{MAPI_E_NOT_FOUND, "The item has been deleted."};
  }
  // The value of a property as this item sees it (buffered puts first).
  const Prop* Get(ULONG tag) {
    // A buffered put hides the stored value even when its type differs, in which case the property
    // reads as absent. The pointer returned refers into these maps, so it must not be kept across
    // a Put, Remove or Save.
    auto p = pending_.find(PROP_ID(tag));
    if (p != pending_.end()) return PROP_TYPE(p->second.tag) == PROP_TYPE(tag) ? &p->second : nullptr;
    if (removed_.count(PROP_ID(tag))) return nullptr;
    // The whole property set is loaded at the first read that needs it and kept until Save or
    // Delete resets |loaded_|.
    if (!loaded_) {
      stored_ = id_ ? store_->LoadProps(id_) : PropMap();
      loaded_ = true;
    }
    auto s = stored_.find(PROP_ID(tag));
    return s != stored_.end() && PROP_TYPE(s->second.tag) == PROP_TYPE(tag) ? &s->second : nullptr;
  }
  void Put(ULONG tag, Prop value) {
    // The tag is set here, so callers can build the value with tag 0, as many do.
    value.tag = tag;
    pending_[PROP_ID(tag)] = std::move(value);
    // Put and Remove keep the two buffers apart: an id is never in both, and the last call wins.
    removed_.erase(PROP_ID(tag));
  }
  void Remove(ULONG tag) {
    pending_.erase(PROP_ID(tag));
    removed_.insert(PROP_ID(tag));
  }
  std::string Text(ULONG tag) {
    const Prop* p = Get(tag);
    return p ? p->s : std::string();
  }
  void GetMember(const MemberProp& m, VARIANT* result);
  void PutMember(const MemberProp& m, const VARIANT* value);
  // Joins those of the four texts that are not empty with single spaces, in this order. Save takes
  // the first as the first name and the third as the last name, so with just "Ann" and "Lee" set
  // the result is "Ann Lee".
  std::string FullName() {
    std::string out;
    for (ULONG tag : {0x3A06001Eu, 0x3A44001Eu, 0x3A11001Eu, 0x3A05001Eu}) {
      std::string part = Text(tag);
      if (part.empty()) continue;
      if (!out.empty()) out += ' ';
      out += part;
    }
    return out;
  }
  // The member of the selected mailing address set that mirrors a "MailingAddress..." member.
  const MemberProp* SelectedSetMember(const std::string& mailingMember) {
    const Prop* sel = Get(TagOfLid(*store_, 0x8022, PT_LONG));
    int selected = sel ? static_cast<int>(sel->i) : 0;
    // 0 or an unknown number means that no set is selected. The result is then null and nothing is
    // mirrored.
    const char* set = selected == 1 ? "Home" : selected == 2 ? "Business" : selected == 3 ? "Other" : nullptr;
    if (!set) return nullptr;
    // "MailingAddressCity" with set 2 becomes "Business" + "AddressCity", the member
    // "BusinessAddressCity".
    return FindMemberProp(kContactItem, set + mailingMember.substr(std::strlen("Mailing")));
  }
  void Delete();
  IDispatch* Inspector();
  // The series blob: read, written from the pattern on save, and changed by one occurrence.
  bool LoadSeries(SeriesBlob* blob);
  void StoreSeries(const SeriesBlob& blob);
  void WriteSeriesFromPattern();
  void SaveOccurrence(CItem& occurrence);
  void DeleteOccurrenceOf(int64_t day);
  void DeleteExceptionAttachment(uint32_t localStart);
  // Stored times are UTC, while the series blob counts local minutes. Dividing the result by
  // kDayMinutes gives the local day. An absent property gives 0.
  uint32_t LocalMinutes(ULONG utcTag) {
    const Prop* p = Get(utcTag);
    return p ? uint32_t(UtcToLocal(p->i) / kTicksPerMinute) : 0;
  }

  StorePtr store_;
  int64_t id_;
  // Used as the parent when saving and for "Parent". Delete changes it when the item moves to the
  // wastebasket.
  int64_t folder_;
  int kind_;
  std::string profile_;
  PropMap pending_;
  std::set<ULONG> removed_;
  PropMap stored_;
  bool loaded_ = false;
  // Asks the next Save to delete the item's attachments, where the exceptions of the former series
  // are kept.
  bool clearRecurrence_ = false;
  Pattern pattern_;
  // Set at the first attempt to decode the blob, whether or not it worked, so the attempt is not
  // repeated.
  bool patternLoaded_ = false;
  // An occurrence object: the series it belongs to (one reference) and the day of its original start.
  CItem* master_ = nullptr;
  // The day stays that of the place in the series even if the occurrence was moved. -1 for an item
  // that is not an occurrence.
  int64_t occurrenceDay_ = -1;
};

// The reference keeps the item alive for a script that holds on to the pattern alone.
CRecurrence::CRecurrence(CItem* item) : CDispatch("RecurrencePattern"), item_(item) { item_->AddRef(); }
CRecurrence::~CRecurrence() { item_->Release(); }

void CRecurrence::Call(const std::string& name, WORD, Args& args, VARIANT* result) {
  Pattern& p = item_->RecurrencePattern();
  if (name == "GetOccurrence") return SetDispatch(result, item_->Occurrence(DateOf(args.Required(0))));
  // Pointers to members let one path serve the get and the put of all the integer members. Only
  // the range checks below differ by name.
  struct LongField {
    const char* name;
    int32_t Pattern::*field;
  };
  static const LongField longs[] = {{"RecurrenceType", &Pattern::recurrenceType},
                                    {"DayOfWeekMask", &Pattern::dayOfWeekMask},
                                    {"DayOfMonth", &Pattern::dayOfMonth},
                                    {"Instance", &Pattern::instance},
                                    {"Interval", &Pattern::interval},
                                    {"MonthOfYear", &Pattern::monthOfYear},
                                    {"Occurrences", &Pattern::occurrences}};
  for (auto& f : longs) {
    if (name != f.name) continue;
    if (!args.IsPut()) return SetLong(result, p.*f.field);
    int32_t v = LongOf(args.Value());
    // Accepts 0, 1, 2, 3, 5 and 6. Number 4 lies inside the range but is not a recurrence type.
    if (name == "RecurrenceType" && (v < 0 || v > 6 || v == 4))
      throw DispError{E_INVALIDARG, "The recurrence type is not valid."};
    // One bit for each weekday, so 0x7F is all seven.
    if (name == "DayOfWeekMask" && (v < 0 || v > 0x7F))
      throw DispError{E_INVALIDARG, "The day mask is not valid."};
    // Type 1 is weekly. The check sees the type as it is now, so an empty mask is accepted as long
    // as the pattern is not weekly yet.
    if (name == "DayOfWeekMask" && v == 0 && p.recurrenceType == 1)
      throw DispError{E_INVALIDARG, "A weekly pattern needs at least one day."};
    if (name == "Instance" && (v < 1 || v > 5)) throw DispError{E_INVALIDARG, "The instance is not valid."};
    if (name == "Interval" && v < 1) throw DispError{E_INVALIDARG, "The interval is not valid."};
    if (name == "MonthOfYear" && (v < 1 || v > 12)) throw DispError{E_INVALIDARG, "The month is not valid."};
    if (name == "DayOfMonth" && (v < 1 || v > 31)) throw DispError{E_INVALIDARG, "The day is not valid."};
    if (name == "Occurrences" && v < 1) throw DispError{E_INVALIDARG, "The count is not valid."};
    // Reached after all checks have passed, so a refused value leaves the pattern and the item's
    // state as they were.
    p.*f.field = v;
    // A series ends after a count or on a date, not both. Setting the count drops the end date,
    // and setting PatternEndDate below resets the count to 0. Either one turns NoEndDate off.
    if (name == "Occurrences") p.noEndDate = false, p.patternEnd = kNoDate;
    item_->MarkRecurring();
    return;
  }
  if (name == "NoEndDate") {
    if (!args.IsPut()) return SetBool(result, p.noEndDate);
    p.noEndDate = BoolOf(args.Value());
    item_->MarkRecurring();
    return;
  }
  if (name == "PatternStartDate" || name == "PatternEndDate") {
    DATE& field = name == "PatternStartDate" ? p.patternStart : p.patternEnd;
    if (!args.IsPut()) return SetDate(result, field);
    DATE v = DateOf(args.Value());
    int64_t ticks;
    // The conversion serves as the validity check; the ticks are not used.
    if (!TicksFromDate(v, &ticks)) throw DispError{E_INVALIDARG, "The date is not valid."};
    field = v;
    if (name == "PatternEndDate") p.noEndDate = false, p.occurrences = 0;
    item_->MarkRecurring();
    return;
  }
  NotFound();
}

// One class plays three interfaces, told apart by |iface_|: the CommandBars collection, a
// CommandBar and a CommandBarControl. A script goes from the inspector's CommandBars to "Menu
// Bar", its control "Tools", that control's CommandBar, the control "Check Names" and finally
// Execute, which runs CheckNames on the item. Each object on the way holds its own reference to
// the item.
class CCommandBar : public CDispatch {
 public:
  // |bar|: "Menu Bar" or the caption of the popup whose bar this is.
  CCommandBar(CItem* item, std::string bar, std::string iface = "CommandBar")
      : CDispatch(std::move(iface)), item_(item), bar_(std::move(bar)) {
    item_->AddRef();
  }
  ~CCommandBar() override { item_->Release(); }

 protected:
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override {
    std::string plain = WithoutAmpersands(bar_);
    if (iface_ == "CommandBars") {
      if (name == "Count") return SetLong(result, 1);
      if (name == "Item" && SameName(TextOf(args.Required(0)), "Menu Bar"))
        return SetDispatch(result, new CCommandBar(item_, "Menu Bar"));
      throw DispError{E_INVALIDARG, "No such command bar."};
    }
    if (iface_ == "CommandBar") {
      if (name == "Name") return SetText(result, bar_);
      if (name == "Controls") {
        std::string caption = TextOf(args.Required(0));
        std::string want = WithoutAmpersands(caption);
        // Just these two steps of the menu path exist. Captions are compared without ampersands
        // and without regard to case.
        bool known = (SameName(plain, "Menu Bar") && SameName(want, "Tools")) ||
                     (SameName(plain, "Tools") && SameName(want, "Check Names"));
        if (!known) throw DispError{E_INVALIDARG, "No such control."};
        // The caption is passed on as the caller wrote it, ampersands included, and "Caption"
        // gives it back in that form.
        return SetDispatch(result, new CCommandBar(item_, caption, "CommandBarControl"));
      }
      NotFound();
    }
    // A control.
    if (name == "Caption") return SetText(result, bar_);
    // The popup's bar takes the control's caption as its name. That is how "Tools" becomes the bar
    // on which "Check Names" is found.
    if (name == "CommandBar") return SetDispatch(result, new CCommandBar(item_, bar_));
    if (name == "Controls") return SetDispatch(result, new CCommandBar(item_, bar_)), void();
    if (name == "Execute") {
      // Executing any other control succeeds and does nothing.
      if (SameName(plain, "Check Names")) item_->CheckNames();
      return;
    }
    NotFound();
  }

 private:
  CItem* item_;
  std::string bar_;
};

class CInspector : public CDispatch {
 public:
  explicit CInspector(CItem* item) : CDispatch("Inspector"), item_(item) { item_->AddRef(); }
  ~CInspector() override { item_->Release(); }

 protected:
  void Call(const std::string& name, WORD, Args& args, VARIANT* result) override {
    if (name == "CommandBars") return SetDispatch(result, new CCommandBar(item_, "", "CommandBars"));
    if (name == "CurrentItem") {
      // SetDispatch hands over a reference. Without this AddRef the caller's Release would take
      // away the one this inspector holds.
      item_->AddRef();
      return SetDispatch(result, item_);
    }
    if (name == "Display") return;
    if (name == "Close") {
      // 0 saves, 1 discards, 2 would prompt; the simulated user saves.
      const VARIANT* mode = args.At(0);
      if (!mode || LongOf(mode) != 1) item_->Save();
      return;
    }
    NotFound();
  }

 private:
  CItem* item_;
};

// An absent property reads as its type's neutral value: "", 0, false, 0.0, or kNoDate for a date.
// A caller cannot tell it from a stored value that is equal.
void CItem::GetMember(const MemberProp& m, VARIANT* result) {
  ULONG tag = TagOf(*store_, m);
  const Prop* p = Get(tag);
  switch (m.value) {
    case Value::kText:
      return SetText(result, p ? p->s : "");
    case Value::kLong:
      return SetLong(result, p ? static_cast<int32_t>(p->i) : 0);
    case Value::kBool:
      return SetBool(result, p && p->i);
    case Value::kDouble:
      return SetDouble(result, p ? p->d : 0.0);
    case Value::kList: {
      std::string joined;
      // The values "Work" and "Home" read as "Work, Home". PutMember splits such a text again at
      // commas and semicolons.
      if (p)
        for (auto& v : p->mv) joined += (joined.empty() ? "" : ", ") + v;
      return SetText(result, joined);
    }
    case Value::kDate: {
      if (!p) return SetDate(result, kNoDate);
      int64_t ticks = p->i;
      // Under these two rules the store holds UTC and the caller sees local time. PutMember does
      // the reverse. Dates under other rules pass through unchanged.
      if (m.rule == DateRule::kLocalUtc || m.rule == DateRule::kBirthday) ticks = UtcToLocal(ticks);
      return SetDate(result, DateFromTicks(ticks));
    }
  }
}

// A value outside a member's closed range is refused, as the client refuses it, and nothing is
// buffered for the save.
void CheckRange(const MemberProp& m, double v) {
  // Both bounds belong to the range. A value that is not a number fails both comparisons and is
  // refused too.
  if (!m.ranged || (v >= m.low && v <= m.high)) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s takes a value from %g to %g, not %g.", m.member, m.low, m.high, v);
  throw DispError{E_INVALIDARG, text};
}

// Converts and checks first and buffers last, so a refused value changes nothing. A read-only
// member fails with the same code as one that does not exist.
void CItem::PutMember(const MemberProp& m, const VARIANT* value) {
  if (m.readOnly) throw HrError{DISP_E_MEMBERNOTFOUND};
  ULONG tag = TagOf(*store_, m);
  switch (m.value) {
    case Value::kText: {
      std::string text = TextOf(value);
      // Empty text is kept as no property at all. It reads back as "" either way.
      if (text.empty())
        Remove(tag);
      else
        Put(tag, Prop::Text(tag, text));
      break;
    }
    case Value::kLong: {
      const int32_t v = LongOf(value);
      CheckRange(m, v);
      Put(tag, Prop::Long(tag, v));
      break;
    }
    case Value::kBool:
      Put(tag, Prop::Long(tag, BoolOf(value)));
      break;
    case Value::kDouble: {
      const double v = DoubleOf(value);
      CheckRange(m, v);
      Put(tag, Prop::Double(tag, v));
      break;
    }
    case Value::kList: {
      std::vector<std::string> list;
      std::string text = TextOf(value), cur;
      // Trims spaces and drops empty entries: " Work ;, Home" gives "Work" and "Home".
      auto flush = [&] {
        size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
        if (a != std::string::npos) list.push_back(cur.substr(a, b - a + 1));
        cur.clear();
      };
      for (char c : text) {
        if (c == ',' || c == ';')
          flush();
        else
          cur.push_back(c);
      }
      // The last entry has no separator after it.
      flush();
      if (list.empty())
        Remove(tag);
      else
        Put(tag, Prop::List(tag, list));
      break;
    }
    case Value::kDate: {
      DATE date = DateOf(value);
      int64_t ticks = 0;
      if (!TicksFromDate(date, &ticks)) throw DispError{E_INVALIDARG, "The date is not valid."};
      // DATE is a floating-point number of days, so the comparison allows a difference of a
      // millionth of a day, about a tenth of a second.
      bool noDate = std::fabs(date - kNoDate) < 1e-6;
      // For most date rules the no-date value removes the property, and GetMember then answers
      // kNoDate again. Under kLocalUtc it is stored like any other time.
      if (noDate && m.rule != DateRule::kLocalUtc) {
        Remove(tag);
        break;
      }
      if (m.rule == DateRule::kLocalUtc || m.rule == DateRule::kBirthday) ticks = LocalToUtc(ticks);
      Put(tag, Prop::Time(tag, ticks));
      break;
    }
  }
}

void CItem::Call(const std::string& name, WORD, Args& args, VARIANT* result) {
  CheckAlive();
  // For an occurrence, Save and Delete become a change to the series, and the identity members
  // answer for the series, since an occurrence has no id of its own. All other members go on below
  // and work on the occurrence's own buffers.
  if (master_) {
    if (name == "Save") return master_->SaveOccurrence(*this);
    if (name == "Delete") return master_->DeleteOccurrenceOf(occurrenceDay_);
    if (name == "EntryID" || name == "Parent") return master_->Call(name, DISPATCH_PROPERTYGET, args, result);
    if (name == "GetRecurrencePattern" || name == "ClearRecurrencePattern")
      throw DispError{E_INVALIDARG, "An occurrence has no recurrence pattern of its own."};
  }
  if (name == "EntryID")
    return SetText(result, id_ ? HexText(MakeEntryId(store_->Info().uid, kMessage, id_)) : "");
  if (name == "Save") return Save();
  if (name == "Delete") return Delete();
  if (name == "Display") return;
  if (name == "Close") {
    const VARIANT* mode = args.At(0);
    // Saves unless the mode is 1 (discard), as the inspector's Close does. Discarding leaves the
    // buffers as they are.
    if (!mode || LongOf(mode) != 1) Save();
    return;
  }
  if (name == "GetInspector") return SetDispatch(result, Inspector());
  if (name == "Parent") return SetDispatch(result, NewFolder(store_, folder_, profile_));
  if (name == "Application") return SetDispatch(result, new CApplication());
  // A new item answers the class that Save is going to give it, unless one was put already.
  if (name == "MessageClass")
    return SetText(result, id_ || pending_.count(PROP_ID(PR_MESSAGE_CLASS)) ? Text(PR_MESSAGE_CLASS)
                                                                            : MessageClassOf(kind_));
  // An item that was never saved answers false, even if nothing was put into it.
  if (name == "Saved") return SetBool(result, id_ && pending_.empty() && removed_.empty());
  if (name == "LastModificationTime" || name == "CreationTime") {
    const Prop* p = Get(name == "CreationTime" ? PR_CREATION_TIME : PR_LAST_MODIFICATION_TIME);
    return SetDate(result, p ? DateFromTicks(UtcToLocal(p->i)) : kNoDate);
  }
  // Put together from the name parts at each read, so it is answered here rather than from the
  // property table.
  if (kind_ == kContactItem && name == "FullName") return SetText(result, FullName());
  if (kind_ == kAppointmentItem || kind_ == kTaskItem) {
    if (name == "GetRecurrencePattern") {
      if (kind_ == kTaskItem) NotFound();
      return SetDispatch(result, new CRecurrence(this));
    }
    if (name == "ClearRecurrencePattern") {
      if (kind_ == kTaskItem) NotFound();
      // Buffers the removal of the series blob and resets the flag. The fresh pattern has
      // |touched| off, so the next Save does not write the old series back, and |clearRecurrence_|
      // has that Save remove the old exceptions. Until then the store is unchanged.
      Remove(TagOfLid(*store_, 0x8216, PT_BINARY));
      Put(TagOfLid(*store_, 0x8223, PT_BOOLEAN), Prop::Long(0, 0));
      pattern_ = Pattern();
      clearRecurrence_ = true;
      return;
    }
  }
  const MemberProp* m = FindMemberProp(kind_, name);
  if (!m) NotFound();
  if (!args.IsPut()) return GetMember(*m, result);
  const VARIANT* value = args.Value();
  // The mailing address is a copy of the selected set (home, business or other), so a put goes to
  // both and they stay equal.
  if (kind_ == kContactItem && name.rfind("MailingAddress", 0) == 0) {
    PutMember(*m, value);
    if (const MemberProp* mirror = SelectedSetMember(name)) PutMember(*mirror, value);
    return;
  }
  PutMember(*m, value);
  if (kind_ == kContactItem && name == "SelectedMailingAddress") {
    // The mailing address becomes a copy of the selected set.
    for (const char* part : {"Street", "City", "State", "PostalCode", "Country", "PostOfficeBox"}) {
      const MemberProp* mailing = FindMemberProp(kContactItem, std::string("MailingAddress") + part);
      const MemberProp* source = SelectedSetMember(std::string("MailingAddress") + part);
      // Without a selected set there is nothing to copy, and the mailing address stays as it is.
      if (!mailing || !source) continue;
      const Prop* v = Get(TagOf(*store_, *source));
      ULONG mailingTag = TagOf(*store_, *mailing);
      // A part the selected set lacks is removed from the mailing address too. Otherwise a piece
      // of the previously selected address would remain in it.
      if (v)
        Put(mailingTag, Prop::Text(mailingTag, v->s));
      else
        Remove(mailingTag);
    }
  }
}

// Completes the buffered values (defaults for a new item, derived names for a contact, the blob of
// a changed series), writes them in one store call and then resets the buffers. If it throws
// before or during that call, the buffers stay, so the caller can save again.
void CItem::Save() {
  CheckAlive();
  // For the first save only. Values the caller has put are not replaced.
  if (!id_) {
    if (!pending_.count(PROP_ID(PR_MESSAGE_CLASS)))
      Put(PR_MESSAGE_CLASS, Prop::Text(0, MessageClassOf(kind_)));
    if (!pending_.count(PROP_ID(PR_CREATOR_ENTRYID)))
      Put(PR_CREATOR_ENTRYID, Prop::Text(0, CreatorEntryId(store_->Info())));
  }
  if (kind_ == kContactItem) {
    std::string full = FullName();
    // A contact without any name part is shown under the text of 0x3A16001E. With neither, the
    // display name and the subject are left alone.
    std::string display = full.empty() ? Text(0x3A16001E) : full;
    if (!display.empty()) {
      Put(PR_DISPLAY_NAME, Prop::Text(0, display));
      // A subject put in this session stands; otherwise it follows the name.
      if (!pending_.count(PROP_ID(PR_SUBJECT))) Put(PR_SUBJECT, Prop::Text(0, display));
    }
    // An address put without a type is an Internet address, as the client takes a typed one.
    for (const auto& [address, type] :
         {std::pair<uint16_t, uint16_t>{0x8083, 0x8082}, {0x8093, 0x8092}, {0x80A3, 0x80A2}}) {
      const ULONG addressTag = TagOfLid(*store_, address, PT_STRING8);
      const ULONG typeTag = TagOfLid(*store_, type, PT_STRING8);
      const Prop* typed = Get(typeTag);
      // Applies to an address put in this session whose type is absent or empty. A type that is
      // already there stays.
      if (pending_.count(PROP_ID(addressTag)) && Get(addressTag) && (!typed || typed->s.empty()))
        Put(typeTag, Prop::Text(typeTag, "SMTP"));
    }
    ULONG fileAs = TagOfLid(*store_, 0x8005, PT_STRING8);
    // Filled in only when absent, so a later change of name does not alter it. "Ann" and "Lee"
    // give "Lee, Ann", a single part stands alone, and with neither the display name is used.
    if (!Get(fileAs)) {
      std::string last = Text(0x3A11001E), first = Text(0x3A06001E);
      std::string text = !last.empty() && !first.empty() ? last + ", " + first : last + first;
      if (text.empty()) text = display;
      if (!text.empty()) Put(fileAs, Prop::Text(0, text));
    }
  }
  // Has to run before the store call, because it adds the blob to |pending_|.
  if (kind_ == kAppointmentItem && pattern_.touched) WriteSeriesFromPattern();
  // A copy takes the new id, so |id_| changes only after the save is known to have worked.
  int64_t id = id_;
  HRESULT hr = store_->Save(kMessage, folder_, 0, &id, pending_, removed_);
  if (hr == MAPI_E_DISK_ERROR)
    throw DispError{hr, "The disk of the store file " + MailFolder() + "/" + store_->Info().file +
                            " is full: free space on it."};
  if (FAILED(hr)) throw DispError{hr, "The item could not be saved."};
  id_ = id;
  // Done after the save, so a failed one leaves the old exceptions in place.
  if (clearRecurrence_) {
    for (auto& row : store_->Children(id_, kAttachment)) store_->Delete(row.id);
    clearRecurrence_ = false;
  }
  pending_.clear();
  removed_.clear();
  // Makes the next read load from the store again.
  loaded_ = false;
  pattern_.touched = false;
}

// Works in two stages, like the client: an item is moved to the wastebasket first, and deleting it
// there, or in a store without one, removes it for good. Unsaved changes are dropped either way.
void CItem::Delete() {
  if (!id_) return;  // never saved: nothing to remove
  int64_t waste = store_->MetaInt("wastebasket", 0);
  HRESULT hr = waste && folder_ != waste ? store_->Move(id_, waste) : store_->Delete(id_);
  if (FAILED(hr)) throw DispError{hr, "The item could not be deleted."};
  if (waste && folder_ != waste) {
    // After a move the object goes on standing for the item in its new place. After a real
    // deletion it has id 0, so another Save would create a new item.
    folder_ = waste;
  } else {
    id_ = 0;
  }
  pending_.clear();
  removed_.clear();
  loaded_ = false;
}

IDispatch* CItem::Inspector() { return new CInspector(this); }

// ---- series and occurrences ----

Pattern& CItem::RecurrencePattern() {
  // Decodes the blob once, and not at all after a put, which would otherwise be overwritten.
  // |touched| stays off, so merely reading a pattern does not cause the series to be rewritten.
  if (!pattern_.touched && !patternLoaded_) {
    patternLoaded_ = true;
    SeriesBlob blob;
    if (LoadSeries(&blob)) {
      PatternValues v = PatternOfSeries(blob);
      pattern_.recurrenceType = v.recurrenceType;
      pattern_.dayOfWeekMask = v.dayOfWeekMask;
      pattern_.dayOfMonth = v.dayOfMonth;
      pattern_.instance = v.instance;
      pattern_.interval = v.interval;
      pattern_.monthOfYear = v.monthOfYear;
      pattern_.occurrences = v.occurrences;
      pattern_.noEndDate = v.noEndDate;
      pattern_.patternStart = DateFromTicks(v.patternStartDay * kTicksPerDay);
      // A negative end day means that the series has no end date.
      pattern_.patternEnd = v.patternEndDay >= 0 ? DateFromTicks(v.patternEndDay * kTicksPerDay) : kNoDate;
    }
  }
  return pattern_;
}

bool CItem::LoadSeries(SeriesBlob* blob) {
  // Goes through Get, so it sees a blob buffered by StoreSeries before it is saved. False if there
  // is no blob or it does not decode.
  const Prop* p = Get(TagOfLid(*store_, 0x8216, PT_BINARY));
  return p && DecodeSeriesBlob(p->s, blob);
}

void CItem::StoreSeries(const SeriesBlob& blob) {
  ULONG tag = TagOfLid(*store_, 0x8216, PT_BINARY);
  // Buffers the blob and does not save it. Binary values travel in the text field of a property,
  // and the tag gives the type.
  Put(tag, Prop::Text(tag, EncodeSeriesBlob(blob)));
}

// A pattern put through automation becomes the series blob at the next save, as the client writes
// it; a series set up again loses the exceptions of the old one.
void CItem::WriteSeriesFromPattern() {
  const Prop* start = Get(TagOfLid(*store_, 0x820D, PT_SYSTIME));
  if (!start) return;  // no start yet: the item is only marked recurring
  PatternValues v;
  v.recurrenceType = pattern_.recurrenceType;
  v.dayOfWeekMask = pattern_.dayOfWeekMask;
  v.dayOfMonth = pattern_.dayOfMonth;
  v.instance = pattern_.instance;
  v.interval = pattern_.interval;
  v.monthOfYear = pattern_.monthOfYear;
  v.occurrences = pattern_.occurrences;
  v.noEndDate = pattern_.noEndDate;
  v.startMinutes = LocalMinutes(TagOfLid(*store_, 0x820D, PT_SYSTIME));
  v.endMinutes = LocalMinutes(TagOfLid(*store_, 0x820E, PT_SYSTIME));
  int64_t ticks = 0;
  // Without a pattern start of its own the series begins on the local day of the appointment's
  // start: with 1440 minutes to a day, start minute 3420 is 9:00 on day 2.
  v.patternStartDay = pattern_.patternStart != 0 && TicksFromDate(pattern_.patternStart, &ticks)
                          ? ticks / kTicksPerDay
                          : v.startMinutes / kDayMinutes;
  v.patternEndDay = pattern_.patternEnd != kNoDate && TicksFromDate(pattern_.patternEnd, &ticks)
                        ? ticks / kTicksPerDay
                        : -1;
  SeriesBlob blob;
  // Thrown before anything of this save reaches the store.
  if (!MakeSeriesBlob(v, &blob)) throw DispError{E_INVALIDARG, "The recurrence pattern has no occurrence."};
  StoreSeries(blob);
  // The attachments of an item already in the store belong to the old series. A new item has none
  // to remove.
  if (id_) clearRecurrence_ = true;
}

// Looks up the day of |when| and ignores the time of day. A changed occurrence comes from its
// change record, any other from the rule of the series. The result is a separate item whose
// |stored_| holds the series' saved properties with this occurrence's times and changes laid over
// them.
IDispatch* CItem::Occurrence(DATE when) {
  SeriesBlob blob;
  if (kind_ != kAppointmentItem || !id_ || !LoadSeries(&blob))
    throw DispError{E_INVALIDARG, "The appointment is not a saved recurring series."};
  int64_t ticks = 0;
  if (!TicksFromDate(when, &ticks)) throw DispError{E_INVALIDARG, "The date is not valid."};
  int64_t day = ticks / kTicksPerDay;
  uint32_t length = blob.endOffset > blob.startOffset ? blob.endOffset - blob.startOffset : 0;
  const OccurrenceChange* change = FindChange(blob, day);
  uint32_t start = 0, end = 0;
  int64_t original = day;
  if (change) {
    // Taken from the record, since the day the caller asked for need not be the day the occurrence
    // had in the series.
    original = change->original / kDayMinutes;
    start = change->start;
    end = change->end;
  } else {
    // Deleted days are kept as the minute of their midnight. The binary search needs that list to
    // be sorted.
    bool deleted = std::binary_search(blob.deleted.begin(), blob.deleted.end(), uint32_t(day * kDayMinutes));
    if (!IsSeriesDay(blob, day) || deleted)
      throw DispError{E_INVALIDARG, "There is no occurrence on this day."};
    // The offsets are minutes after midnight: with offsets 540 and 600, the occurrence starts at
    // 9:00 of its day and lasts 60 minutes.
    start = uint32_t(day * kDayMinutes) + blob.startOffset;
    end = start + length;
  }
  PropMap props = id_ ? store_->LoadProps(id_) : PropMap();
  auto set = [&](ULONG tag, Prop v) {
    v.tag = tag;
    props[PROP_ID(tag)] = std::move(v);
  };
  ULONG startTag = TagOfLid(*store_, 0x820D, PT_SYSTIME), endTag = TagOfLid(*store_, 0x820E, PT_SYSTIME);
  set(startTag, Prop::Time(startTag, LocalToUtc(int64_t(start) * kTicksPerMinute)));
  set(endTag, Prop::Time(endTag, LocalToUtc(int64_t(end) * kTicksPerMinute)));
  // The copy must not carry the series blob, or the occurrence would look like a series itself.
  props.erase(PROP_ID(TagOfLid(*store_, 0x8216, PT_BINARY)));
  if (change) {
    // The changed values: the record's overrides, then what only the embedded message holds.
    if (change->flags & kChangeSubject) set(PR_SUBJECT, Prop::Text(PR_SUBJECT, change->subject.value_or("")));
    if (change->flags & kChangeLocation)
      set(TagOfLid(*store_, 0x8208, PT_STRING8), Prop::Text(0, change->location.value_or("")));
    if (change->flags & kChangeBusyStatus)
      set(TagOfLid(*store_, 0x8205, PT_LONG), Prop::Long(0, change->busyStatus));
    if (change->flags & kChangeReminderMinutes)
      set(TagOfLid(*store_, 0x8501, PT_LONG), Prop::Long(0, change->reminderMinutes));
    // The comparison with 0 brings the recorded value to 0 or 1.
    if (change->flags & kChangeReminderSet)
      set(TagOfLid(*store_, 0x8503, PT_BOOLEAN), Prop::Long(0, change->reminderSet != 0));
    if (change->flags & kChangeAllDay)
      set(TagOfLid(*store_, 0x8215, PT_BOOLEAN), Prop::Long(0, change->allDay != 0));
    // The blob's record has no field for the body, so it is fetched from the message embedded in
    // the exception's attachment.
    for (auto& row : store_->Children(id_, kAttachment)) {
      PropMap att = store_->LoadProps(row.id);
      auto at = att.find(PROP_ID(PR_EXCEPTION_STARTTIME));
      // The attachment is recognised by its start time, which is in local ticks and not UTC, just
      // as SaveOccurrence writes it.
      if (at == att.end() || at->second.i != int64_t(start) * kTicksPerMinute) continue;
      for (auto& inner : store_->Children(row.id, kMessage)) {
        PropMap message = store_->LoadProps(inner.id);
        auto body = message.find(PROP_ID(PR_BODY));
        if (body != message.end()) set(PR_BODY, body->second);
      }
    }
  }
  CItem* occurrence = new CItem(store_, 0, folder_, kAppointmentItem, profile_);
  // A raw pointer with a reference of its own, which the occurrence's destructor releases.
  occurrence->master_ = this;
  AddRef();
  occurrence->occurrenceDay_ = original;
  occurrence->stored_ = std::move(props);
  // Without this, the first Get would replace the prepared values with an empty map, because the
  // occurrence has id 0.
  occurrence->loaded_ = true;
  return occurrence;
}

// |localStart| is the start recorded in the change, in local minutes, which has to equal the
// attachment's start exactly.
void CItem::DeleteExceptionAttachment(uint32_t localStart) {
  for (auto& row : store_->Children(id_, kAttachment)) {
    PropMap att = store_->LoadProps(row.id);
    auto at = att.find(PROP_ID(PR_EXCEPTION_STARTTIME));
    if (at != att.end() && at->second.i == int64_t(localStart) * kTicksPerMinute) store_->Delete(row.id);
  }
}

// Takes one day out of the series and saves the series at once, along with any other changes
// buffered on it.
void CItem::DeleteOccurrenceOf(int64_t day) {
  SeriesBlob blob;
  if (!LoadSeries(&blob)) throw DispError{E_INVALIDARG, "The appointment is not a recurring series."};
  // The attachment is removed only if the record found belongs to this original day. It has to be
  // read before DeleteOccurrence changes the blob, since the record holds the start that
  // identifies the attachment.
  if (const OccurrenceChange* old = FindChange(blob, day); old && old->original / kDayMinutes == day)
    DeleteExceptionAttachment(old->start);
  DeleteOccurrence(blob, day);
  StoreSeries(blob);
  Save();
}

// The exception of a changed occurrence: the record in the blob (with the values that differ from
// the series) and a hidden attachment whose embedded message holds the occurrence.
void CItem::SaveOccurrence(CItem& occ) {
  SeriesBlob blob;
  if (!LoadSeries(&blob)) throw DispError{E_INVALIDARG, "The appointment is not a recurring series."};
  int64_t day = occ.occurrenceDay_;
  ULONG startTag = TagOfLid(*store_, 0x820D, PT_SYSTIME), endTag = TagOfLid(*store_, 0x820E, PT_SYSTIME);
  OccurrenceChange change;
  // Times come from the occurrence, with its unsaved puts included.
  change.start = occ.LocalMinutes(startTag);
  change.end = occ.LocalMinutes(endTag);
  // The place in the series: the original day at the series' own start time, even if the
  // occurrence now lies elsewhere.
  change.original = uint32_t(day * kDayMinutes) + blob.startOffset;
  // Compared with the series as stored, so puts on the series that are not saved yet do not count
  // as its values.
  PropMap series = store_->LoadProps(id_);
  auto seriesValue = [&](ULONG tag) -> const Prop* {
    auto it = series.find(PROP_ID(tag));
    return it != series.end() && PROP_TYPE(it->second.tag) == PROP_TYPE(tag) ? &it->second : nullptr;
  };
  // An absent text equals an empty one, so clearing a field that was never set is no change.
  auto textDiffers = [&](ULONG tag, std::optional<std::string>* out) {
    const Prop* now = occ.Get(tag);
    const Prop* was = seriesValue(tag);
    std::string a = now ? now->s : "", b = was ? was->s : "";
    if (a == b) return false;
    *out = a;
    return true;
  };
  // An absent number or flag counts as 0.
  auto longDiffers = [&](ULONG tag, uint32_t* out) {
    const Prop* now = occ.Get(tag);
    const Prop* was = seriesValue(tag);
    int64_t a = now ? now->i : 0, b = was ? was->i : 0;
    if (a == b) return false;
    *out = uint32_t(a);
    return true;
  };
  // Just the values that differ get a flag. For the others Occurrence shows what the series holds,
  // so later changes to the series still reach this occurrence.
  if (textDiffers(PR_SUBJECT, &change.subject)) change.flags |= kChangeSubject;
  if (longDiffers(TagOfLid(*store_, 0x8501, PT_LONG), &change.reminderMinutes))
    change.flags |= kChangeReminderMinutes;
  if (longDiffers(TagOfLid(*store_, 0x8503, PT_BOOLEAN), &change.reminderSet))
    change.flags |= kChangeReminderSet;
  if (textDiffers(TagOfLid(*store_, 0x8208, PT_STRING8), &change.location)) change.flags |= kChangeLocation;
  if (longDiffers(TagOfLid(*store_, 0x8205, PT_LONG), &change.busyStatus)) change.flags |= kChangeBusyStatus;
  if (longDiffers(TagOfLid(*store_, 0x8215, PT_BOOLEAN), &change.allDay)) change.flags |= kChangeAllDay;

  // Has to happen before ChangeOccurrence replaces the record, whose old start is the one way to
  // find the old attachment.
  if (const OccurrenceChange* old = FindChange(blob, day); old && old->original / kDayMinutes == day)
    DeleteExceptionAttachment(old->start);
  ChangeOccurrence(blob, day, change);
  StoreSeries(blob);
  // The series is saved before the new attachment is made. If |clearRecurrence_| is set, this Save
  // deletes the item's attachments, and a new one added earlier would go with them.
  Save();

  // Local ticks, for the attachment. Occurrence and DeleteExceptionAttachment find it again by
  // comparing with this start.
  int64_t startTicks = int64_t(change.start) * kTicksPerMinute,
          endTicks = int64_t(change.end) * kTicksPerMinute;
  PropMap attachment;
  auto put = [](PropMap& m, ULONG tag, Prop v) {
    v.tag = tag;
    m[PROP_ID(tag)] = std::move(v);
  };
  put(attachment, PR_EXCEPTION_STARTTIME, Prop::Time(0, startTicks));
  put(attachment, PR_EXCEPTION_ENDTIME, Prop::Time(0, endTicks));
  put(attachment, PR_ATTACHMENT_FLAGS, Prop::Long(0, 2));
  put(attachment, PR_ATTACHMENT_HIDDEN, Prop::Long(0, 1));
  put(attachment, PR_ATTACHMENT_LINKID, Prop::Long(0, 0));
  put(attachment, PR_ATTACH_METHOD, Prop::Long(0, 5));
  put(attachment, PR_ATTACH_ENCODING, Prop::Text(0, ""));
  int64_t attachmentId = 0;
  // The id that comes back is the parent under which the embedded message is saved below.
  HRESULT hr = store_->Save(kAttachment, id_, store_->NextAttachNum(id_), &attachmentId, attachment, {});
  if (FAILED(hr)) throw DispError{hr, "The exception could not be saved."};

  // The embedded message: the occurrence's values, its times in UTC.
  PropMap message;
  for (ULONG tag : {ULONG(PR_SUBJECT), ULONG(PR_BODY), TagOfLid(*store_, 0x8208, PT_STRING8),
                    TagOfLid(*store_, 0x8205, PT_LONG), TagOfLid(*store_, 0x8501, PT_LONG),
                    TagOfLid(*store_, 0x8503, PT_BOOLEAN), TagOfLid(*store_, 0x8215, PT_BOOLEAN)})
    if (const Prop* v = occ.Get(tag)) put(message, tag, *v);
  put(message, PR_MESSAGE_CLASS, Prop::Text(0, kExceptionMessageClass));
  int64_t utcStart = LocalToUtc(startTicks), utcEnd = LocalToUtc(endTicks);
  // The same start goes under several LIDs and PR_START_DATE, and the end likewise below. They
  // must stay equal when one is changed.
  for (uint16_t lid : {0x820D, 0x8235, 0x8516})
    put(message, TagOfLid(*store_, lid, PT_SYSTIME), Prop::Time(0, utcStart));
  for (uint16_t lid : {0x820E, 0x8236, 0x8517})
    put(message, TagOfLid(*store_, lid, PT_SYSTIME), Prop::Time(0, utcEnd));
  put(message, PR_START_DATE, Prop::Time(0, utcStart));
  put(message, PR_END_DATE, Prop::Time(0, utcEnd));
  // The original start in UTC, which tells which occurrence this message replaces once its own
  // times have moved.
  put(message, TagOfLid(*store_, 0x8228, PT_SYSTIME),
      Prop::Time(0, LocalToUtc(int64_t(change.original) * kTicksPerMinute)));
  int64_t messageId = 0;
  hr = store_->Save(kMessage, attachmentId, 0, &messageId, message, {});
  if (FAILED(hr)) throw DispError{hr, "The exception could not be saved."};
}

// One-off address entry id: flags, the one-off provider uid, version, flags, then name, type and
// address as NUL-terminated texts.
std::string OneOffEntryId(const std::string& name, const std::string& type, const std::string& address) {
  static const BYTE kOneOff[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                   0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  std::string id(4, '\0');
  id.append(reinterpret_cast<const char*>(kOneOff), 16);
  // The explicit length is needed: the literal begins with a NUL, and without it the string would
  // come out empty.
  id += std::string("\0\0\0\x01", 4);
  // The fixed part is 4 + 16 + 4 = 24 bytes. Texts of 3, 4 and 10 characters add 4 + 5 + 11 with
  // their NULs, 44 bytes in all.
  id += name + '\0' + type + '\0' + address + '\0';
  return id;
}

void CItem::CheckNames() {
  CheckAlive();
  if (kind_ != kContactItem) return;
  // A row for each of the contact's three addresses: the LIDs of the address, its type, its
  // display name and its entry id.
  const uint16_t slots[3][4] = {
      {0x8083, 0x8082, 0x8084, 0x8085}, {0x8093, 0x8092, 0x8094, 0x8095}, {0x80A3, 0x80A2, 0x80A4, 0x80A5}};
  std::string full = FullName();
  for (auto& slot : slots) {
    std::string address = Text(TagOfLid(*store_, slot[0], PT_STRING8));
    // A slot without an address is passed over, and its other properties stay as they are.
    if (address.empty()) continue;
    std::string type = Text(TagOfLid(*store_, slot[1], PT_STRING8));
    if (type.empty()) type = "SMTP";
    ULONG displayTag = TagOfLid(*store_, slot[2], PT_STRING8);
    std::string display = Text(displayTag);
    if (display.empty()) {
      // A display name that is already there is kept. Otherwise it becomes the full name with the
      // address in parentheses, or the address alone for a contact without a name.
      display = full.empty() ? address : full + " (" + address + ")";
      Put(displayTag, Prop::Text(0, display));
    }
    ULONG idTag = TagOfLid(*store_, slot[3], PT_BINARY);
    // Built anew at each run, so it follows an address that has changed since the last one.
    Put(idTag, Prop::Text(0, OneOffEntryId(display, type, address)));
  }
  Save();
  // Counted after the save, which throws on failure, so the counter shows the checks that were
  // completed.
  SetSetting("client.checknames_count", std::to_string(SettingInt("client.checknames_count", 0) + 1));
}

// Each factory returns an object with one reference, which SetDispatch passes on to the caller.
IDispatch* NewNameSpace(const std::string& profile) { return new CNameSpace(profile); }
IDispatch* NewFolder(StorePtr store, int64_t folder, const std::string& profile) {
  return new CFolder(std::move(store), folder, profile);
}
IDispatch* NewItem(StorePtr store, int64_t id, int64_t folder, int kind, const std::string& profile) {
  return new CItem(std::move(store), id, folder, kind, profile);
}

}  // namespace

// The way into the object tree from outside. The caller owns the reference it gets and must
// release it.
HRESULT CreateApplication(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = new CApplication();
  return S_OK;
}

// Looks the member up by name and invokes it. The arguments are taken over, so the caller must not
// clear them afterwards, whatever the outcome.
HRESULT DispatchCall(IDispatch* object, const std::string& member, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result, SCODE* scode, std::string* description) {
  if (!object) return E_POINTER;
  std::u16string wide = WideFromAnsi(member);
  LPOLESTR name = wide.data();
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, 2048, &id);
  if (SUCCEEDED(hr))
    return qm::com::InvokeById(object, id, flags, std::move(args), result, scode, description);
  // The call was never made, so the arguments have to be freed here. |result|, |scode| and
  // |description| are not written on this path.
  for (auto& a : args) VariantClear(&a);
  return hr;
}

}  // namespace qm::mail
