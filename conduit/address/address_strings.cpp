// The texts only the Address Book uses (the engine's shared texts are in engine_strings.cpp).
#include "conduit/address/address_monitor.h"
#include "platform/win32/win32.h"

namespace qm::address {
// Holds the Address Book's own message texts, keyed by number, so that the conduit's code names a
// text by its id and never carries the wording itself. The function does nothing when called; what
// counts is the reference to it, which makes a linker take this object file, and the table in it,
// out of a static library.
void LinkAddressStrings() {}
}  // namespace qm::address

// Ids are the contract with the callers, so a text may be reworded but not renumbered. Some
// messages run over two entries: 3102 is logged as a warning and 3103 as a plain line after it,
// then the record and its fields, so both halves must still read as one sentence. 1121 is compared
// as well as shown: a record without an id whose category matches it, ignoring case, with work in
// slot 1 and a filled home phone in slot 2, gets display phone 2 instead of 1. Rewording it
// changes that choice.
QM_STRING_TABLE(
    {601, "QMR Address Book"}, {602, "Morlith Address Book conduit:"},
    {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."},
    // Folder-permission rules of the merge.
    {701, "You have edited a Public ^PIM record on the handheld."},
    {702, "You do not have permission to modify records in this ^PIM folder."},
    {703, "Quillmere has restored the handheld record from ^PIM:"},
    {706, "You do not have permission to delete records in this ^PIM folder."},
    {707, "You have deleted a Public ^PIM record on the handheld."},
    {708, "Deleting Public ^PIM records is switched off."},
    {709, "Quillmere has restored this handheld record back to its contents in ^PIM."},
    {710, "This ^PIM folder is offline: the record deleted on the handheld was not deleted."},
    {711,
     "This ^PIM record is in conflict (Crossed Swords): the handheld change waits for the next HotSync."},
    {712, "This ^PIM record is in conflict (Crossed Swords): the record deleted on the handheld was kept."},
    {714, "Some handheld changes were kept back because of ^PIM Crossed Swords records."},
    {715, "Resolve them in ^PIM, then run the HotSync again."},
    {721, "You have edited a handheld record that was deleted in ^PIM."},
    {722, "You do not have permission to add records to this ^PIM folder."},
    {723, "The handheld record was deleted:"},
    {726, "This ^PIM record was changed on the handheld and in ^PIM."},
    {727, "You do not have permission to add records to this ^PIM folder,"},
    {728, "so the ^PIM record was kept and the handheld record restored:"},
    {731, "Some handheld changes were kept back because a ^PIM folder is offline."},
    {732, "They are synchronized once the folder is online again."},
    // Combined desktop fields.
    {751, "You have edited the contents of the combined field \"^0\" on the handheld."},
    {752, "^PIM builds this field from other fields, so the handheld change was not kept."},
    {753, "Edit the field in ^PIM instead."}, {754, "The handheld field was restored:"}, {1121, "Personal"},
    // Desktop phones beyond the handheld's five slots.
    {3102, "The handheld's five phone fields are in use, so these ^PIM phone numbers and e-mail"},
    {3103, "addresses were not copied to the handheld (they stay in ^PIM):"},
    // Handheld e-mail entries the desktop store does not take.
    {3104, "These handheld e-mail entries are not e-mail addresses ^PIM can take, so they were"},
    {3105, "not copied to ^PIM (they stay on the handheld as they are):"},
    // Desktop texts the handheld holds the start of, replaced by a handheld change.
    {3106, "These fields hold only the start of the ^PIM text on the handheld and were changed"},
    {3107, "there, so the whole ^PIM text was replaced by the handheld's:"},
    {3108, "The handheld holds only the start of these ^PIM texts, which ^PIM keeps whole:"},
    {3343, "   - A custom label was modified on the handheld.  The handheld label"},
    {3344, "was overwritten by the Desktop label"})
