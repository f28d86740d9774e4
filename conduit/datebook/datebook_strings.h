// The Date Book's string table lives in datebook_strings.cpp; its users call this so the table is
// linked.
#pragma once

namespace qm {

void LinkDateBookStrings();

}  // namespace qm
