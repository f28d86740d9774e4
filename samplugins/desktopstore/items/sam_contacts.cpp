// Contacts in both directions: the put writes a record into a contact (through automation, and
// through the contact's property list where automation cannot or must not write) and has its
// e-mail addresses resolved at once by Check Names or later by the resolver program; the get reads
// the contact's properties in one go and sends every field the catalogue knows. The field tables
// below are the one description of which key goes where.
#include <cstring>
#include <string>

#include "foundation/text_utils.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {
namespace {

constexpr int16_t kCannotOpen = 501;
constexpr uint16_t kPrefixKey = 7, kFirstNameKey = 8, kMiddleNameKey = 9, kLastNameKey = 10, kSuffixKey = 100,
                   kCompanyKey = 54;
constexpr uint16_t kUniqueIdKey = 84, kLastModKey = 301, kCreatorIdKey = 414;
constexpr uint16_t kMailingCodeKey = 202, kBirthdayKey = 68, kAnniversaryKey = 69, kChildrenKey = 73,
                   kGenderKey = 77, kCategoriesKey = 78, kPrivateKey = 101, kNotesKey = 56;
constexpr uint32_t kPersonalLabel = 401;

// Contact list indexes the converters name.
constexpr int kIndexChildren = 70, kIndexGender = 74, kIndexCategories = 75, kIndexEntryId = 81,
              kIndexSensitivity = 82, kIndexMailingCode = 83, kIndexFileAsKind = 93, kIndexRecordKey = 94,
              kIndexCreatorId = 97, kIndexBirthday = 65, kIndexAnniversary = 66;

using S = _DContactItem;

// One text field: its catalogue key, the list index it is read from and the automation member
// it is written through (none: written into the list).
struct TextField {
  uint16_t key;
  int index;
  COLContact::TextSetter set;
};

constexpr TextField kNames[] = {
    {kPrefixKey, 0, &S::SetTitle},          {kFirstNameKey, 1, &S::SetFirstName},
    {kMiddleNameKey, 2, &S::SetMiddleName}, {kLastNameKey, 3, &S::SetLastName},
    {kSuffixKey, 4, &S::SetSuffix},         {kCompanyKey, 51, &S::SetCompanyName}};

// Home, business and other address: street, city, state, zip, country.
constexpr TextField kAddresses[3][5] = {{{12, 5, &S::SetHomeAddressStreet},
                                         {15, 6, &S::SetHomeAddressCity},
                                         {16, 7, &S::SetHomeAddressState},
                                         {17, 8, &S::SetHomeAddressPostalCode},
                                         {18, 9, &S::SetHomeAddressCountry}},
                                        {{20, 10, &S::SetBusinessAddressStreet},
                                         {23, 11, &S::SetBusinessAddressCity},
                                         {24, 12, &S::SetBusinessAddressState},
                                         {25, 13, &S::SetBusinessAddressPostalCode},
                                         {26, 14, &S::SetBusinessAddressCountry}},
                                        {{28, 15, &S::SetOtherAddressStreet},
                                         {31, 16, &S::SetOtherAddressCity},
                                         {32, 17, &S::SetOtherAddressState},
                                         {33, 18, &S::SetOtherAddressPostalCode},
                                         {34, 19, &S::SetOtherAddressCountry}}};
constexpr uint16_t kMailingKeys[5] = {195, 196, 197, 198, 199};
constexpr COLContact::TextSetter kMailingSetters[5] = {
    &S::SetMailingAddressStreet, &S::SetMailingAddressCity, &S::SetMailingAddressState,
    &S::SetMailingAddressPostalCode, &S::SetMailingAddressCountry};
constexpr size_t kCountryPart = 4;

constexpr TextField kPhones[] = {{35, 20, &S::SetAssistantTelephoneNumber},
                                 {36, 21, &S::SetHomeTelephoneNumber},
                                 {37, 22, &S::SetBusinessTelephoneNumber},
                                 {39, 23, &S::SetPagerNumber},
                                 {40, 24, &S::SetBusinessFaxNumber},
                                 {41, 25, &S::SetBusiness2TelephoneNumber},
                                 {42, 26, &S::SetCallbackTelephoneNumber},
                                 {43, 27, &S::SetCarTelephoneNumber},
                                 {44, 28, &S::SetHomeFaxNumber},
                                 {45, 29, &S::SetHome2TelephoneNumber},
                                 {46, 30, &S::SetISDNNumber},
                                 {47, 31, &S::SetMobileTelephoneNumber},
                                 {48, 32, &S::SetOtherFaxNumber},
                                 {49, 33, &S::SetPrimaryTelephoneNumber},
                                 {50, 34, &S::SetRadioTelephoneNumber},
                                 {51, 35, &S::SetTelexNumber},
                                 {52, 36, &S::SetTTYTDDTelephoneNumber},
                                 {53, 37, &S::SetCompanyMainTelephoneNumber},
                                 {38, 38, &S::SetOtherTelephoneNumber}};

// The texts between the e-mail slots and the dates. Location has no member of its own (the
// mail client's OfficeLocation belongs to field 59): it goes into PR_LOCATION through the list.
constexpr TextField kWorkTexts[] = {
    {55, 52, &S::SetJobTitle}, {kNotesKey, 53, &S::SetBody},        {57, 54, &S::SetDepartment},
    {58, 55, nullptr},         {59, 56, &S::SetOfficeLocation},     {60, 57, &S::SetAssistantName},
    {61, 58, &S::SetAccount},  {62, 59, &S::SetGovernmentIDNumber}, {63, 60, &S::SetOrganizationalIDNumber},
    {64, 61, &S::SetInitials}, {66, 63, &S::SetLanguage},           {67, 64, &S::SetProfession}};
constexpr TextField kFamilyTexts[] = {
    {70, 67, &S::SetSpouse}, {71, 68, &S::SetWebPage}, {72, 69, &S::SetBillingInformation}};
constexpr TextField kHobbyTexts[] = {
    {74, 71, &S::SetHobby}, {75, 72, &S::SetReferredBy}, {76, 73, &S::SetMileage}};
constexpr TextField kUserTexts[] = {{79, 76, &S::SetMailingAddressPostOfficeBox},
                                    {80, 77, &S::SetUser1},
                                    {81, 78, &S::SetUser2},
                                    {82, 79, &S::SetUser3},
                                    {83, 80, &S::SetUser4}};
// The business PO box reads from a property of its own, apart from the mailing PO box (79).
constexpr TextField kNetTexts[] = {{203, 84, &S::SetComputerNetworkName},
                                   {204, 85, &S::SetCustomerID},
                                   {205, 86, &S::SetFTPSite},
                                   {206, 87, &S::SetManagerName},
                                   {207, 88, &S::SetNickName},
                                   {208, 89, &S::SetPersonalHomePage},
                                   {209, 90, &S::SetHomeAddressPostOfficeBox},
                                   {210, 91, &S::SetBusinessAddressPostOfficeBox},
                                   {211, 92, &S::SetOtherAddressPostOfficeBox}};

// E-mail slot n (0-based): address, type, code and display-name keys, and the list indexes of
// display name, address-book entry id, type and address.
struct EmailSlot {
  uint16_t addressKey, typeKey, codeKey, displayKey;
  int displayIndex, entryIdIndex, typeIndex, addressIndex;
  COLContact::TextSetter setAddress, setType;
};
constexpr EmailSlot kSlots[3] = {
    {85, 86, 87, 88, 39, 40, 41, 42, &S::SetEMail1Address, &S::SetEMail1AddressType},
    {90, 91, 92, 93, 43, 44, 45, 46, &S::SetEMail2Address, &S::SetEMail2AddressType},
    {95, 96, 97, 98, 47, 48, 49, 50, &S::SetEMail3Address, &S::SetEMail3AddressType}};

constexpr const char* kLongCountry = "United States of America";

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void ExpandCountryName(std::string* text) {
  if (SameNoCase(*text, "USA")) *text = kLongCountry;
}

// The record file holds a text of at most 255 characters: a longer text of the contact reaches it
// (and the handheld) cut to its start. A record that brings back just that start leaves the
// contact's whole text as it is; only another text is a change of the field.
constexpr size_t kRecordTextCut = 255;
bool KeepsWholeText(COLContact* contact, int index, const std::string& text) {
  if (text.size() != kRecordTextCut) return false;
  const char* value = nullptr;
  if (!contact->GetText(index, &value) || !value) return false;
  const std::string whole = value;
  return whole.size() > text.size() && whole.compare(0, text.size(), text) == 0;
}

// The address set of a contact without a selected one that its mailing address stands for: the
// first that holds a part of business (2), home (1) and other (3); 0 when none holds one.
int32_t ImpliedMailingAddress(COLContact* contact) {
  auto holds = [&](size_t set) {
    for (const TextField& f : kAddresses[set]) {
      const char* value = nullptr;
      if (contact->GetText(f.index, &value) && value && *value) return true;
    }
    return false;
  };
  if (holds(1)) return 2;
  if (holds(0)) return 1;
  return holds(2) ? 3 : 0;
}

}  // namespace

