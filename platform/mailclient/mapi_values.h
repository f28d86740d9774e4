// Conversions between the store's property values and MAPI's SPropValue, MAPI memory chains,
// and the evaluation of restrictions over one row of properties.
#pragma once

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"

namespace qm::mail {

// Types a property may be written with.
bool IsStorableType(ULONG type);
// Copies |p| into |out|, allocating strings and binaries on |base|.
HRESULT ToPropValue(const Prop& p, SPropValue* out, void* base);
Prop FromPropValue(const SPropValue& v);
// An error value (PT_ERROR with |scode|) for the property id of |tag|.
void ErrorValue(ULONG tag, SCODE scode, SPropValue* out);

// The value of |tag| in |props| if present with a matching type (PT_UNSPECIFIED matches any).
const Prop* FindTyped(const PropMap& props, ULONG tag);

bool Matches(const SRestriction& r, const PropMap& props);
// Orders two values of one type (strings case-insensitively); <0, 0, >0.
int CompareValues(const Prop& a, const Prop& b);

}  // namespace qm::mail
