// How a program finds the text of a status: the message library in a given folder (the folder of
// the module asking), and its LOADERRMSG. The translation manager words its reports with it; the
// HotSync Manager names a conduit's failure with it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace qm::messages {

// The message library of `folder` (a path ending in a separator), loaded; null when it cannot be.
HMODULE LoadMessageLibrary(const std::string& folder);

// The text LOADERRMSG of `library` gives for `status`, placeholders unfilled (text 1 for a status
// without a text of its own). False, with `text` empty, when the library or its export is missing.
bool LoadErrorText(HMODULE library, int32_t status, std::string* text);

// The status's own text when it is a short one: a single sentence with nothing to fill in, such
// as "Missing Archive File". Empty for the fallback text, for an explanation of several sentences,
// for a text with a placeholder, and when the library has no text at all.
std::string ShortErrorText(HMODULE library, int32_t status);

}  // namespace qm::messages
