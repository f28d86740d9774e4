// The texts the error report viewer shows: the introduction and the not-found text, the error
// text files' directives (^INCLUDE<file> and ^NOTE lines), and where an error text file is found
// below the install folder. The dialog (harrowby.h) puts them together and fills the placeholders.
#pragma once

#include <string>

namespace qm {

// Shown when the viewer is started without a code.
std::string ViewerIntroduction();
// Shown on the first display when the error text file `fileName` is not found.
std::string NotFoundText(const std::string& fileName);
// Shown, in place of an empty box, for a code chosen or typed later whose error text file is not
// found.
std::string NoInformationText();

// Replaces each ^INCLUDE<name> by the file `name` of the folder of `ownFile` (the error text
// file the text was read from). Includes nest at most kMaxIncludeDepth deep, and no file is
// included inside itself; a directive that is refused or cannot be read stays, its caret made "*".
// A directive without ">" ends the pass.
constexpr int kMaxIncludeDepth = 8;
void ExpandIncludes(std::string* text, const std::string& ownFile);
// Removes each ^NOTE marker with the rest of its line, the line's CR and one LF directly after
// it. A marker without a CR after it stays, its caret made "*", and ends the pass.
void RemoveNotes(std::string* text);

// Depth-first search of `folder` in listing order for a file named `fileName` (any case); folders
// are searched, links are not followed, paths over the length limit are skipped. The file's path,
// or "" when none.
std::string SearchFolderFor(const std::string& folder, const std::string& fileName);

}  // namespace qm
