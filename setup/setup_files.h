// What the install and uninstall libraries share: the list of names an earlier installation left
// in the program folder, the shell's special folders through the item-list lookup, and the
// component-wise comparison of folders. The libraries' own steps live in setterly.cpp and
// quenton.cpp.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace qm::setup {

// The five loose files of an earlier version (the first names of the removal list).
extern const std::array<const char*, 5> kLooseFiles;
// Every name or pattern an earlier installation may have left in its program folder.
extern const std::array<const char*, 31> kRemovalList;

// Deletes every name or pattern of the list from `folder` (read-only attributes cleared).
void DeleteNames(const std::string& folder, const char* const* names, size_t count);

// The Windows folder ("C:\WINDOWS"); empty when it cannot be read.
std::string WindowsFolder();

// A shell special folder through the item-list lookup; empty when it cannot be found.
std::string SpecialFolder(int csidl);

// The components of a path, a trailing separator removed ("\" and "/" both separate).
std::vector<std::string> PathComponents(const std::string& path);
// Equal component by component, without regard to case.
bool SameFolder(const std::string& a, const std::string& b);
// `folder` equals `other` or lies inside it (some parent of `folder` equals `other`).
bool SameOrInside(const std::string& folder, const std::string& other);

// The text compared without regard to case.
bool EqualsNoCase(const std::string& a, const std::string& b);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// A drive-lettered absolute folder below a drive root ("C:\x"); what the clean-ups accept.
bool IsCleanableFolder(const std::string& folder);

}  // namespace qm::setup
