// Faults planted on the demo machine, one per fresh machine: each is found in its section and,
// when it is a warning or an error, among the boxes at the top, with the report's counts.
#include <functional>
#include <utility>
#include <vector>

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/hotsync_registry.h"

namespace qm {
namespace {

// These must name folders of the machine that MakeDemoMachine builds, since Remove asserts that
// the file it deletes was there.
constexpr const char* kPlantedProduct = "C:\\Program Files\\Quillmere";
constexpr const char* kPlantedSystem = "C:\\WINDOWS\\SYSTEM32";
constexpr const char* kPlantedClient = "C:\\Program Files\\Mail Client";

// Declared ahead because the two types need each other: a fault's plant takes the fixture, and the
// fixture is parameterized by the fault.
class PlantedFaultTest;

// One row of the table below. `plant` changes the sound machine, `inSections` lists texts that
// must appear in the named sections, and `atTop` lists texts that must stand before the first
// section heading.
struct Fault {
  // Also used as the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  std::function<void(PlantedFaultTest&)> plant;
  std::vector<std::pair<const char*, std::string>> inSections;  // section, text
  std::vector<std::string> atTop;
  // The MAPI library's info entry takes the level of its finding, and so counts as one too.
  int32_t warnings;
  // Both counts are compared exactly with the totals of the analysis, so a side effect of a plant
  // shows up as well. One fault can count twice: MPR.DLL is missed in S04 and again in S05, which
  // makes two errors.
  int32_t errors;
  std::vector<std::pair<const char*, std::string>> notInSections = {};
};

// GoogleTest finds this by argument type and prints the name when a case fails; without it the row
// would be shown as raw bytes. It must stay in the namespace of Fault.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

// The plants are lambdas outside the class, so the helpers they call have to be public here,
// including the two taken over from the base by the using lines.
class PlantedFaultTest : public testing::AnalyzerTest, public ::testing::WithParamInterface<Fault> {
 public:
  using MachineTest::PutFile;
  using MachineTest::SetMachineSetting;
  // Gives a file new version texts. A file that the demo machine does not have must first be made
  // with PutFile. The company and product defaults are ordinary filler; only the faults about the
  // MAPI library set them.
  void Stamp(const std::string& path, const std::string& version, const std::string& productVersion,
             const std::string& company = "Maker", const std::string& product = "Product") {
    ASSERT_TRUE(WriteVersionBlock(Host(path), StandardVersionBlock(version, productVersion, company, "Desc",
                                                                   "x", "(c)", "x", product)));
  }
  // Asserting the deletion makes a plant fail when its file was never there, instead of quietly
  // testing a sound machine.
  void Remove(const std::string& path) { ASSERT_TRUE(DeleteFile(path.c_str())) << path; }

