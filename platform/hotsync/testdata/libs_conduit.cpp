// A conduit that uses the platform's time, environment and mail libraries, which HotSync.exe does
// not link itself: loading it brings those libraries into the process and unloading it must not
// take away code the process still holds (machine-change callbacks, their destructors at exit).
#include <cstdio>
#include <string>

#include "platform/crt/crt_env.h"
#include "platform/crt/crt_time.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win32.h"

QM_EXPORT LONG GetConduitName(char* buffer, WORD size) {
  std::snprintf(buffer, size, "Libraries Conduit");
  return 0;
}

QM_EXPORT DWORD GetConduitVersion() { return 0x101; }

QM_EXPORT LONG OpenConduit(void*, CSyncProperties*) {
  qm::crt::_putenv("QM_LIBS_CONDUIT=1");
  const char* value = qm::crt::getenv("QM_LIBS_CONDUIT");
  qm::crt::time32_t now = qm::crt::time(nullptr);
  const bool timeOk = qm::crt::localtime(&now) != nullptr;
  qm::mail::ListProfiles();  // opens the client database and registers its machine-change reset
  return value && std::string(value) == "1" && timeOk ? 0 : -1;
}
