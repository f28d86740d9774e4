// What the desktop store module leaves for the conduits about the items of its folders: the key
// archive file ("aklo") it keeps of each folder between two HotSyncs (the CurrRef and ArchRef
// files), and the form in which a record's unique id names an item and its folder. The module
// writes both; a conduit reads them when it puts its own archive together. Scanning a folder and
// keeping an archive up to date stay with the module (COLKeyArchive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qm {

constexpr uint32_t kKeyArchiveMagic = 0x6F6C6B61;  // the bytes "aklo"
constexpr uint32_t kKeyArchiveVersion = 1;

// Record flags.
constexpr uint32_t kKeyUnchanged = 0;
constexpr uint32_t kKeyAdded = 1;
constexpr uint32_t kKeyChanged = 2;
constexpr uint32_t kKeyDeleted = 4;

// One item of a folder.
struct KeyArchiveRecord {
  uint32_t flags = kKeyUnchanged;
  uint32_t modLow = 0;  // the item's last-modification time (a FILETIME)
  uint32_t modHigh = 0;
  std::string recordKey;  // hexadecimal text
  std::string entryId;    // hexadecimal text
  std::string displayName;
};

struct KeyArchiveHeader {
  std::string folderId;
  uint32_t sideWord = 0;
  uint32_t dataType = 0;
  std::string timeZoneName;
};

// By record key: the file and every walk over it follow that order.
using KeyArchiveRecords = std::map<std::string, KeyArchiveRecord>;

// The file's bytes; deleted markers are left out.
std::string KeyArchiveBytes(const KeyArchiveHeader& header, const KeyArchiveRecords& records);
// The reverse; a foreign file, one cut short or one that claims more than it holds gives false
// and leaves the outputs alone. A loaded record's flags are 0 (unchanged).
bool ParseKeyArchive(const std::string& bytes, KeyArchiveHeader* header, KeyArchiveRecords* records);

// A record's unique id for an item: the item's entry id, after "#" and the folder's index (1 to
// 100) when the item lies in a folder after the first.
std::vector<uint8_t> TagDesktopId(const uint8_t* entryId, size_t length, int32_t folderIndex);
// The folder index (0 when untagged) and where the entry id starts; false when the id names no
// item (nothing after a tag, or no bytes at all).
bool SplitDesktopId(const uint8_t* id, size_t length, int32_t* folderIndex, size_t* entryOffset);

}  // namespace qm
