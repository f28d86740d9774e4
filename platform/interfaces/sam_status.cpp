// How a failed system call of the machine reads as a status: the system's error numbers that the
// file layers of the product and of the outside libraries meet, mapped onto the classic codes.
#include "platform/interfaces/sam_status.h"

#include "platform/win32/win32.h"

namespace qm {

Status MapSystemError(uint32_t error) {
  switch (error) {
    case 0:
      return 0;
    case 2:
    case 3:
      return kFileNotFound;
    case 5:
    case 12:
      return kPermissionDenied;
    case 8:
    case 14:
      return kOutOfMemory;
    case 19:
    case 32:
    case 33:
    case 108:
      return kFileLocked;
    case 29:
    case 30:
    case 110:
      return kIoError;
    case 39:
    case 112:
      return kDiskFull;
    case 87:
      return kParamError;
    default:
      return Status(int16_t(uint16_t(error)));
  }
}

Status LastFileError() { return MapSystemError(GetLastError()); }

}  // namespace qm
