// The Date Book conduit's own texts: its name and log heading, the unexpected-error line, the
// events moved into the handheld's range, the notice for a multi-day event that repeats, the
// repeat patterns and dates the handheld cannot hold (and the copies of such appointments the
// handheld had) and the alarm the store will not set on a
// series. The truncation texts 1050 and 1051 are the engine's.
#include "conduit/datebook/datebook_strings.h"

#include "platform/win32/win32.h"

QM_STRING_TABLE({601, "QMR Date Book"}, {602, "Morlith Date Book conduit:"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred  during %s."},
                {1052, "Recurring multi-day events can not be created on the Palm handheld."},
                {1053, "Only the first day of each recurrence will appear."},
                {1054, "See the Quillmere help topic on Repeating Banners."},
                {3336, "   - Palm Desktop does not support events before 1970.  The following"},
                {3337, "     event was moved to 1970:"},
                {3121, "This recurrence pattern is Unsupported on the handheld,"},
                {3122, "the appointment was not moved to the handheld."},
                {3123, "Please edit the appointment's recurrence pattern and Synchronize again."},
                {3124, "Outlook will not let Quillmere set the alarm for this repeating appointment."},
                {3125, "Open the appointment in your calendar, select All Occurrences, and set the alarm."},
                {3126, "This appointment lies outside the handheld's dates (1970 to 2031):"},
                {3127, "it stays on the desktop as it is and was not moved to the handheld."},
                {3128, "The handheld's copy of this appointment was removed:"})

namespace qm {

void LinkDateBookStrings() {}

}  // namespace qm
