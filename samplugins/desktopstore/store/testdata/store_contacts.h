// Contacts for the store module's tests and benchmark, written straight into the mail client's
// default store of the current machine.
#pragma once

#include <memory>
#include <string>

#include "platform/mailclient/mail_store.h"

namespace qm::testing {

// Contacts written straight into the default store, as the mail client would have them, and the
// folder ID texts the store module takes.
struct StoreContacts {
  StoreContacts() {
    HRESULT hr = S_OK;
    info = mail::ListStores(mail::DefaultProfile()).front();
    store = mail::OpenStore(info, &hr);
    contacts = store->MetaInt("default.10");
  }
  // Saves a contact (a new one when |id| is 0) with its names and display name; its id, 0 when the
  // store refuses it.
  int64_t Save(int64_t folder, int64_t id, const std::string& first, const std::string& last = "") {
    mail::PropMap m;
    m[PROP_ID(PR_MESSAGE_CLASS)] = mail::Prop::Text(PR_MESSAGE_CLASS, "IPM.Contact");
    m[PROP_ID(PR_DISPLAY_NAME)] =
        mail::Prop::Text(PR_DISPLAY_NAME, last.empty() ? first : first + " " + last);
    m[PROP_ID(kGivenName)] = mail::Prop::Text(kGivenName, first);
    m[PROP_ID(kSurname)] = mail::Prop::Text(kSurname, last);
    return store->Save(mail::kMessage, folder, 0, &id, m, {}) == S_OK ? id : 0;
  }
  std::string FolderId(int64_t folder) const {
    return mail::HexText(mail::MakeEntryId(info.uid, 0, 0)) + "," +
           mail::HexText(mail::MakeEntryId(info.uid, mail::kFolder, folder));
  }
  std::string EntryId(int64_t id) const { return mail::MakeEntryId(info.uid, mail::kMessage, id); }

  static constexpr ULONG kGivenName = 0x3A06001E;
  static constexpr ULONG kSurname = 0x3A11001E;
  mail::StoreInfo info;
  std::shared_ptr<mail::CStore> store;
  int64_t contacts = 0;
};

}  // namespace qm::testing
