// The machine root: which folder on the host is the simulated machine, and how a Windows path
// maps onto it. Every other part of the platform asks here; nothing else reads QUILLMERE_MACHINE.
// Also the Windows-1252 <-> UTF-8 conversion used at the host file-name boundary.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win_types.h"

namespace qm {

// The machine root folder (absolute host path): QUILLMERE_MACHINE, else "./machine" made absolute.
// A copy: another thread may point the process at another machine at any time.
QM_PLATFORM_API std::string MachineRoot();

// Points this process at another machine (tests). Every part of the platform that caches machine
// state registers a reset with OnMachineChanged and is reset here.
QM_PLATFORM_API void SetMachineRoot(const std::string& hostFolder);
QM_PLATFORM_API void OnMachineChanged(std::function<void()> reset);

// Maps a Windows path ("C:\\Palm\\Jo\\x.txt", "c:/palm/jo") to a host path under the machine root,
// matching each existing component case-insensitively and keeping the given case for new ones.
// "." and ".." are resolved first; doubled separators are tolerated. Returns false and sets the
// last error to:
//   3 (ERROR_PATH_NOT_FOUND) no drive letter, a drive the machine lacks, longer than MAX_PATH;
//   5 (ERROR_ACCESS_DENIED) ".." above the drive root, a symbolic link leading out of the drive;
//   123 (ERROR_INVALID_NAME) a component with a character Windows forbids (<>:"|?* or control).
// The host path is absolute and holds UTF-8 names.
QM_PLATFORM_API bool HostPath(const std::string& windowsPath, std::string* hostPath);

// HostPath for operations on an entry itself (delete, rename, attributes): a symbolic link as the
// last component is named, not followed, so it can be removed wherever it points.
QM_PLATFORM_API bool HostPathNoFollow(const std::string& windowsPath, std::string* hostPath);

// HostPath for a caller about to open what the path names (CreateFile): when the path is spelt
// exactly as on the host and meets no symbolic link, the file is opened at once with open(2)
// `flags` (which must not create or truncate), one lookup instead of a look and then an open.
// True with *fd open and *hostPath set when that worked; true with *fd -1 and *hostPath as
// HostPath maps it when the caller must open it itself (not there in that spelling, a link on the
// way, or the open failed: the caller's own open then meets and reports the failure as before);
// false with HostPath's error when the path cannot be mapped.
QM_PLATFORM_API bool OpenOrMapHostPath(const std::string& windowsPath, int flags, int* fd,
                                       std::string* hostPath);

// The Windows path of a host path below a drive of the machine ("C:\\Palm"); empty when outside.
QM_PLATFORM_API std::string WindowsPath(const std::string& hostPath);

// Host folder of a drive letter ("<root>/drive_c"); empty when the machine has no such drive.
QM_PLATFORM_API std::string DriveFolder(char driveLetter);

// Windows-1252 bytes to UTF-8 and back. Bytes Windows-1252 leaves undefined travel as the C1
// control of the same value; UTF-8 characters outside Windows-1252 become '?', and bytes that
// are not valid UTF-8 are kept as they are.
QM_PLATFORM_API std::string Cp1252ToUtf8(const std::string& text);
QM_PLATFORM_API std::string Utf8ToCp1252(const std::string& text);
// The same conversion for text a person typed, which must arrive whole: false when a character has
// no Windows-1252 form or a byte is not valid UTF-8, with *refused saying so for the first one
// ("the character U+4E2D has no Windows-1252 form", "the byte 0xE7 is not UTF-8"); *out is then
// left as it was.
QM_PLATFORM_API bool Utf8ToCp1252Exact(const std::string& text, std::string* out, std::string* refused);

// Windows-1252 case folding (ASCII and the accented Latin letters) and case-insensitive compare
// (<0, 0, >0), the rule for file names, registry names and environment names alike.
QM_PLATFORM_API char FoldUpper(char c);
QM_PLATFORM_API std::string ToUpperCp1252(const std::string& text);
QM_PLATFORM_API int CompareNoCaseCp1252(const std::string& a, const std::string& b);

}  // namespace qm
