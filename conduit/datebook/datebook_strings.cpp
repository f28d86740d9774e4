// The Date Book conduit's own texts: its name and log heading, the unexpected-error line, the
// events moved into the handheld's range and the repeat patterns the handheld cannot hold.
#include "conduit/datebook/datebook_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({601, "QMR Date Book"}, {602, "Morlith Date Book conduit:"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred  during %s."},
                {3336, "   - Palm Desktop does not support events before 1970.  The following"},
                {3337, "     event was moved to 1970:"},
                {3121, "This recurrence pattern is Unsupported on the handheld,"},
                {3122, "the appointment was not moved to the handheld."},
                {3123, "Please edit the appointment's recurrence pattern and Synchronize again."})

namespace qm {

void LinkDateBookStrings() {}

}  // namespace qm
