// The machine profile: version, names, environment, special folders, drives, free space and the
// host facts reported through the 32-bit records.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

// Checks that the simulated machine's Win32 queries answer from its settings, with chosen host
// facts passed through. The tests change a setting with SetMachineSetting and query again in the
// same process, so they depend on a change showing at the next call. Env turns an environment
// lookup into a string that can be compared directly. Order matters inside a test: a folder made
// by one call is found by the next, and a disk space provider answers until it is replaced.
class SystemTest : public qm::testing::MachineTest {
 protected:
  // A return of 0 from GetEnvironmentVariable becomes a marker text, so a missing name can be
  // compared like a value. Otherwise the returned length, which leaves out the NUL, sizes the
  // string.
  std::string Env(const char* name) {
    char buf[MAX_PATH];
    const DWORD n = GetEnvironmentVariable(name, buf, sizeof buf);
    return n == 0 ? "<Not Found>" : std::string(buf, n);
  }
};

TEST_F(SystemTest, VersionAndFamilyFollowTheMachineProfile) {
  const DWORD nt = GetVersion();
  // In the packed Win32 version the top bit is clear on the NT family, and the low byte is the
  // major version.
  EXPECT_EQ(nt & 0x80000000u, 0u);
  EXPECT_GE(nt & 0xFF, 4u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the user's folder name open.
  EXPECT_EQ(Env("USERPROFILE").rfind("C:\\WINDOWS\\Profiles\\", 0), 0u);
  EXPECT_EQ(Env("winbootdir"), "<Not Found>");

  // Low byte 0x04 is the major version and the next byte, 0x0A, the minor one: 4.10, with the top
  // bit set for the non-NT family.
  SetMachineSetting("System", "Version", "0xC0000A04");  // a 95/98 machine
  EXPECT_EQ(GetVersion(), 0xC0000A04u);
  EXPECT_EQ(Env("WINBOOTDIR"), "C:\\WINDOWS");
  EXPECT_EQ(Env("USERPROFILE"), "<Not Found>");
  char path[MAX_PATH];
  EXPECT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PROGRAMS, TRUE));
  EXPECT_STREQ(path, "C:\\WINDOWS\\Start Menu\\Programs");
}