void ShortenCountryName(std::string* text) {
  if (text && SameNoCase(*text, kLongCountry)) *text = "USA";
}

FileAsChoice ChooseFileAs(uint32_t order, const std::string& last, const std::string& first,
                          const std::string& company) {
  const bool hasLast = !last.empty(), hasFirst = !first.empty(), hasCompany = !company.empty();
  const bool hasName = hasLast || hasFirst;
  enum Kind { kNone, kFirstLast, kCompanyOnly, kLastFirst, kCompanyLastFirst, kLastFirstCompany };
  auto byName = [&] {
    if (hasLast && hasFirst) return kLastFirst;
    if (hasName) return kFirstLast;
    return hasCompany ? kCompanyOnly : kNone;
  };
  Kind kind = kNone;
  switch (order) {
    case 0:
    case 1:
      kind = byName();
      break;
    case 2:
      kind = hasName ? kFirstLast : hasCompany ? kCompanyOnly : kNone;
      break;
    case 3:
      kind = hasCompany ? kCompanyOnly : byName();
      break;
    case 4:
      kind = hasCompany ? (hasName ? kLastFirstCompany : kCompanyOnly) : byName();
      break;
    case 5:
      kind = hasCompany ? (hasName ? kCompanyLastFirst : kCompanyOnly) : byName();
      break;
    default:
      break;
  }
  const std::string firstLast = hasFirst && hasLast ? first + " " + last : hasFirst ? first : last;
  const std::string lastFirst = hasFirst && hasLast ? last + ", " + first : hasLast ? last : first;
  switch (kind) {
    case kFirstLast:
      return {0x3001, firstLast};
    case kCompanyOnly:
      return {0x3A16, company};
    case kLastFirst:
      return {0x8017, lastFirst};
    case kCompanyLastFirst:
      return {0x8018, company + " (" + lastFirst + ")"};
    case kLastFirstCompany:
      return {0x8019, lastFirst + " (" + company + ")"};
    default:
      return {0, std::string()};
  }
}

