// The COM basics moved to platform/com, shared by the mail client and the other servers of the
// machine; this name stays for the code that includes it from here.
#pragma once

#include "platform/com/com.h"
