// The HotSync log texts of the shared record decision's folder rules and deferrals. A conduit
// that decides through ExamineRecord links them (LinkCompareRuleStrings); the Address Book keeps
// its own texts for these ids.
#include "conduit/engine/compare_rules.h"
#include "platform/win32/win32.h"

// Many messages are one sentence cut over several ids, and the callers log those ids in sequence,
// as 701, 702, 703. The pairs 714 with 715 and 731 with 732 are logged by their first and last id,
// so they must stay adjacent. A rule may also end with a line of its own: 709 follows 706, 708,
// 710 or 712.
QM_STRING_TABLE(
    {701, "You have edited a Public ^PIM record on the handheld."},
    {702, "You do not have permission to update this record in this ^PIM folder."},
    {703, "Quillmere has changed this handheld record back to its contents in ^PIM."},
    {706, "Quillmere preferences are set to not delete records from this ^PIM folder."},
    {707, "You have deleted a Public ^PIM record from the handheld."},
    {708, "You do not have permission to delete this record from this ^PIM folder."},
    {709, "Quillmere has restored this handheld record back to its contents in ^PIM."},
    {710, "You can not delete this record because the ^PIM folder is Offline."},
    {711, "Changes to this Crossed Swords record were deferred."},
    {712, "You can not delete this ^PIM Crossed Swords record."},
    {714, "Record changes have been deferred because Crossed Sword records exist in ^PIM."},
    {715,
     "These changes will be applied the next time you synchronize after the Crossed Swords "
     "condition is resolved."},
    {721, "This Public ^PIM record was Updated on the handheld and Deleted in ^PIM."},
    {722, "You do not have permission to restore the record to this ^PIM Folder."},
    {723, "Quillmere has deleted this record from the handheld."},
    {726, "A Field change conflict occurred.  Conflict Resolution is set to Add Records to Both Sides,"},
    {727, "but you do not have permission to add records to this ^PIM folder."},
    {728, "Quillmere has changed this handheld record back to its contents in ^PIM."},
    {731, "Record changes have been deferred because an ^PIM folder is Offline."},
    {732, "These changes will be applied the next time you synchronize with the folder Online."})

namespace qm {

// Empty on purpose. A linker takes an object out of a static library when something refers to it,
// and a call to this function is that reference; it brings the table above into the program.
void LinkCompareRuleStrings() {}

}  // namespace qm
