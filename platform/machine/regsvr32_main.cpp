// "regsvr32.exe", the machine's tool that registers an in-process server: it loads the named
// module and calls its DllRegisterServer, or with -u its DllUnregisterServer.
//   regsvr32 [-u] [-s] <module>       switches also as "/u", "/s", in any case
// -s: silent; otherwise the outcome is shown in a message box. Exit codes: 0 success, 1 bad
// arguments, 3 the module cannot be loaded, 4 it lacks the entry point, 5 the entry point failed.
#include <cstdio>
#include <string>

#include "platform/classlib/command_line.h"
#include "platform/com/com.h"
#include "platform/win32/win32.h"

QM_VERSION_BLOCK("5.0", "5.0", "Quillmere project (simulated Windows)", "Server registration tool",
                 "REGSVR32", "", "REGSVR32.EXE", "Simulated Windows")

namespace {

constexpr int kBadArguments = 1;
constexpr int kLoadFailed = 3;
constexpr int kEntryMissing = 4;
constexpr int kCallFailed = 5;

bool g_silent = false;

int Report(int code, const std::string& text) {
  if (!g_silent) MessageBox(nullptr, text.c_str(), "RegSvr32", code == 0 ? MB_ICONINFORMATION : MB_ICONERROR);
  return code;
}

}  // namespace

int main() {
  const std::vector<qm::CommandLineParam> params = qm::SplitCommandLine(GetCommandLine());
  bool unregister = false;
  std::string module;
  int extra = 0;
  // The first parameter is the program itself.
  for (size_t i = 1; i < params.size(); ++i) {
    const std::string upper = qm::ToUpperCp1252(params[i].param);
    if (params[i].isFlag && upper == "U")
      unregister = true;
    else if (params[i].isFlag && upper == "S")
      g_silent = true;
    else if (params[i].isFlag || !module.empty())
      ++extra;
    else
      module = params[i].param;
  }
  if (module.empty() || extra)
    return Report(kBadArguments,
                  "regsvr32 [-u] [-s] <module>\r\nRegisters an in-process server, or with -u "
                  "unregisters it; -s shows no message.");

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  HMODULE library = LoadLibrary(module.c_str());
  if (!library)
    return Report(kLoadFailed, "The module \"" + module + "\" could not be loaded (error " +
                                   std::to_string(GetLastError()) + ").");
  auto call = reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(library, entry));
  if (!call) {
    FreeLibrary(library);
    return Report(kEntryMissing, "The module \"" + module + "\" has no entry point " + entry + ".");
  }
  const HRESULT hr = call();
  FreeLibrary(library);
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", unsigned(hr));
    return Report(kCallFailed, std::string(entry) + " of \"" + module + "\" failed with " + code + ".");
  }
  return Report(0, std::string(entry) + " of \"" + module + "\" succeeded.");
}