TEST_F(SystemTest, NamesAndFoldersWithTheirBufferRules) {
  SetMachineSetting("System", "ComputerName", "DESKTOP7");
  SetMachineSetting("System", "UserName", "Jo");
  char buf[MAX_PATH];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetComputerName(buf, &size));
  EXPECT_STREQ(buf, "DESKTOP7");
  // On success the size excludes the NUL (8 for DESKTOP7); on failure, below, it is the size
  // needed with the NUL, 9.
  EXPECT_EQ(size, 8u);
  size = 4;
  EXPECT_FALSE(GetComputerName(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 9u);
  size = sizeof buf;
  ASSERT_TRUE(GetUserName(buf, &size));
  EXPECT_STREQ(buf, "Jo");
  EXPECT_EQ(size, 3u);  // counts the NUL
  // "Jo" needs 3 bytes with its NUL, so 2 is the largest size that must fail.
  size = 2;
  EXPECT_FALSE(GetUserName(buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  EXPECT_EQ(GetWindowsDirectory(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  // C:\WINDOWS\SYSTEM32 has 19 characters, and the NUL makes 20. The result on success would be
  // 19, without the NUL.
  EXPECT_EQ(GetSystemDirectory(buf, 5), 20u);  // too small: the size needed
  EXPECT_EQ(GetTempPath(sizeof buf, buf), 8u);
  EXPECT_STREQ(buf, "C:\\TEMP\\");

  // Special folders exist only once made.
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_DESKTOPDIRECTORY, FALSE));
  LPITEMIDLIST list = nullptr;
  EXPECT_NE(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list), 0);
  // TRUE asks for the folder to be created, which is why the location lookup that failed above
  // succeeds below.
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, buf, CSIDL_DESKTOPDIRECTORY, TRUE));
  EXPECT_STREQ(buf, "C:\\WINDOWS\\Profiles\\Jo\\Desktop");
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &list), 0);
  char fromList[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDList(list, fromList));
  EXPECT_STREQ(fromList, buf);
  ILFree(list);
  EXPECT_EQ(GetFileAttributes(buf), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(SystemTest, EnvironmentIsCaseInsensitive) {
  // TZ is set in the host's own environment, unlike the two machine settings that follow.
  setenv("TZ", "PST8PDT", 1);
  SetMachineSetting("Environment", "QM_EXTRA", "yes");
  SetMachineSetting("Environment", "Temp", "C:\\Tmp2");
  EXPECT_EQ(Env("path"), Env("Path"));
  EXPECT_EQ(Env("PATH"), "C:\\WINDOWS\\SYSTEM32;C:\\WINDOWS");
  EXPECT_EQ(Env("windir"), "C:\\WINDOWS");
  EXPECT_EQ(Env("ComSpec"), "C:\\WINDOWS\\SYSTEM32\\cmd.exe");
  EXPECT_EQ(Env("tz"), "PST8PDT");
  EXPECT_EQ(Env("qm_extra"), "yes");
  EXPECT_EQ(Env("TEMP"), "C:\\Tmp2");     // the profile overrides
  EXPECT_EQ(Env("HOME"), "<Not Found>");  // nothing else of the host leaks in
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  char small[4];
  // C:\WINDOWS is 10 characters, so a buffer of 4 yields the needed size with the NUL, 11.
  EXPECT_EQ(GetEnvironmentVariable("windir", small, sizeof small), 11u);
  unsetenv("TZ");
  // Removing the host variable shows at once, so the lookup cannot rest on a copy taken earlier.
  EXPECT_EQ(Env("TZ"), "<Not Found>");
}

TEST_F(SystemTest, DrivesAndFreeSpace) {
  std::string seen;
  qm::SetDiskSpaceProvider([&](const std::string& folder, qm::DiskSpace* space) {
    seen = folder;
    space->totalBytes = 10ull << 40;  // 10 TB: more clusters than 32 bits hold at 2 KB
    // Free and available differ on purpose: the checks below expect the available figure,
    // 4,096,000 / 2048 = 2000 clusters.
    space->freeBytes = 5'000'000;
    space->availableBytes = 4'096'000;
    space->clusterBytes = 2048;
    return true;
  });
  DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
  ASSERT_TRUE(GetDiskFreeSpace("C:\\", &spc, &bps, &freeClusters, &total));
  EXPECT_EQ(seen, Root() + "/drive_c");
  EXPECT_EQ(uint64_t{spc} * bps * freeClusters, 4'096'000u);
  // 10 TB in 2 KB clusters is 5,368,709,120, above the 32-bit limit of 4,294,967,295.
  EXPECT_EQ(total, 0xFFFFFFFFu);  // capped
  ULARGE_INTEGER caller, all, free;
  ASSERT_TRUE(GetDiskFreeSpaceEx(nullptr, &caller, &all, &free));  // the current folder's drive
  EXPECT_EQ(caller.QuadPart, 4'096'000u);
  EXPECT_EQ(all.QuadPart, 10ull << 40);
  EXPECT_FALSE(GetDiskFreeSpace("E:\\", &spc, &bps, &freeClusters, &total));

  qm::SetDiskSpaceProvider({});
  ASSERT_TRUE(GetDiskFreeSpaceEx("C:\\", &caller, &all, &free));  // the host's own figures
  EXPECT_GT(all.QuadPart, 0u);
  EXPECT_LE(caller.QuadPart, all.QuadPart);

  EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveType("D:\\"), DRIVE_NO_ROOT_DIR);
  std::filesystem::create_directories(Root() + "/drive_d");
  // "2" is the numeric value of DRIVE_REMOVABLE. The lower-case query below shows that the
  // letter's case does not matter.
  SetMachineSetting("Drives", "D", "2");
  SetMachineSetting("Drives", "DLabel", "CARD");
  EXPECT_EQ(GetDriveType("d:\\"), DRIVE_REMOVABLE);
  char label[33], fs[16];
  DWORD serial = 0, maxLength = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformation("D:\\", label, sizeof label, &serial, &maxLength, &flags, fs, sizeof fs));
  EXPECT_STREQ(label, "CARD");
  EXPECT_STREQ(fs, "NTFS");
  EXPECT_EQ(maxLength, 255u);
}

TEST_F(SystemTest, HostFactsInTheSystemRecords) {
  MEMORYSTATUS memory;
  GlobalMemoryStatus(&memory);
  // Eight 32-bit fields make 32 bytes; a wider field would break the record's Win32 layout.
  EXPECT_EQ(memory.dwLength, 32u);
  EXPECT_GT(memory.dwTotalPhys, 0u);
  EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);

  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  // Windows itself usually reports 64 KB here; this machine uses the host's page size for both.
  EXPECT_EQ(info.dwAllocationGranularity, info.dwPageSize);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_GT(info.wProcessorLevel, 0u);
#endif
}

}  // namespace
