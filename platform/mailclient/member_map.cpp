// The automation <-> MAPI property table and the interfaces' member-name tables.
#include "platform/mailclient/member_map.h"

#include <strings.h>

#include <map>
#include <sstream>
#include <unordered_map>

namespace qm::mail {
namespace {

// Answers, from tables built once per process, which MAPI property lies behind an automation
// member of an item and which member names an interface has. Rows are made by small builders,
// gathered by BuildTable, held by MemberProps and indexed by FindMemberProp, which hands out
// pointers into that one vector. The interface names are a separate table: a name listed there
// need not have a property row, so ContactItem lists Importance while FindMemberProp gives null
// for it on a contact. Tables are filled at first use and afterwards only read, so returned
// references and pointers stay valid. The remaining functions translate between item kinds,
// message classes, interface names and property sets without any state.
constexpr int A = 1, C = 2, T = 4, N = 8, ALL = A | C | T | N;
// The low 16 bits of a MAPI tag are its type, so each of these can stand alone in the tag field of
// a row whose property id comes from a LID. M, a multi-valued string, is the type of the list
// members.
constexpr ULONG S = PT_STRING8, L = PT_LONG, B = PT_BOOLEAN, D = PT_SYSTIME, F = PT_DOUBLE, M = PT_MV_STRING8;

// Makes a row whose tag is complete, id and type. The lid stays 0 and the name null, which is how
// a reader of the row tells it from a named property. The initializer follows the field order of
// MemberProp, so a field added in the middle there must be added here and in Named as well.
MemberProp Fixed(int kinds, const char* member, Value v, ULONG tag, DateRule rule = DateRule::kNone) {
  return {kinds, member, v, tag, 0, nullptr, rule, false, false, 0, 0};
}
// Makes a row for a property known by LID. Its tag field gets only the type, for example PT_LONG
// with 0x8101 for a task's Status, so it must not be passed to MAPI as a tag before an id has been
// found for the LID.
MemberProp Named(int kinds, const char* member, Value v, ULONG type, uint16_t lid,
                 DateRule rule = DateRule::kNone) {
  return {kinds, member, v, type, lid, nullptr, rule, false, false, 0, 0};
}
// Takes the row by value and returns the altered copy, so it can wrap Fixed or Named inside the
// table's initializer list. It sets the flag and leaves type, tag and range as they were.
MemberProp ReadOnly(MemberProp p) {
  p.readOnly = true;
  return p;
}
// Both ends belong to the range: PercentComplete with 0 and 100 takes 100 but not 100.5. The
// bounds are doubles so that whole-number and fractional members share the same fields; a double
// holds every 32-bit integer exactly.
MemberProp Range(MemberProp p, double low, double high) {
  p.ranged = true;
  p.low = low;
  p.high = high;
  return p;
}

// Lists the rows in the order in which FindMemberProp tries them. A member name may occur more
// than once only if the kinds of its rows do not overlap, because the first row that fits wins.
// IsRecurring does so: a task uses LID 0x8126 and an appointment 0x8223.
std::vector<MemberProp> BuildTable() {
  using V = Value;
  // Literal tags such as 0x3A45001E hold the id 0x3A45 above the type 0x001E, which is PT_STRING8.
  // Categories is written out by hand because it is the one row named by string: it has neither a
  // full tag nor a LID, so no builder fits. Every date row states its DateRule; rows of other
  // value types keep kNone. The value type and the type in the tag must agree, as with kList and
  // PT_MV_STRING8.
  std::vector<MemberProp> t = {
      Fixed(ALL, "Body", V::kText, PR_BODY),
      Fixed(ALL, "Subject", V::kText, PR_SUBJECT),
      {ALL, "Categories", V::kList, M, 0, "Keywords", DateRule::kNone, false},
      Range(Fixed(A | T | C, "Sensitivity", V::kLong, PR_SENSITIVITY), 0, 3),
      Range(Fixed(A | T, "Importance", V::kLong, PR_IMPORTANCE), 0, 2),
      Named(A | T | C, "BillingInformation", V::kText, S, 0x8535),
      Named(A | T | C, "Mileage", V::kText, S, 0x8534),
      // notes
      Range(Named(N, "Color", V::kLong, L, 0x8B00), 0, 4),
      // tasks
      Named(T, "StartDate", V::kDate, D, 0x8104, DateRule::kDateOnly),
      Named(T, "DueDate", V::kDate, D, 0x8105, DateRule::kDateOnly),
      Named(T, "DateCompleted", V::kDate, D, 0x810F, DateRule::kDateOnly),
      Range(Named(T, "Status", V::kLong, L, 0x8101), 0, 4),
      Named(T | A, "ReminderSet", V::kBool, B, 0x8503),
      Named(T, "ReminderTime", V::kDate, D, 0x8502, DateRule::kLocalUtc),
      Named(T, "TotalWork", V::kLong, L, 0x8111),
      Named(T, "ActualWork", V::kLong, L, 0x8110),
      Range(Named(T, "PercentComplete", V::kDouble, F, 0x8102), 0, 100),
      Named(T, "Owner", V::kText, S, 0x811F),
      Named(T, "Role", V::kText, S, 0x812B),
      Named(T, "Contacts", V::kList, M, 0x853A),
      Named(T | A, "Companies", V::kList, M, 0x8539),
      ReadOnly(Named(T, "IsRecurring", V::kBool, B, 0x8126)),
      // appointments
      Named(A, "Start", V::kDate, D, 0x820D, DateRule::kLocalUtc),
      Named(A, "End", V::kDate, D, 0x820E, DateRule::kLocalUtc),
      Named(A, "Location", V::kText, S, 0x8208),
      Named(A, "AllDayEvent", V::kBool, B, 0x8215),
      Named(A, "ReminderMinutesBeforeStart", V::kLong, L, 0x8501),
      Range(Named(A, "BusyStatus", V::kLong, L, 0x8205), 0, 3),
      ReadOnly(Named(A, "IsRecurring", V::kBool, B, 0x8223)),
      ReadOnly(Named(A, "MeetingStatus", V::kLong, L, 0x8217)),
      ReadOnly(Fixed(A, "Organizer", V::kText, PR_SENT_REPRESENTING_NAME)),
      // contacts
      Fixed(C, "Title", V::kText, 0x3A45001E),
      Fixed(C, "FirstName", V::kText, 0x3A06001E),
      Fixed(C, "MiddleName", V::kText, 0x3A44001E),
      Fixed(C, "LastName", V::kText, 0x3A11001E),
      Fixed(C, "Suffix", V::kText, 0x3A05001E),
      Fixed(C, "CompanyName", V::kText, 0x3A16001E),
      Fixed(C, "HomeAddressStreet", V::kText, 0x3A5D001E),
      Fixed(C, "HomeAddressCity", V::kText, 0x3A59001E),
      Fixed(C, "HomeAddressState", V::kText, 0x3A5C001E),
      Fixed(C, "HomeAddressPostalCode", V::kText, 0x3A5B001E),
      Fixed(C, "HomeAddressCountry", V::kText, 0x3A5A001E),
      Fixed(C, "HomeAddressPostOfficeBox", V::kText, 0x3A5E001E),
      Named(C, "BusinessAddressStreet", V::kText, S, 0x8045),
      Named(C, "BusinessAddressCity", V::kText, S, 0x8046),
      Named(C, "BusinessAddressState", V::kText, S, 0x8047),
      Named(C, "BusinessAddressPostalCode", V::kText, S, 0x8048),
      Named(C, "BusinessAddressCountry", V::kText, S, 0x8049),
      // Kept apart from PR_POST_OFFICE_BOX, which belongs to the mailing address.
      Named(C, "BusinessAddressPostOfficeBox", V::kText, S, 0x804A),
      Fixed(C, "OtherAddressStreet", V::kText, 0x3A63001E),
      Fixed(C, "OtherAddressCity", V::kText, 0x3A5F001E),
      Fixed(C, "OtherAddressState", V::kText, 0x3A62001E),
      Fixed(C, "OtherAddressPostalCode", V::kText, 0x3A61001E),
      Fixed(C, "OtherAddressCountry", V::kText, 0x3A60001E),
      Fixed(C, "OtherAddressPostOfficeBox", V::kText, 0x3A64001E),
      Fixed(C, "MailingAddressStreet", V::kText, 0x3A29001E),
      Fixed(C, "MailingAddressCity", V::kText, 0x3A27001E),
      Fixed(C, "MailingAddressState", V::kText, 0x3A28001E),
      Fixed(C, "MailingAddressPostalCode", V::kText, 0x3A2A001E),
      Fixed(C, "MailingAddressCountry", V::kText, 0x3A26001E),
      Fixed(C, "MailingAddressPostOfficeBox", V::kText, 0x3A2B001E),
      Range(Named(C, "SelectedMailingAddress", V::kLong, L, 0x8022), 0, 3),
      Fixed(C, "AssistantTelephoneNumber", V::kText, 0x3A2E001E),
      Fixed(C, "HomeTelephoneNumber", V::kText, 0x3A09001E),
      Fixed(C, "BusinessTelephoneNumber", V::kText, 0x3A08001E),
      Fixed(C, "OtherTelephoneNumber", V::kText, 0x3A1F001E),
      Fixed(C, "PagerNumber", V::kText, 0x3A21001E),
      Fixed(C, "BusinessFaxNumber", V::kText, 0x3A24001E),
      Fixed(C, "Business2TelephoneNumber", V::kText, 0x3A1B001E),
      Fixed(C, "CallbackTelephoneNumber", V::kText, 0x3A02001E),
      Fixed(C, "CarTelephoneNumber", V::kText, 0x3A1E001E),
      Fixed(C, "HomeFaxNumber", V::kText, 0x3A25001E),
      Fixed(C, "Home2TelephoneNumber", V::kText, 0x3A2F001E),
      Fixed(C, "ISDNNumber", V::kText, 0x3A2D001E),
      Fixed(C, "MobileTelephoneNumber", V::kText, 0x3A1C001E),
      Fixed(C, "OtherFaxNumber", V::kText, 0x3A23001E),
      Fixed(C, "PrimaryTelephoneNumber", V::kText, 0x3A1A001E),
      Fixed(C, "RadioTelephoneNumber", V::kText, 0x3A1D001E),
      Fixed(C, "TelexNumber", V::kText, 0x3A2C001E),
      Fixed(C, "TTYTDDTelephoneNumber", V::kText, 0x3A4B001E),
      Fixed(C, "CompanyMainTelephoneNumber", V::kText, 0x3A57001E),
      Named(C, "EMail1Address", V::kText, S, 0x8083),
      Named(C, "EMail2Address", V::kText, S, 0x8093),
      Named(C, "EMail3Address", V::kText, S, 0x80A3),
      Named(C, "EMail1AddressType", V::kText, S, 0x8082),
      Named(C, "EMail2AddressType", V::kText, S, 0x8092),
      Named(C, "EMail3AddressType", V::kText, S, 0x80A2),
      ReadOnly(Named(C, "EMail1DisplayName", V::kText, S, 0x8084)),
      ReadOnly(Named(C, "EMail2DisplayName", V::kText, S, 0x8094)),
      ReadOnly(Named(C, "EMail3DisplayName", V::kText, S, 0x80A4)),
      Fixed(C, "JobTitle", V::kText, 0x3A17001E),
      Fixed(C, "Department", V::kText, 0x3A18001E),
      Fixed(C, "OfficeLocation", V::kText, 0x3A19001E),
      Fixed(C, "AssistantName", V::kText, 0x3A30001E),
      Fixed(C, "Account", V::kText, 0x3A00001E),
      Fixed(C, "GovernmentIDNumber", V::kText, 0x3A07001E),
      Fixed(C, "OrganizationalIDNumber", V::kText, 0x3A10001E),
      Fixed(C, "Initials", V::kText, 0x3A0A001E),
      Fixed(C, "Language", V::kText, 0x3A0C001E),
      Fixed(C, "Profession", V::kText, 0x3A46001E),
      Fixed(C, "Spouse", V::kText, 0x3A48001E),
      Named(C, "WebPage", V::kText, S, 0x802B),
      Fixed(C, "Hobby", V::kText, 0x3A43001E),
      Fixed(C, "ReferredBy", V::kText, 0x3A47001E),
      Named(C, "User1", V::kText, S, 0x804F),
      Named(C, "User2", V::kText, S, 0x8050),
      Named(C, "User3", V::kText, S, 0x8051),
      Named(C, "User4", V::kText, S, 0x8052),
      Fixed(C, "ComputerNetworkName", V::kText, 0x3A49001E),
      Fixed(C, "CustomerID", V::kText, 0x3A4A001E),
      Fixed(C, "FTPSite", V::kText, 0x3A4C001E),
      Fixed(C, "ManagerName", V::kText, 0x3A4E001E),
      Fixed(C, "NickName", V::kText, 0x3A4F001E),
      Fixed(C, "PersonalHomePage", V::kText, 0x3A50001E),
      Fixed(C, "Birthday", V::kDate, PR_BIRTHDAY, DateRule::kBirthday),
      Fixed(C, "Anniversary", V::kDate, PR_WEDDING_ANNIVERSARY, DateRule::kBirthday),
      Named(C, "FileAs", V::kText, S, 0x8005),
      Named(C, "Journal", V::kBool, B, 0x8025),
  };
  return t;
}

// Cuts at any run of white space, so doubled or trailing spaces yield no empty names, and an empty
// text yields an empty list. The words keep their order.
std::vector<std::string> Split(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

// Keys are matched exactly by MemberNames, and those of the four item classes must be spelled as
// InterfaceOf returns them. Each text is made of adjacent literals that the language joins without
// a separator, so every piece but the last must end in a space. Without it "EntryID " and "Folders
// " in MAPIFolder would become the single name EntryIDFolders, and both real names would be lost.
const std::map<std::string, std::string>& InterfaceTexts() {
  // The member tables are never destroyed: a module's exit (the desktop store module logs off at
  // its unload) can still call in after this library's static destructors have run.
  static const auto& texts = *new std::map<std::string, std::string>{
      {"Application",
       "GetNamespace AddRef Release ActiveExplorer ActiveInspector CreateItem CreateItemFromTemplate "
       "CreateObject "
       "Quit Assistant Version"},
      {"MAPIFolder",
       "AddRef Application CopyTo DefaultItemType DefaultMessageClass Delete Description Display EntryID "
       "Folders "
       "GetExplorer GetIDsOfNames GetTypeInfo GetTypeInfoCount Invoke Items MoveTo Name Parent "
       "QueryInterface "
       "Release StoreID UnReadItemCount"},
      {"AppointmentItem",
       "Actions AddRef AllDayEvent Application Attachments BillingInformation Body BusyStatus Categories "
       "ClearRecurrencePattern Close Companies Copy CreationTime Delete Display Duration End EntryID "
       "FormDescription GetIDsOfNames GetInspector GetRecurrencePattern GetTypeInfo GetTypeInfoCount "
       "Importance "
       "Invoke IsRecurring LastModificationTime Location MeetingStatus MessageClass Mileage Move NoAging "
       "OptionalAttendees Organizer OutlookInternalVersion OutlookVersion Parent PrintOut QueryInterface "
       "Recipients Release ReminderMinutesBeforeStart ReminderOverrideDefault ReminderPlaySound ReminderSet "
       "ReminderSoundFile ReplyTime RequiredAttendees Resources Respond ResponseRequested ResponseStatus "
       "Save "
       "SaveAs Saved Send Sensitivity Size Start Subject Unread UserProperties"},
      {"ContactItem",
       "Account Actions AddRef Anniversary Application AssistantName AssistantTelephoneNumber Attachments "
       "BillingInformation Birthday Body Business2TelephoneNumber BusinessAddress BusinessAddressCity "
       "BusinessAddressCountry BusinessAddressPostalCode BusinessAddressPostOfficeBox BusinessAddressState "
       "BusinessAddressStreet BusinessFaxNumber BusinessHomePage BusinessTelephoneNumber "
       "CallbackTelephoneNumber "
       "CarTelephoneNumber Categories Children Close Companies CompanyAndFullName CompanyMainTelephoneNumber "
       "CompanyName ComputerNetworkName Copy CreationTime CustomerID Delete Department Display EMail1Address "
       "EMail1AddressType EMail1DisplayName EMail1EntryID EMail2Address EMail2AddressType EMail2DisplayName "
       "EMail2EntryID EMail3Address EMail3AddressType EMail3DisplayName EMail3EntryID EntryID FileAs "
       "FirstName "
       "FormDescription FTPSite FullName FullNameAndCompany Gender GetIDsOfNames GetInspector GetTypeInfo "
       "GetTypeInfoCount GovernmentIDNumber Hobby Home2TelephoneNumber HomeAddress HomeAddressCity "
       "HomeAddressCountry HomeAddressPostalCode HomeAddressPostOfficeBox HomeAddressState HomeAddressStreet "
       "HomeFaxNumber HomeTelephoneNumber Importance Initials Invoke ISDNNumber JobTitle Journal Language "
       "LastModificationTime LastName LastNameAndFirstName MailingAddress MailingAddressCity "
       "MailingAddressCountry MailingAddressPostalCode MailingAddressPostOfficeBox MailingAddressState "
       "MailingAddressStreet ManagerName MessageClass MiddleName Mileage MobileTelephoneNumber Move NickName "
       "NoAging OfficeLocation OrganizationalIDNumber OtherAddress OtherAddressCity OtherAddressCountry "
       "OtherAddressPostalCode OtherAddressPostOfficeBox OtherAddressState OtherAddressStreet OtherFaxNumber "
       "OtherTelephoneNumber OutlookInternalVersion OutlookVersion PagerNumber Parent PersonalHomePage "
       "PrimaryTelephoneNumber PrintOut Profession QueryInterface RadioTelephoneNumber ReferredBy Release "
       "Save "
       "SaveAs Saved SelectedMailingAddress Sensitivity Size Spouse Subject Suffix TelexNumber Title "
       "TTYTDDTelephoneNumber UnRead User1 User2 User3 User4 UserCertificate UserProperties WebPage "
       "YomiCompanyName YomiFirstName YomiLastName"},
      {"NoteItem",
       "AddRef Application Body Categories Close Color Copy CreationTime Delete Display EntryID "
       "GetIDsOfNames "
       "GetInspector GetTypeInfo GetTypeInfoCount Height Invoke LastModificationTime Left MessageClass Move "
       "Parent PrintOut QueryInterface Release Save SaveAs Saved Size Subject Top Width"},
      {"TaskItem",
       "Actions ActualWork AddRef Application Assign Attachments BillingInformation Body CancelResponseState "
       "CardData Categories ClearRecurrencePattern Close Companies Complete Contacts Copy CreationTime "
       "DateCompleted DelegationState Delegator Delete Display DueDate EntryID FormDescription GetIDsOfNames "
       "GetInspector GetRecurrencePattern GetTypeInfo GetTypeInfoCount Importance Invoke IsRecurring "
       "LastModificationTime MarkComplete MessageClass Mileage Move NoAging Ordinal OutlookInternalVersion "
       "OutlookVersion Owner Ownership Parent PercentComplete PrintOut QueryInterface Recipients Release "
       "ReminderOverrideDefault ReminderPlaySound ReminderSet ReminderSoundFile ReminderTime Respond "
       "ResponseState Role Save SaveAs Saved SchedulePlusPriority Send Sensitivity Size SkipRecurrence "
       "StartDate "
       "Status StatusOnCompletionRecipients StatusReport StatusUpdateRecipients Subject TeamTask TotalWork "
       "UnRead "
       "UserProperties"},
      {"Folders",
       "Add AddRef Count GetIDsOfNames GetTypeInfo GetTypeInfoCount Invoke Item QueryInterface Release "
       "Remove"},
      {"Inspector",
       "AddRef Application Close CommandBars CurrentItem Display GetIDsOfNames GetTypeInfo GetTypeInfoCount "
       "HideFormPage Invoke IsWordMail ModifiedFormPages Parent QueryInterface Release SetCurrentFormPage "
       "ShowFormPage"},
      {"Items",
       "Add AddRef Count Find FindNext GetIDsOfNames GetTypeInfo GetTypeInfoCount IncludeRecurrences Invoke "
       "Item "
       "QueryInterface Release Remove Restrict Sort"},
      {"NameSpace",
       "AddRef Application CreateRecipient CurrentUser Folders GetDefaultFolder GetFolderFromID "
       "GetIDsOfNames "
       "GetItemFromID GetRecipientFromID GetSharedDefaultFolder GetTypeInfo GetTypeInfoCount Invoke Logoff "
       "Logon "
       "Parent QueryInterface Release Type"},
      {"RecurrencePattern",
       "AddRef DayOfMonth DayOfWeekMask Duration EndTime GetIDsOfNames GetOccurrence GetTypeInfo "
       "GetTypeInfoCount "
       "Instance Interval Invoke MonthOfYear NoEndDate Occurrences PatternEndDate PatternStartDate "
       "QueryInterface "
       "RecurrenceType Regenerate Release StartTime"},
      {"CommandBars", "Item Count"},
      {"CommandBar", "Controls Name"},
      {"CommandBarControl", "CommandBar Controls Caption Execute"},
  };
  return texts;
}

}  // namespace

// The kinds are 1, 2, 3 and 5, which cannot be combined as flags, since 3 would equal 1 | 2. This
// gives each a bit of its own, so that one row can serve several kinds: a note, kind 5, becomes 8.
int KindBit(int kind) {
  switch (kind) {
    case kAppointmentItem:
      return A;
    case kContactItem:
      return C;
    case kTaskItem:
      return T;
    case kNoteItem:
      return N;
    default:
      // No bit at all: tested against any row's kinds it gives 0, so FindMemberProp finds nothing
      // for an unknown kind.
      return 0;
  }
}

// Any number that is not one of the four kinds gets the class of a plain mail message.
// KindOfMessageClass does not accept that class, so the two functions are inverses only for the
// four kinds. The strings are literals and need no freeing.
const char* MessageClassOf(int kind) {
  switch (kind) {
    case kAppointmentItem:
      return "IPM.Appointment";
    case kContactItem:
      return "IPM.Contact";
    case kTaskItem:
      return "IPM.Task";
    case kNoteItem:
      return "IPM.StickyNote";
    default:
      return "IPM.Note";
  }
}

// The note interface also answers for every number not listed, so a caller that must tell an
// unknown kind apart has to check it first, for example with KindBit.
const char* InterfaceOf(int kind) {
  switch (kind) {
    case kAppointmentItem:
      return "AppointmentItem";
    case kContactItem:
      return "ContactItem";
    case kTaskItem:
      return "TaskItem";
    default:
      return "NoteItem";
  }
}

// Matches a class or any subclass of it, ignoring case. "ipm.contact.special" agrees with the 11
// characters of "IPM.Contact" and has a dot at index 11, so it is a contact; "IPM.Contacts" has an
// "s" there and gives 0. An empty string also gives 0. None of the four classes is a prefix of
// another, so the order of the loop does not affect the result.
int KindOfMessageClass(const std::string& messageClass) {
  for (int kind : {kAppointmentItem, kContactItem, kTaskItem, kNoteItem}) {
    std::string base = MessageClassOf(kind);
    // The prefix test has to come first. A text shorter than the base fails it at its terminating
    // null, so the index in the second test is reached only when the text is at least as long as
    // the base.
    if (strncasecmp(messageClass.c_str(), base.c_str(), base.size()) == 0 &&
        (messageClass.size() == base.size() || messageClass[base.size()] == '.'))
      return kind;
  }
  return 0;
}

// The vector must not grow or be reordered once built, because the index in FindMemberProp and its
// callers hold pointers to the elements. C++ runs the initializer of a local static once, even
// when several threads make the first call together.
const std::vector<MemberProp>& MemberProps() {
  // Allocated and never freed for the same reason as the interface texts: a late call during
  // process exit must still find it.
  static const auto& table = *new std::vector<MemberProp>(BuildTable());
  return table;
}

namespace {

// Member names hashed and matched as their lower-case spellings are, without lowering a copy:
// every property a conduit reads or writes of every record is looked up here. The names are ASCII,
// and the process keeps the C locale, where only A to Z have a lower case.
unsigned char FoldAscii(char c) {
  // Plain char may be signed. Without this cast a byte above 0x7F would turn negative and, widened
  // to size_t in the hash, would set all the upper bits.
  const auto u = static_cast<unsigned char>(c);
  // Adding 32 turns "K", 75, into "k", 107. The sum is an int, hence the cast back. Every byte
  // outside A to Z passes through unchanged, so accented letters match only themselves.
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}
// Must agree with NoCaseEqual: names that compare equal have to hash alike, or the map would look
// in the wrong bucket and miss them. Both therefore go through FoldAscii, and a change to the
// folding belongs there rather than in one of the two.
struct NoCaseHash {
  size_t operator()(const std::string& s) const {
    size_t h = 14695981039346656037ull;
    // The product is meant to overflow; unsigned arithmetic wraps, so the result is well defined.
    for (char c : s) h = (h ^ FoldAscii(c)) * 1099511628211ull;
    return h;
  }
};
// Two names are equal when they have the same length and the same folded bytes, so "subject" finds
// "Subject".
struct NoCaseEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    // Besides being a quick way out, this keeps the loop below within b, which it indexes up to
    // the length of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
  }
};

}  // namespace

