// The Date Book conduit's own texts: the repeat patterns the handheld cannot hold.
#include "conduit/datebook/datebook_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({3121, "This recurrence pattern is Unsupported on the handheld,"},
                {3122, "the appointment was not moved to the handheld."},
                {3123, "Please edit the appointment's recurrence pattern and Synchronize again."})

namespace qm {

void LinkDateBookStrings() {}

}  // namespace qm
