// The Date Book conduit's own texts: the repeat patterns the handheld cannot hold, and the notice
// for a multi-day event that repeats. The truncation texts 1050 and 1051 are the engine's.
#include "conduit/datebook/datebook_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({1052, "Recurring multi-day events can not be created on the Palm handheld."},
                {1053, "Only the first day of each recurrence will appear."},
                {1054, "See the Quillmere help topic on Repeating Banners."},
                {3121, "This recurrence pattern is Unsupported on the handheld,"},
                {3122, "the appointment was not moved to the handheld."},
                {3123, "Please edit the appointment's recurrence pattern and Synchronize again."})

namespace qm {

void LinkDateBookStrings() {}

}  // namespace qm
