// The Memo Pad's string table (memo_strings.cpp); the module links it.
#pragma once

namespace qm::memo {

void LinkMemoStrings();

}  // namespace qm::memo
