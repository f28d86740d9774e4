// For the viewer's whole-program runs: the transcript of its one dialog, closed by a script with
// Done, showing the report of 253 that the Address Book with Outlook handed over.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm {

// Checks the transcript and returns the text the dialog showed ("" when there is none).
inline std::string ExpectAddressBook253Shown(const std::vector<JournalEntry>& closed) {
  EXPECT_EQ(closed.size(), 1u);
  if (closed.size() != 1) return "";
  EXPECT_EQ(closed[0].Get("by"), "script");
  EXPECT_EQ(closed[0].Get("result"), "1");
  EXPECT_EQ(closed[0].Get("1003"), "Error 253 reported by Address Book for Outlook");
  EXPECT_EQ(closed[0].Get("1015.state"), "hidden");
  const std::string text = closed[0].Get("1000");
  EXPECT_NE(text.find("1. "), std::string::npos) << text;
  EXPECT_EQ(text.find('^'), std::string::npos) << text;
  return text;
}

}  // namespace qm
