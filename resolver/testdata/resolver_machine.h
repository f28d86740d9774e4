// Shared by the resolver's tests and benchmark: the store module's test contacts with a first
// e-mail address that is not resolved yet, the address-book entry id that checking a name fills in,
// and a handheld user whose Address Book syncs with the mail client's contacts folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/control_file.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/member_map.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/testdata/store_contacts.h"

namespace qm::gorsel::testdata {

struct MailContacts : qm::testing::StoreContacts {
  // A named property's tag in this store (made on first use).
  ULONG Named(uint16_t lid, ULONG type) {
    const GUID set = mail::PropertySetOfLid(lid);
    mail::NameKey key;
    key.guid.assign(reinterpret_cast<const char*>(&set), sizeof set);
    key.kind = MNID_ID;
    key.lid = lid;
    std::vector<ULONG> ids;
    if (store->IdsFromNames({key}, true, &ids) != S_OK || ids.empty()) return 0;
    return PROP_TAG(type, ids[0]);
  }
  // A new contact of the contacts folder with its names and, unless empty, its first e-mail
  // address; its id (0 on failure).
  int64_t Add(const std::string& first, const std::string& last, const std::string& email) {
    int64_t id = Save(contacts, 0, first, last);
    if (!id || email.empty()) return id;
    const ULONG address = Named(0x8083, PT_STRING8);
    mail::PropMap m;
    m[PROP_ID(address)] = mail::Prop::Text(address, email);
    return store->Save(mail::kMessage, contacts, 0, &id, m, {}) == S_OK ? id : 0;
  }
  std::string EntryIdText(int64_t id) const { return mail::HexText(EntryId(id)); }
  std::string FolderRef() const { return FolderId(contacts); }
  // The address-book entry id of a contact's first e-mail slot ("" while unresolved).
  std::string AddressEntryId(int64_t id) {
    const mail::PropMap props = store->LoadProps(id);
    const auto found = props.find(PROP_ID(Named(0x8085, PT_BINARY)));
    return found == props.end() ? std::string() : found->second.s;
  }
};

// The user's control file: the Address Book kept in `storeCode`, its first data store the contacts
// folder; and the folder the resolve list lies in. 0, or the control file's status.
inline Status MakeHandheldUser(const std::string& name, uint32_t storeCode, const std::string& folderRef) {
  CPsUserCtrl user;
  user.m_userName = name;
  user.m_userFolder = name;
  CPsCtrl* book = user.GetCtrl(2);
  book->m_storeCode = storeCode;
  CPsDataStore* store = book->GetDataStore(0) ? book->GetDataStore(0) : book->AddDataStore(0, 1);
  store->m_enabled = 1;
  store->m_name = "Contacts";
  store->m_ref = folderRef;
  const Status status = user.LoadOrCreate();
  CreateDirectory(("C:\\Palm\\" + name + "\\Quillmere\\AddrBook").c_str(), nullptr);
  return status;
}

}  // namespace qm::gorsel::testdata