// ---- put ----

int16_t COLSamItems::PutContactRecord(_putRecordDef* request) {
  COLFolder* folder = CurrentFolder();
  if (!request || !folder) return -1;
  m_putContext = request->source;
  m_newIdCallback = request->newId;
  m_lastEmailSlot = 0;
  const ContactOptions options = GetContactOptions();

  SBinary bin{};
  const bool known = GetUniqueIdField(kUniqueIdKey, &bin) != 0;
  if (request->action == 3) {
    if (!known) {
      TraceLog("Couldn't get Unique ID to delete item in PutContactRecord()\n");
      return 0;
    }
    // The archive forgets the contact only when it is really gone from the folder.
    if (folder->DeleteItem(&bin) == 0 && m_keyArchive) m_keyArchive->RemoveRecord(&bin);
    return 0;
  }

  COLItem* item = nullptr;
  bool isNew = false;
  if (known) {
    // An id of another store, or of a contact no longer in this folder, names nothing to write.
    if (folder->GetItem(&bin, &item) != 0 || !item || FAILED(item->HRPutMsgStatus(folder->GetMAPIFolder()))) {
      if (item) static_cast<COLContact*>(item)->Release();
      delete item;
      TraceLog("Couldn't get existing item to write in PutContactRecord()");
      return kCannotOpen;
    }
    TraceStep("GetItem");
  } else {
    folder->MakeNewItem(kItemContact, &item, 0);
    if (!item) {
      TraceLog("Couldn't get a contact object\n");
      return -1;
    }
    TraceStep("MakeNewItem");
    if (item->EntryID()) PutNewUniqueId(*item->EntryID(), kUniqueIdKey);
    isNew = true;
  }
  auto* contact = static_cast<COLContact*>(item);
  if (WriteContactFields(contact, isNew) != 0) {
    const int16_t status = ItemSaveFailed(*this, contact->EntryID(), isNew, "Contact");
    contact->Release();
    delete item;
    return status;
  }

  SBinary* entryId = nullptr;
  contact->GetEntryID(&entryId);
  if (entryId && m_keyArchive) m_keyArchive->UpdateRecord(folder->GetMAPIFolder(), entryId);
  if (m_disableCheckNames) m_lastEmailSlot = 0;
  if (options.resolveLater && m_lastEmailSlot && entryId) {
    std::string last, first, company;
    GetStringField(kLastNameKey, &last);
    GetStringField(kFirstNameKey, &first);
    GetStringField(kCompanyKey, &company);
    AddToResolveList(*entryId, last + "," + first + "," + company, options);
  }
  contact->Release();
  delete item;

  if (!options.resolveLater && m_lastEmailSlot && entryId) {
    item = nullptr;
    folder->GetItem(entryId, &item);
    TraceStep("GetItem");
    if (item) {
      const HRESULT checked = static_cast<COLContact*>(item)->CheckNames();
      TraceStep("CheckNames");
      // The record itself is whole: the contact keeps what was written, unresolved.
      if (FAILED(checked))
        TraceLogFormat("COLContact::CheckNames() failed in PutContactRecord(): 0x%08x \n", uint32_t(checked));
      // Check Names saved the contact again: the archive keeps its new stamp, so that the next
      // fast unload does not take the contact for one changed on the desktop.
      if (m_keyArchive) m_keyArchive->UpdateRecord(folder->GetMAPIFolder(), entryId);
      static_cast<COLContact*>(item)->Release();
      delete item;
    }
    m_lastEmailSlot = 0;
  }
  if (entryId) MAPIFreeBuffer(entryId);
  return 0;
}

