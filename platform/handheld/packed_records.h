// The packed record layouts of the handheld's four built-in applications and their
// application-info blocks, all words big-endian. The sync library moves these bytes untouched;
// the tool, the machine maker and the tests use this unit to build and show them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::handheld {

constexpr int kCategoryCount = 16;
constexpr size_t kCategoryNameSize = 16;
constexpr size_t kCategoryBlockSize = 2 + kCategoryCount * kCategoryNameSize + kCategoryCount + 2;

// The standard category block that opens every application-info block.
struct CategoryBlock {
  uint16_t renamed = 0;  // bit i: category i renamed on the handheld
  std::array<std::string, kCategoryCount> names;
  std::array<uint8_t, kCategoryCount> ids{};
  uint8_t lastUniqueId = 0;
};

// An application-info block: the category block and the application's own tail bytes.
struct AppInfoBlock {
  CategoryBlock categories;
  std::vector<uint8_t> tail;
};
bool UnpackAppInfo(const std::vector<uint8_t>& bytes, AppInfoBlock* info);
// What is wrong with an application-info block in the words the handheld tool shows ("no category
// block"); null when its category block can be read.
const char* AppInfoProblem(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PackAppInfo(const AppInfoBlock& info);

// The Address application's tail as the handheld lays it out: two reserved bytes, the 32-bit
// changed-labels word, the 22 field labels of 16 bytes (14-17 are the custom fields 1-4), then the
// country byte and the sort-by-company byte, each followed by a pad byte.
constexpr int kAddressLabelCount = 22;
constexpr size_t kAddressTailSize = 2 + 4 + kAddressLabelCount * kCategoryNameSize + 4;
struct AddressLabels {
  uint32_t changed = 0;
  std::array<std::string, kAddressLabelCount> labels;
  uint8_t country = 0;
  uint8_t sortByCompany = 0;
};
// Reads the handheld's layout, and the shorter one files of earlier versions hold (no reserved
// bytes, a 16-bit country word, or nothing after the labels). False when the labels are cut short.
bool UnpackAddressLabels(const std::vector<uint8_t>& tail, AddressLabels* labels);
// Always the handheld's layout (kAddressTailSize bytes).
std::vector<uint8_t> PackAddressLabels(const AddressLabels& labels);

// A fresh application-info block for one of the four databases ("AddressDB", "DatebookDB",
// "ToDoDB", "MemoDB"): the standard categories and the application's default tail.
AppInfoBlock DefaultAppInfo(const std::string& databaseName);
// A database's application-info block in the handheld's layout: an Address Book block of the
// earlier, shorter layout comes back rewritten; every other block comes back as it was.
std::vector<uint8_t> StandardAppInfo(const std::string& databaseName, const std::vector<uint8_t>& block);

// Packed dates: (year - 1904) << 9 | month << 5 | day; 0xFFFF means none.
constexpr uint16_t kNoDate = 0xFFFF;
struct PackedDate {
  int year = 0, month = 0, day = 0;
};
uint16_t PackDate(const PackedDate& date);
PackedDate UnpackDate(uint16_t word);

// Address record: field texts in flag-bit order.
enum AddressField {
  kAddrName,
  kAddrFirstName,
  kAddrCompany,
  kAddrPhone1,
  kAddrPhone2,
  kAddrPhone3,
  kAddrPhone4,
  kAddrPhone5,
  kAddrAddress,
  kAddrCity,
  kAddrState,
  kAddrZip,
  kAddrCountry,
  kAddrTitle,
  kAddrCustom1,
  kAddrCustom2,
  kAddrCustom3,
  kAddrCustom4,
  kAddrNote,
  kAddrFieldCount
};
const char* AddressFieldName(int field);
const char* PhoneLabelName(int label);  // 0 work .. 7 mobile
struct AddressRecord {
  std::array<int, 5> phoneLabels{0, 1, 2, 3, 4};
  int displayPhone = 1;  // 1-5
  std::array<std::string, kAddrFieldCount> fields;
};
std::vector<uint8_t> PackAddress(const AddressRecord& rec);
bool UnpackAddress(const std::vector<uint8_t>& bytes, AddressRecord* rec);

// Date Book record.
struct DatebookRecord {
  bool untimed = false;
  int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
  PackedDate date;
  bool alarm = false;
  int alarmAdvance = 0;  // u8
  int alarmUnit = 0;     // s8: 0 minutes, 1 hours, 2 days
  bool repeats = false;
  int repeatType = 0;  // 1 daily, 2 weekly, 3 monthly by day, 4 monthly by date, 5 yearly by date
  uint16_t repeatEnd = kNoDate;
  int repeatFrequency = 1;
  int repeatOn = 0;
  int startOfWeek = 0;
  std::vector<uint16_t> exceptions;
  std::string description;
  bool hasNote = false;
  std::string note;
};
std::vector<uint8_t> PackDatebook(const DatebookRecord& rec);
bool UnpackDatebook(const std::vector<uint8_t>& bytes, DatebookRecord* rec);

// To Do record.
struct ToDoRecord {
  uint16_t due = kNoDate;
  bool completed = false;
  int priority = 1;  // 7 bits
  std::string description;
  std::string note;
};
std::vector<uint8_t> PackToDo(const ToDoRecord& rec);
bool UnpackToDo(const std::vector<uint8_t>& bytes, ToDoRecord* rec);

// Memo record: the body and a NUL.
std::vector<uint8_t> PackMemo(const std::string& body);
bool UnpackMemo(const std::vector<uint8_t>& bytes, std::string* body);

}  // namespace qm::handheld