  // The part of the report from a section's heading to the next heading.
  static std::string Section(const std::string& report, const char* section) {
    const std::string heading = std::string("********************************\r\n* ") + section + ".";
    const size_t start = report.find(heading);
    // A section that is not in the report gives an empty text, in which no expected line can be
    // found.
    if (start == std::string::npos) return std::string();
    // The search starts behind this section's own heading so that it cannot match itself. The last
    // section has no heading after it and runs to the end of the report.
    const size_t end = report.find("\r\n********************************\r\n* S", start + heading.size());
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

TEST_P(PlantedFaultTest, FoundInItsSectionAndAtTheTop) {
  const Fault& fault = GetParam();
  // The plant changes files and settings of the finished demo machine, so it has to run after this
  // and before the analysis.
  MakeDemoMachine();
  fault.plant(*this);
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\Palm\\DemoU\\Quillmere\\QMRInfo.txt";
  ASSERT_TRUE(analysis.Analyze());
  const std::string report = Read(analysis.m_reportPath);
  // Everything before the first row of asterisks. A text found only inside a section does not
  // count as being at the top.
  const std::string top = report.substr(0, report.find("********************************"));
  for (const auto& [section, text] : fault.inSections)
    EXPECT_NE(Section(report, section).find(text), std::string::npos) << section << ": " << text << "\n"
                                                                      << Section(report, section);
  for (const auto& [section, text] : fault.notInSections)
    EXPECT_EQ(Section(report, section).find(text), std::string::npos) << section << ": " << text;
  for (const std::string& text : fault.atTop)
    EXPECT_NE(top.find(text), std::string::npos) << text << "\n" << top;
  // The "Sound" row expects 0 and 0, which shows that the demo machine has no findings of its own;
  // the counts of the other rows therefore come from their plants alone.
  EXPECT_EQ(analysis.m_warningCount, fault.warnings) << top;
  EXPECT_EQ(analysis.m_errorCount, fault.errors) << top;
}

// Follows a module name padded to 16 characters, as in "MPR.DLL" with nine blanks or "Fennick.dll"
// with five.
const std::string kNotFound = "File Not Found, error = 0x00000000  ";

// Each row becomes a test of its own, named after the fault by the function at the end. The fields
// stand in the order name, plant, section texts, top texts, warnings, errors; the texts that must
// not appear come last and may be left out.
INSTANTIATE_TEST_SUITE_P(
    DemoMachine, PlantedFaultTest,
    ::testing::Values(
        Fault{
            "Sound", [](PlantedFaultTest&) {}, {{"S02", "Palm Directory:           C:\\Palm\r\n"}}, {}, 0, 0},
        Fault{"OldHotSync",
              [](PlantedFaultTest& f) { f.Stamp("C:\\Palm\\HotSync.exe", "1.0", "1.0"); },
              {{"S02", "Invalid HotSync Version 1.0.  Version 2.0 or later is required.\r\n"}},
              {"Invalid HotSync Version 1.0.  Version 2.0 or later is required.\r\n",
               "HotSync\xAE version is before 2.0\r\n"},
              0,
              2},
        Fault{
            "OnlyTheDataFolder",
            [](PlantedFaultTest&) { RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath", ""); },
            {{"S02", "Palm Directory:           C:\\Palm\r\n"},
             {"S02", "HotSync Path:             C:\\Palm\\HotSync.exe\r\n"},
             {"S03", "Palm Directory:           C:\\Palm\r\n"}},
            {},
            0,
            0},
        Fault{"DuplicatedLibrary",
              [](PlantedFaultTest& f) {
                // A new file in this folder, so it is made before it is stamped. A second copy is
                // only a warning, while the missing library in the next row is an error.
                f.PutFile("C:\\Palm\\VERSION.DLL", "MZ");
                f.Stamp("C:\\Palm\\VERSION.DLL", "5.0.2195.6623", "5.0.2195.6623");
              },
              {{"S02", "  Duplicated Dependent Module: VERSION.DLL\r\n"}},
              {"Duplicated Dependent Module: VERSION.DLL\r\n"},
              1,
              0},
        Fault{"MissingLibrary",
              [](PlantedFaultTest& f) { f.Remove(std::string(kPlantedSystem) + "\\WINMM.DLL"); },
              {{"S02", "  Missing Dependent Module: WINMM.DLL\r\n"}},
              {"Missing Dependent Module: WINMM.DLL\r\n"},
              0,
              1},
        Fault{"OsOnlyRuntimeOn98",
              [](PlantedFaultTest& f) {
                // The top bit of this version word is set, so the S05 checker looks for
                // msmapi32.dll in the "\95\" folder instead of "\NT\".
                f.SetMachineSetting("System", "Version", "0xC0000A04");
                // The mail client installed on this family puts its MAPI build in the "95" folder.
                f.PutFile("C:\\Program Files\\Common Files\\System\\Mapi\\1033\\95\\MsMapi32.dll", "MZ");
                // Without this file the first lookup for the library would miss, and a warning for
                // it would spoil the expected count of 0 warnings.
                f.Stamp("C:\\Program Files\\Common Files\\System\\Mapi\\1033\\95\\MsMapi32.dll", "9.0",
                        "9.0");
                // The text after the number is what matters: on this family a runtime marked like
                // this is an error, and the next row plants the same text on the other family.
                f.Stamp(std::string(kPlantedSystem) + "\\MSVCRT40.DLL",
                        "4.20 - OS use only. DO NOT DISTRIBUTE", "4.20");
              },
              {{"S02", "  Incorrect Module: MSVCRT40.DLL (Table20 error)\r\n"}},
              {"Incorrect Module: MSVCRT40.DLL (Table20 error)\r\n"},
              0,
              1},
        Fault{"OsOnlyRuntimeOnNt",
              [](PlantedFaultTest& f) {
                // The top bit is clear here, which means the NT family. The same runtime is then
                // only listed in S02 with its version, and nothing is counted.
                f.SetMachineSetting("System", "Version", "0x05650004");
                f.Stamp(std::string(kPlantedSystem) + "\\MSVCRT40.DLL",
                        "4.20 - OS use only. DO NOT DISTRIBUTE", "4.20");
              },
              {{"S02", "MSVCRT40.DLL    \"4.20 - OS use only. DO NOT DISTRIBUTE\" (4.20)"}},
              {},
              0,
              0},
        Fault{"ModuleOfAnotherBuild",
              [](PlantedFaultTest& f) {
                // The module is present but carries other version numbers, which gives one
                // warning; a module that is gone, as in the next row, is an error.
                f.Stamp(std::string(kPlantedProduct) + "\\Tollick.dll", "2.507", "2,5,0,171");
              },
              {{"S03", "QMR module with different version:\r\nTollick.dll     \"2.507\" (2,5,0,171) "}},
              {"QMR module with different version:\r\nTollick.dll     \"2.507\" (2,5,0,171) "},
              1,
              0},
        Fault{"MissingModule",
              [](PlantedFaultTest& f) { f.Remove(std::string(kPlantedProduct) + "\\Fennick.dll"); },
              {{"S03", "QMR module is missing:\r\nFennick.dll     " + kNotFound}},
              {"QMR module is missing:\r\nFennick.dll     " + kNotFound},
              0,
              1},
        Fault{"BothProductVersions",
              [](PlantedFaultTest&) {
                // The older product key is added next to the one the demo machine already has.
                // Both keys together make the error, even though this one points to the same
                // folder.
                RegWriteString(HKEY_LOCAL_MACHINE, kProductKeyOld, "Path", kPlantedProduct);
              },
              {{"S03", "Both versions 2.x and 2.505 of Quillmere\xAE appear to be installed!\r\n"}},
              {"Both versions 2.x and 2.505 of Quillmere\xAE appear to be installed!\r\n"},
              0,
              1},
        Fault{"MapiOfAnotherMailProgram",
              [](PlantedFaultTest& f) {
                // The company and product names select this finding. It counts as two errors
                // because the library's info entry takes the same level.
                f.Stamp(std::string(kPlantedSystem) + "\\Mapi32.dll", "4.0", "4.0", "QUALCOMM Incorporated",
                        "Eudora");
              },
              {{"S04",
                "MAPI32.dll in your System folder is not correct.\r\nIt was provided with Eudora, not by "
                "Microsoft, and can not be used by Quillmere\xAE.\r\n"},
               {"S04", "Finding all Mapi32.* files\r\n  Mapi32.dll      \"4.0\" (4.0) "}},
              {"It was provided with Eudora, not by Microsoft, and can not be used by Quillmere\xAE.\r\n"},
              0,
              2},
        Fault{"MapiWithoutNames",
              [](PlantedFaultTest& f) {
                // The empty names are passed on purpose: left out, the defaults "Maker" and
                // "Product" would be written. Without names the library is merely unexpected,
                // which gives two warnings instead of two errors.
                f.Stamp(std::string(kPlantedSystem) + "\\Mapi32.dll", "1.0", "1.0", "", "");
              },
              {{"S04", "MAPI32.dll in your System folder is an unexpected version.\r\n"}},
              {"MAPI32.dll in your System folder is an unexpected version.\r\n"},
              2,
              0},
        Fault{"MissingRouter",
              [](PlantedFaultTest& f) { f.Remove(std::string(kPlantedSystem) + "\\MPR.DLL"); },
              {{"S04", "MPR.DLL         " + kNotFound}, {"S05", "MPR.DLL         " + kNotFound}},
              {"MPR.DLL         " + kNotFound},
              0,
              2},
        Fault{"MissingClientLibrary",
              [](PlantedFaultTest& f) { f.Remove(std::string(kPlantedClient) + "\\OUTLLIB.DLL"); },
              {{"S05", "OUTLLIB.DLL     " + kNotFound}},
              {"OUTLLIB.DLL     " + kNotFound},
              0,
              1},
        Fault{"MissingOfficeLibrary",
              [](PlantedFaultTest& f) { f.Remove(std::string(kPlantedClient) + "\\MSO9.DLL"); },
              {{"S05", "MSO9.DLL        " + kNotFound}},
              {"MSO9.DLL        " + kNotFound},
              1,
              0},
        Fault{"ContactsMadeByTheClient",
              [](PlantedFaultTest&) {
                // Only the value 2 raises the entry. The remark itself becomes the warning, so its
                // own title is what appears at the top.
                RegWriteDword(HKEY_CURRENT_USER, "Software\\Microsoft\\Office\\9.0\\CMA", "MakeCMAContacts",
                              2);
              },
              {{"S05",
                "SBCM Private Value:\r\n  Software\\Microsoft\\Office\\9.0\\CMA\\MakeCMAContacts = 2\r\n"}},
              {"SBCM Private Value:\r\n"},
              1,
              0},
        Fault{"ClientUnregistered",
              [](PlantedFaultTest&) {
                // Deletes the class key together with the LocalServer32 key below it, so the
                // server value reads as empty. The demo machine has no Schedule Plus either, and
                // with both missing the cross-check adds the single error.
                RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{0006F033-0000-0000-C000-000000000046}");
              },
              {{"S05", "Outlook not found\r\n"}, {"S06", "Schedule Plus not found\r\n"}},
              {"Neither Outlook nor Schedule Plus are present\r\n"},
              0,
              1},
        Fault{"NoUserLibrary",
              [](PlantedFaultTest& f) {
                // Not asserted, since the product folder need not hold a copy; the one in the Palm
                // folder must exist and goes through Remove. With both gone the S08 title still
                // appears but no "  User: " line follows, and nothing is counted.
                DeleteFile((std::string(kPlantedProduct) + "\\UserData.dll").c_str());
                f.Remove("C:\\Palm\\UserData.dll");
              },
              {{"S08", "Palm User List from Users.dat\r\n"}},
              {},
              0,
              0,
              {{"S08", "  User: "}}}),
    [](const ::testing::TestParamInfo<Fault>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qm