int16_t COLSamItems::WriteContactFields(COLContact* contact, bool isNew) {
  if (!contact) return -1;
  const ContactOptions options = GetContactOptions();
  auto write = [&](const TextField& f) {
    std::string text;
    if (!GetStringField(f.key, &text)) return;
    if (KeepsWholeText(contact, f.index, text)) return;
    if (f.set)
      contact->SetText(f.set, text.c_str());
    else
      contact->SetMapiText(f.index, text.c_str());
  };

  // Names.
  std::string first, last, company;
  const bool hasFirst = GetStringField(kFirstNameKey, &first) != 0;
  const bool hasLast = GetStringField(kLastNameKey, &last) != 0;
  const bool hasCompany = GetStringField(kCompanyKey, &company) != 0;
  // The "file as" name of a contact whose names change follows them when it is one that its
  // names gave (in the order the user chose, or in any other); one the user typed stays.
  bool fileAsFollows = false;
  uint32_t fileAsOrder = 0;
  std::string fileAsBefore, fileAsFirst = first, fileAsLast = last, fileAsCompany = company;
  if (!isNew && (hasFirst || hasLast || hasCompany)) {
    auto listText = [&](int index) {
      const char* text = nullptr;
      contact->GetText(index, &text);
      return std::string(text ? text : "");
    };
    const std::string oldFirst = listText(1), oldLast = listText(3), oldCompany = listText(51);
    fileAsBefore = contact->GetFileAsItem();
    for (uint32_t order : {options.fileAsOrder, 1u, 2u, 3u, 4u, 5u}) {
      const FileAsChoice was = ChooseFileAs(order, oldLast, oldFirst, oldCompany);
      if (was.kind && !fileAsBefore.empty() && was.text == fileAsBefore) {
        fileAsFollows = true;
        fileAsOrder = order;
        break;
      }
    }
    if (!hasFirst) fileAsFirst = oldFirst;
    if (!hasLast) fileAsLast = oldLast;
    if (!hasCompany) fileAsCompany = oldCompany;
  }
  for (const TextField& f : kNames) {
    if (f.key != kFirstNameKey) {
      write(f);
      continue;
    }
    if (!hasFirst || KeepsWholeText(contact, f.index, first)) continue;
    std::string text = first;
    ReplaceSpecialCharacter(&text);
    contact->SetText(f.set, text.c_str());
  }
  TraceLogRecID(last.c_str(), first.c_str(), company.c_str());
  if (isNew) {
    const FileAsChoice choice = ChooseFileAs(options.fileAsOrder, last, first, company);
    if (choice.kind && !choice.text.empty()) {
      contact->SetText(&S::SetFileAs, choice.text.c_str());
      contact->SetMapiLong(kIndexFileAsKind, choice.kind);
    }
    if (options.journalNew) contact->SetJournal(TRUE);
  } else if (fileAsFollows) {
    const FileAsChoice choice = ChooseFileAs(fileAsOrder, fileAsLast, fileAsFirst, fileAsCompany);
    if (choice.kind && !choice.text.empty() && choice.text != fileAsBefore) {
      contact->SetText(&S::SetFileAs, choice.text.c_str());
      contact->SetMapiLong(kIndexFileAsKind, choice.kind);
    }
  }
  if (!isNew && hasFirst && hasLast && first.empty() && last.empty()) {
    // Only a record that carries both names, empty, clears the other name parts: a record whose
    // map lacks the names says nothing about them.
    contact->SetText(&S::SetTitle, "");
    contact->SetText(&S::SetMiddleName, "");
    contact->SetText(&S::SetSuffix, "");
  }

  // Addresses, the country spelt out.
  auto writeAddress = [&](uint16_t key, COLContact::TextSetter set, bool country) {
    std::string text;
    if (!GetStringField(key, &text)) return;
    if (country) ExpandCountryName(&text);
    contact->SetText(set, text.c_str());
  };
  for (const auto& group : kAddresses)
    for (size_t i = 0; i < 5; ++i) writeAddress(group[i].key, group[i].set, i == kCountryPart);
  // Choosing a selection makes the mail client copy the chosen set over the contact's mailing
  // address: only a record that brings a mailing address of its own may cause that, or an edit of
  // another field would wipe a mailing address the contact holds without a selection.
  bool carriesMailing = false;
  for (uint16_t key : kMailingKeys) {
    std::string text;
    if (GetStringField(key, &text)) carriesMailing = true;
  }
  if (carriesMailing && contact->GetSelectedMailingAddressItem() == 0) {
    // The set the handheld's address came from (the get sends it as the mailing address): the
    // business set, else the first other set that holds an address.
    int32_t selection = ImpliedMailingAddress(contact);
    const uint8_t* list = nullptr;
    uint32_t length = 0;
    if (selection == 0 && options.mailingOption9 == 0 && options.mailingOption10 != 0 &&
        GetBinaryField(kCategoriesKey, &list, &length) && length) {
      const std::string firstCategory(reinterpret_cast<const char*>(list),
                                      strnlen(reinterpret_cast<const char*>(list), length));
      if (SameNoCase(firstCategory, LoadFieldLabel(kPersonalLabel))) selection = 1;
    }
    if (selection == 0) selection = 2;
    contact->SetSelectedMailingAddress(selection);
  }
  for (size_t i = 0; i < 5; ++i) writeAddress(kMailingKeys[i], kMailingSetters[i], i == kCountryPart);
  int32_t code = 0;
  if (GetLongField(kMailingCodeKey, &code)) {
    if (code >= 1 && code <= 3)
      contact->SetSelectedMailingAddress(code);
    else
      TraceLogFormat("Bad address type in COLSam::WriteMailingAddressType(): 0x%08x\n", uint32_t(code));
  }

  for (const TextField& f : kPhones) write(f);
  for (int slot = 1; slot <= 3; ++slot) WriteEmailSlot(contact, slot, isNew, options);

  for (const TextField& f : kWorkTexts) write(f);
  const struct {
    uint16_t key;
    int (COLContact::*set)(DATE);
  } kDates[] = {{kBirthdayKey, &COLContact::SetBirthday}, {kAnniversaryKey, &COLContact::SetAnniversary}};
  for (const auto& d : kDates) {
    COleDateTime date(4501, 1, 1, 0, 0, 0);
    if (GetDateField(d.key, &date) && date.GetStatus() == COleDateTime::valid) (contact->*d.set)(date.m_dt);
  }
  for (const TextField& f : kFamilyTexts) write(f);
  auto writeList = [&](uint16_t key, int index) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (GetBinaryField(key, &data, &length))
      contact->SetMapiList(index, reinterpret_cast<const char*>(data), length);
  };
  writeList(kChildrenKey, kIndexChildren);
  for (const TextField& f : kHobbyTexts) write(f);
  std::string gender;
  if (GetStringField(kGenderKey, &gender)) contact->SetMapiShort(kIndexGender, int16_t(GenderCode(gender)));
  writeList(kCategoriesKey, kIndexCategories);
  for (const TextField& f : kUserTexts) write(f);
  uint8_t isPrivate = 0;
  if (GetByteField(kPrivateKey, &isPrivate)) contact->SetSensitivity(isPrivate ? 2 : 0);
  for (const TextField& f : kNetTexts) write(f);

  return contact->Save() ? 0 : -1;
}

