// The automation view of the simulated mail client: dispatch objects (Application, NameSpace,
// Folders, MAPIFolder, Items, the four item classes, RecurrencePattern, Inspector and its command
// bars) over the same stores as the MAPI view. Item members read and write the MAPI properties
// member_map.h names; puts are buffered and committed by Save in one transaction.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace qm::mail {

// A new Application object of this process (what CoCreateInstance and the running-object table
// hand out while the client runs).
QM_PLATFORM_API HRESULT CreateApplication(IDispatch** out);

// One late-bound call, for the tool and tests: looks |member| up and invokes it with |args| in
// natural order (a put takes its value as the last argument). On DISP_E_EXCEPTION |scode| (when
// given) receives the exception's code.
QM_PLATFORM_API HRESULT DispatchCall(IDispatch* object, const std::string& member, WORD flags,
                                     std::vector<VARIANT> args, VARIANT* result, SCODE* scode = nullptr,
                                     std::string* description = nullptr);

// A text property of an object ("" when it has none or it is not text).
QM_PLATFORM_API std::string DispatchText(IDispatch* object, const std::string& member);

// VARIANT makers (the BSTR and dispatch ones take ownership of nothing: they copy / AddRef).
QM_PLATFORM_API VARIANT VarLong(int32_t v);
QM_PLATFORM_API VARIANT VarBool(bool v);
QM_PLATFORM_API VARIANT VarDate(DATE v);
QM_PLATFORM_API VARIANT VarDouble(double v);
QM_PLATFORM_API VARIANT VarText(const std::string& v);  // caller clears it
QM_PLATFORM_API VARIANT VarMissing();                   // an omitted optional argument

}  // namespace qm::mail
