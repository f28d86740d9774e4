// Table library: Address records and the Address table with its four custom field labels.
#pragma once

#include <array>
#include <string>

#include "platform/handheld/base_table.h"

// An address entry on top of the base record's id, status, category and flags. Getters copy the
// value out through the reference and use the return value only for the status. The named texts
// accept a string of whatever length, while the numbered accessors refuse an index out of range
// with kTblErrBadArgument.
class QM_PLATFORM_API CAddressRecord : public CBaseRecord {
 public:
  // Sizes the phone arrays and bounds the slot checks. The saved layout depends on it too, as does
  // kCustomCount.
  static constexpr int kPhoneCount = 5;
  static constexpr int kCustomCount = 4;

  LONG Assign(const CBaseRecord& other) override;
  bool Equals(const CBaseRecord& other) const override;
  void Clear() override;

  LONG GetName(std::string& v) const { return Get(kName, v); }
  LONG SetName(const std::string& v) { return Set(kName, v); }
  LONG GetFirstName(std::string& v) const { return Get(kFirstName, v); }
  LONG SetFirstName(const std::string& v) { return Set(kFirstName, v); }
  LONG GetTitle(std::string& v) const { return Get(kTitle, v); }
  LONG SetTitle(const std::string& v) { return Set(kTitle, v); }
  LONG GetCompany(std::string& v) const { return Get(kCompany, v); }
  LONG SetCompany(const std::string& v) { return Set(kCompany, v); }
  LONG GetAddress(std::string& v) const { return Get(kAddress, v); }
  LONG SetAddress(const std::string& v) { return Set(kAddress, v); }
  LONG GetCity(std::string& v) const { return Get(kCity, v); }
  LONG SetCity(const std::string& v) { return Set(kCity, v); }
  LONG GetState(std::string& v) const { return Get(kState, v); }
  LONG SetState(const std::string& v) { return Set(kState, v); }
  LONG GetZipCode(std::string& v) const { return Get(kZip, v); }
  LONG SetZipCode(const std::string& v) { return Set(kZip, v); }
  LONG GetCountry(std::string& v) const { return Get(kCountry, v); }
  LONG SetCountry(const std::string& v) { return Set(kCountry, v); }
  LONG GetNote(std::string& v) const { return Get(kNote, v); }
  LONG SetNote(const std::string& v) { return Set(kNote, v); }
  // Phones by slot 1-5: text and label (0 work, 1 home, 2 fax, 3 other, 4 e-mail, 5 main,
  // 6 pager, 7 mobile).
  LONG GetPhone(int slot, std::string& v) const;
  LONG SetPhone(int slot, const std::string& v);
  LONG GetPhoneLabel(int slot, int& label) const;
  LONG SetPhoneLabel(int slot, int label);
  LONG GetDisplayPhone(int& slot) const;  // 1-5
  LONG SetDisplayPhone(int slot);
  // Custom fields 1-4.
  LONG GetCustom(int n, std::string& v) const;
  LONG SetCustom(int n, const std::string& v);

  void WriteFields(qm::BigEndianWriter& out) const override;
  bool ReadFields(qm::BigEndianReader& in) override;

 private:
  // The values index m_text and also fix the order in which the texts are saved. Inserting or
  // moving a name would make existing files load texts into the wrong fields. kTextCount must stay
  // last, since it gives the array its size, now 10.
  enum Text {
    kName,
    kFirstName,
    kTitle,
    kCompany,
    kAddress,
    kCity,
    kState,
    kZip,
    kCountry,
    kNote,
    kTextCount
  };
  // No range check is needed, because the callers in this class pass fixed enum names.
  LONG Get(Text f, std::string& v) const {
    v = m_text[f];
    return 0;
  }
  LONG Set(Text f, const std::string& v) {
    m_text[f] = v;
    return 0;
  }
  std::array<std::string, kTextCount> m_text;
  std::array<std::string, kPhoneCount> m_phone;
  // Slot n starts with label n - 1, so slot 1 is work and slot 5 is e-mail. Labels are independent
  // of slots, and two slots may carry the same one.
  std::array<int, kPhoneCount> m_phoneLabel{0, 1, 2, 3, 4};
  // Holds a slot number, not an array index: 1 stands for m_phone[0].
  int m_displayPhone = 1;
  std::array<std::string, kCustomCount> m_custom;
};

// A table of CAddressRecord entries. The base class does the storing, sorting, saving and loading,
// and reaches the address-specific parts through the protected overrides below.
class QM_PLATFORM_API CAddressTable : public CBaseTable {
 public:
  uint32_t Kind() const override;

  // Labels of custom fields 1-4 (at most 15 bytes) and their dirty marks.
  LONG GetCustomLabel(int n, std::string& label) const;
  LONG SetCustomLabel(int n, const std::string& label);
  // The marks change through the setter, a load or ClearTableFields; setting a label or reading a
  // mark leaves them alone.
  LONG GetCustomLabelDirty(int n, bool& dirty) const;
  LONG SetCustomLabelDirty(int n, bool dirty);

  // Defined by the Address Book conduit.
  LONG OpenFromPsFile(CCategoryMgr* categories);
  LONG CopyToPsFile(CCategoryMgr* categories);
  LONG RunAddrs();

 protected:
  // The base table makes its records through this call, whether appended, loaded or used as the
  // work record, so they all have the type that Assign expects.
  std::unique_ptr<CBaseRecord> NewRecord() const override;
  void WriteTableFields(qm::BigEndianWriter& out) const override;
  bool ReadTableFields(qm::BigEndianReader& in) override;
  // OpenFrom runs this before reading new table fields, so labels of the previous content cannot
  // linger.
  void ClearTableFields() override;

 private:
  std::array<std::string, CAddressRecord::kCustomCount> m_customLabel;
  // The braces matter: without them the marks would start with indeterminate values, while the
  // strings above start empty by themselves.
  std::array<bool, CAddressRecord::kCustomCount> m_customLabelDirty{};
};