void COLSamItems::WriteEmailSlot(COLContact* contact, int slot, bool isNew, const ContactOptions& options) {
  const EmailSlot& s = kSlots[slot - 1];
  std::string text;
  if (!GetStringField(s.addressKey, &text)) return;
  const bool prefix = options.emailMode == 1;
  if (!prefix && text == m_reservedLabel) return;
  std::string address = text, type = "SMTP";
  if (prefix) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
      type = text.substr(0, colon);
      address = text.substr(colon + 1);
    }
  }
  std::string display;
  if (!GetStringField(s.displayKey, &display)) display = address;
  const bool flagged = FieldFlag(s.addressKey) != 0;
  const bool valid = ParseEmailAddress(address.c_str()) != 0;
  bool write = isNew ? (prefix ? !display.empty() : valid)
                     : (prefix ? flagged : flagged && (valid || address.empty()));
  const bool deferred = options.resolveLater;
  if (deferred && slot == 1 && !write)
    write = FieldFlag(kSlots[1].addressKey) || FieldFlag(kSlots[2].addressKey);
  if (!write) return;
  // A cleared address takes its type with it: a type alone would name an address that is gone.
  if (address.empty()) type.clear();
  if (deferred || options.oldClient) {
    contact->SetMapiText(s.displayIndex, display.c_str());
    contact->SetMapiText(s.addressIndex, address.c_str());
    contact->SetMapiText(s.typeIndex, type.c_str());
    contact->SetMapiBinary(s.entryIdIndex, nullptr, 0);
    m_lastEmailSlot = slot;
  } else {
    contact->SetText(s.setAddress, address.c_str());
    contact->SetText(s.setType, type.c_str());
  }
}