// Looks the name up without regard to case, then takes the first row under it whose kinds include
// this one. For "isrecurring" the list holds the task row and then the appointment row: kind 3 has
// bit 4 and takes the first, kind 1 has bit 1 and takes the second, and a contact with bit 2 gets
// null. The result points into the shared table and must not be freed.
const MemberProp* FindMemberProp(int kind, const std::string& member) {
  // Built on the first call from MemberProps, which is thereby built before it, and kept for the
  // life of the process.
  static const auto& index = *[] {
    auto* m = new std::unordered_map<std::string, std::vector<const MemberProp*>, NoCaseHash, NoCaseEqual>;
    // The loop variable has to be a reference: its address is stored, and the address of a copy
    // would dangle after each pass. Appending keeps rows of one name in table order.
    for (auto& p : MemberProps()) (*m)[p.member].push_back(&p);
    return m;
  }();
  auto it = index.find(member);
  if (it == index.end()) return nullptr;
  for (const MemberProp* p : it->second)
    if (p->kinds & KindBit(kind)) return p;
  return nullptr;
}

// Chooses the set from the number alone, mostly by its high byte, so the kind of item plays no
// part. An appointment's Start, 0x820D, gives 0x82 and the set 00062002; ReminderSet, 0x8503,
// gives 0x85 and the set 00062008 for tasks and appointments alike.
GUID PropertySetOfLid(uint16_t lid) {
  // These sets differ only in their first 32 bits; the rest is the common tail
  // 0000-0000-C000-000000000046.
  auto office = [](uint32_t d1) { return GUID{d1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; };
  // Tested before the switch because the high bytes of these numbers have no case there; they
  // would otherwise get the default set instead of the one shared with 0x80.
  if ((lid >= 0x3A00 && lid < 0x3BFF) || lid == 0x3001) return office(0x00062004);
  // A single low number that belongs with the 0x8C group. Its high byte is 0, so the switch could
  // not place it.
  if (lid == 3) return GUID{0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
  // The page of 256 numbers decides. A new LID in the table needs no change here as long as its
  // page already has a case.
  switch (lid >> 8) {
    case 0x80:
      return office(0x00062004);
    case 0x81:
      return office(0x00062003);
    case 0x82:
      return office(0x00062002);
    case 0x83:
      return office(0x00062006);
    case 0x84:
      return office(0x00062005);
    case 0x85:
      return office(0x00062008);
    case 0x86:
      return office(0x00062009);
    case 0x87:
      return office(0x0006200A);
    case 0x88:
      return office(0x0006200B);
    case 0x8B:
      return office(0x0006200E);
    case 0x8C:
      return GUID{0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};
    case 0x8D:
      return office(0x00062013);
    case 0x8F:
      return office(0x00062014);
    // Also reached by LID 0, which fixed rows and the Categories row carry. The answer therefore
    // describes a property only for rows made by Named; Categories takes its set from being named
    // by string.
    default:
      return office(0x00020328);
  }
}

// The name is compared exactly, case included, unlike member names in FindMemberProp. The position
// of a name is its place in the text, so CommandBars gives Item at 0 and Count at 1; inserting a
// name in the middle of a text shifts all those after it.
const std::vector<std::string>& MemberNames(const std::string& interfaceName) {
  static const auto& tables = *[] {
    auto* m = new std::map<std::string, std::vector<std::string>>;
    // Splitting everything once lets each later call return the same vector, so callers may keep
    // the reference.
    for (auto& [name, text] : InterfaceTexts()) (*m)[name] = Split(text.c_str());
    return m;
  }();
  // An unknown interface needs something lasting to refer to, since a reference to a temporary
  // empty vector would dangle. Callers see an empty list and need no null check.
  static const auto& none = *new std::vector<std::string>;
  auto it = tables.find(interfaceName);
  return it == tables.end() ? none : it->second;
}

}  // namespace qm::mail
