// The text boundary of the platform's command-line tools (qm-handheld, qm-mail): what they read
// and write on the machine is Windows-1252, while a Linux terminal speaks UTF-8. A tool calls
// both functions first thing in main; everything after works on Windows-1252 bytes only.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

namespace qm {

// From here on, text the process prints on stdout and stderr goes out as UTF-8.
QM_PLATFORM_API void PrintCp1252AsUtf8();

// The arguments after the program name, converted from UTF-8 to Windows-1252; the value that
// follows any option in hostPathOptions is a host path and stays as given. False, with a message
// naming the argument and the character, when one holds a character Windows-1252 has no byte for
// (or is not UTF-8): such text is refused, never stored as something else.
QM_PLATFORM_API bool ArgumentsFromUtf8(int argc, char** argv,
                                       std::initializer_list<const char*> hostPathOptions,
                                       std::vector<std::string>* args, std::string* error);

}  // namespace qm