void COLSamItems::AddToResolveList(const SBinary& entryId, const std::string& names,
                                   const ContactOptions& options) {
  if (!m_resolvePending) {
    m_resolveList.RemoveAll();
    m_resolveList.m_path = options.resolveListPath;
    if (!m_resolveList.m_path.empty()) {
      const Status status = m_resolveList.ReadFromFile(m_resolveList.m_path);
      if (status != 0) {
        // What a damaged file held is not trusted; this sync's entries are still written whole.
        TraceLogFormat("Could not read the e-mail resolve list: %d\n", uint32_t(int32_t(status)));
        m_resolveList.RemoveAll();
      }
    }
    m_resolvePending = true;
  }
  std::string hex;
  EntryIDToHex(&hex, &entryId);
  auto* entry = new CResolveEmail(uint32_t(CurrentFolderIndex()), hex, names, uint32_t(m_lastEmailSlot));
  if (m_resolveList.AddEntry(entry) != 0) delete entry;
}

void COLSamItems::FlushResolveEmailList() {
  if (m_resolvePending && m_resolveList.GetCount() > 0 && !m_resolveList.m_path.empty())
    m_resolveList.WriteToFile(m_resolveList.m_path);
  m_resolveList.RemoveAll();
  m_resolvePending = false;
}

// ---- get ----

int16_t COLSamItems::GetContactRecord(getRecordDef* request, const SBinary* entryId) {
  if (!request || !entryId) return kCannotOpen;
  if (m_changeStatus == 3) {
    SendUniqueId(*entryId, kUniqueIdKey);
    return 0;
  }
  COLFolder* folder = CurrentFolder();
  if (!folder) return kCannotOpen;
  COLItem* item = nullptr;
  Status status = folder->GetTypedItem(0, entryId, &item);
  TraceStep("GetTypedItem");
  // An entry id that opens no message of this folder (gone, moved, of another store) yields no
  // fields.
  if (item && (FAILED(item->HRPutMsgStatus(folder->GetMAPIFolder())) ||
               !static_cast<COLContact*>(item)->LoadProperties(0))) {
    static_cast<COLContact*>(item)->Release();
    delete item;
    item = nullptr;
    if (status == 0) status = kCannotOpen;
  }
  if (item) {
    auto* contact = static_cast<COLContact*>(item);
    status = SendContactFields(contact);
    const SBinary* recordKey = nullptr;
    if (contact->EntryID() && contact->GetBinaryValue(kIndexRecordKey, &recordKey) && m_keyArchive)
      m_keyArchive->MarkRecordSent(recordKey, contact->EntryID());
    contact->Release();
    delete item;
  } else {
    request->progress = 100;
    if (status == 0) status = kCannotOpen;
  }
  return status;
}

int16_t COLSamItems::SendContactFields(COLContact* contact) {
  if (!contact) return -1;
  const bool conflict = contact->InConflict();
  SendFolderFields(conflict);
  if (contact->EntryID()) SendUniqueId(*contact->EntryID(), kUniqueIdKey);
  if (conflict) TraceLog("Crossed Swords Item!/n");
  contact->LoadProperties(0);

  auto sendText = [&](uint16_t key, int index, bool country) {
    const char* value = nullptr;
    if (!contact->GetText(index, &value) || !value) return;
    std::string text = value;
    if (country) ShortenCountryName(&text);
    SendString(text.c_str(), key);
  };
  auto send = [&](const TextField& f) { sendText(f.key, f.index, false); };

  for (const TextField& f : kNames) send(f);
  const char *last = nullptr, *first = nullptr, *company = nullptr;
  contact->GetText(3, &last);
  contact->GetText(1, &first);
  contact->GetText(51, &company);
  TraceLogRecID(last ? last : "", first ? first : "", company ? company : "");
  for (const auto& group : kAddresses)
    for (size_t i = 0; i < 5; ++i) sendText(group[i].key, group[i].index, i == kCountryPart);
  int32_t selection = 0;
  contact->GetLongValue(kIndexMailingCode, &selection);
  SendLong(selection, kMailingCodeKey);
  // Without a selected set, the business address, else the first other set that holds an
  // address: a contact whose one address is its home address reaches the handheld with it.
  const int32_t shown = selection >= 1 && selection <= 3 ? selection : ImpliedMailingAddress(contact);
  const auto& mailing = kAddresses[shown == 1 ? 0 : shown == 3 ? 2 : 1];
  for (size_t i = 0; i < 5; ++i) sendText(kMailingKeys[i], mailing[i].index, i == kCountryPart);
  for (const TextField& f : kPhones) send(f);

  const bool full = GetContactOptions().emailMode == 1;
  TraceStep(full ? "Send All EMail" : "Send Partial EMail");
  for (int slot = 1; slot <= 3; ++slot) SendEmailSlot(contact, slot, full);

  for (const TextField& f : kWorkTexts) {
    if (f.key != kNotesKey) {
      send(f);
      continue;
    }
    const char* body = nullptr;
    if (!contact->GetText(f.index, &body) || !IsNonBlankString(body)) continue;
    std::string text = body;
    TrimTrailingNewlines(&text, 0);
    SendString(text.c_str(), f.key);
  }
  const struct {
    uint16_t key;
    int index;
  } kDates[] = {{kBirthdayKey, kIndexBirthday}, {kAnniversaryKey, kIndexAnniversary}};
  for (const auto& d : kDates) {
    // Stored as the UTC instant of local midnight, in every year.
    COleDateTime date(4501, 1, 1, 0, 0, 0);
    if (contact->GetTimeValue(d.index, &date) && UtcToLocal(&date)) SendDate(date, d.key);
  }
  for (const TextField& f : kFamilyTexts) send(f);
  auto sendList = [&](uint16_t key, int index) {
    char* list = nullptr;
    uint32_t length = 0;
    if (contact->GetListValue(index, &list, &length) && list) SendBinary(list, length, key);
  };
  sendList(kChildrenKey, kIndexChildren);
  for (const TextField& f : kHobbyTexts) send(f);
  int16_t gender = 0;
  if (contact->GetShortValue(kIndexGender, &gender)) SendString(GenderLabel(gender).c_str(), kGenderKey);
  sendList(kCategoriesKey, kIndexCategories);
  for (const TextField& f : kUserTexts) send(f);
  int32_t sensitivity = 0;
  if (contact->GetLongValue(kIndexSensitivity, &sensitivity)) SendByte(sensitivity == 2 ? 1 : 0, kPrivateKey);
  for (const TextField& f : kNetTexts) send(f);
  const SBinary* creator = nullptr;
  if (contact->GetBinaryValue(kIndexCreatorId, &creator)) SendUniqueIdRaw(*creator, kCreatorIdKey);

  FILETIME stamp{};
  GetCurrentModStamp(&stamp);
  if (stamp.dwHighDateTime != 0) SendStatus(&stamp, kLastModKey);
  return 0;
}

void COLSamItems::SendEmailSlot(COLContact* contact, int slot, bool full) {
  const EmailSlot& s = kSlots[slot - 1];
  const char* type = nullptr;
  if (!contact->GetText(s.typeIndex, &type) || !type) return;
  const char *display = nullptr, *address = nullptr;
  contact->GetText(s.displayIndex, &display);
  contact->GetText(s.addressIndex, &address);
  const std::string typeText = type;
  if (full) {
    std::string d, a;
    if (!typeText.empty()) {
      d = display ? display : "";
      a = address ? address : "";
      if (typeText != "SMTP") a = typeText + ":" + a;
    }
    SendString(d.c_str(), s.displayKey);
    SendString(a.c_str(), s.addressKey);
    SendString(typeText.c_str(), s.typeKey);
    return;
  }
  if (typeText == "SMTP" || typeText.empty()) {
    if (display) SendString(display, s.displayKey);
    if (address) SendString(address, s.addressKey);
  } else {
    SendString(m_reservedLabel.c_str(), s.displayKey);
    SendString(m_reservedLabel.c_str(), s.addressKey);
  }
  SendString("SMTP", s.typeKey);
  SendShort(1, s.codeKey);
}

}  // namespace qm
