// The engine's string table: every text that is the same in every conduit (progress, dialog, log,
// rule and monitor lines). Each conduit adds only 601, 602 and 1041 and the ids it alone uses; the
// ids here must not overlap them.
#include "conduit/engine/engine_strings.h"

#include "platform/win32/win32.h"

// Keeps the engine's fixed texts in one string table and hands them out by id through EngineText,
// which returns them raw. Marks such as ^PIM, ^APP, ^ERR or ^0 are still in the returned text and
// are replaced later by the code that shows or logs it. Texts 1101 and 1102 instead carry one
// printf conversion, %08X, and need exactly one 32-bit value when formatted. LinkEngineStrings
// does no work at run time and exists so that a module can pull the table in. Ids are grouped by
// subject, not sorted, so search the whole table before adding one.
QM_STRING_TABLE(
    // Store and data names (^PIM, ^APP, ^TITLE).
    {603, "Outlook"}, {604, "Schedule+"}, {611, "Address Book"}, {612, "Date Book"}, {613, "Memo Pad"},
    {614, "To Do List"}, {615, "Contacts"}, {616, "Calendar"}, {617, "Tasks"}, {618, "Notes"},
    // Progress.
    {620, "Synchronizing Handheld ^APP with ^PIM ^TITLE"}, {621, "Handheld ^APP Overwrites ^PIM ^TITLE"},
    {622, "^PIM ^TITLE Overwrites Handheld ^APP"}, {623, "Initializing User: ^0"}, {624, "Initializing ^PIM"},
    {625, "Starting ^PIM; this takes a moment"}, {627, "Getting changed records from ^PIM"},
    {628, "Getting all records from ^PIM"}, {630, "Analyzing field-level changes in ^PIM records"},
    {632, "Initializing handheld synchronizer"}, {633, "Synchronizing handheld ^APP records"},
    {634, "Copying ^PIM ^TITLE to the handheld"}, {635, "Copying handheld ^APP records to ^PIM"},
    {636, "Preparing ^PIM changes"}, {639, "Updating ^PIM"}, {641, "Archiving"},
    {642, "Saving records to archive files"}, {651, "Releasing"}, {652, "Releasing ^PIM"},
    // Custom dialog.
    {680, "Quillmere"}, {681, "^PIM &Overwrites Handheld"}, {682, "&Handheld Overwrites ^PIM"},
    {685, "Quillmere\xAE is already active.  \n\nPlease close it before running the HotSync Custom dialog."},
    {686,
     "This synchronizer has not been configured.  \n\nYou must run Quillmere\xAE before running the HotSync "
     "Custom dialog.\n\nQuillmere\xAE has been started for you.  Dismiss the HotSync Custom dialog and "
     "continue."},
    {691, "Do Nothing Once is carried out by Quillmere\xAE: the HotSync Manager shows Synchronize."},
    {692, "Do Once is carried out by Quillmere\xAE and always returns to Synchronize."},
    // Folder checks.
    {713, "Unable to update ^PIM Crossed Swords record.  User must resolve this manually:"},
    {736, "This ^PIM folder is offline and was not synchronized:"},
    {738, "No ^PIM folder is available to synchronize."},
    {739, "Its records stay on the handheld until the folder is online again."},
    {740, "Its records were not copied to the handheld."},
    // HotSync log lines.
    {1002, "Unable to communicate with Microsoft Outlook. (^ERR)"},
    {1003, "Check that ^PIM is installed and can be started."}, {1004, "Then run the HotSync again."},
    {1005, "Unable to communicate with ^PIM. (^ERR)"},
    {1006, "Check that ^PIM is installed and can be started."}, {1007, "Then run the HotSync again."},
    {1008, "Quillmere is unable to communicate with ^PIM. (Err: ^ERR)"},
    {1009, "^PIM did not answer in time."}, {1010, "Close ^PIM and run the HotSync again."},
    {1021, "The archive or keys file of the ^APP conduit is missing."},
    {1022, "The HotSync cannot tell what changed.  This can be caused by"},
    {1023, "a damaged ^PIM data file,"}, {1024, "a folder that was moved or deleted,"},
    {1025, "or missing rights to the folder."}, {1026, "Run Quillmere\xAE and choose Re-Synchronize Once"},
    {1027, "for the ^APP conduit,"}, {1028, "then run the HotSync again."},
    {1029, "No records were changed."},
    {1031, "Unable to access the data in ^PIM.  (Err: ^ERR)  This can be caused by"},
    {1032, "^PIM not being set up for this user,"}, {1033, "Check the folders chosen in Quillmere\xAE"},
    {1034, "and run the HotSync again."}, {1036, "an Outlook profile that cannot be opened,"},
    {1037, "a Schedule+ file that cannot be opened,"}, {1040, "No records were changed on ^PIM."},
    {1042, "The HotSync of ^APP stopped."}, {1043, "Your data is unchanged."},
    {1044, "Run the HotSync again;"}, {1045, "if the error comes back, contact support."},
    // A step that stopped after records may have been written on either side.
    {1046, "Records may already have been changed on the handheld and in ^PIM;"},
    {1047, "the next HotSync completes the work."}, {1050, "The Note is too long and was truncated"},
    {1051, "The Field is too long and was truncated - Max handheld field size is 256"},
    {1060, "Quillmere was unable to find the desktop program ^PIM. (Err: ^ERR)"},
    {1065, "Quillmere was unable to launch ^PIM. (Err: ^ERR)"},
    {1080, "For help see the Quillmere support pages."}, {1090, "This handheld belongs to another user."},
    {1091, "This is Palm User \"^0\"."}, {1092, "Quillmere\xAE was set up for another handheld user."},
    {1093, "Run Quillmere\xAE to set up this user,"}, {1094, "then run the HotSync again."},
    {1095, "No records were changed."},
    {1101, "Timeout -- Communication to your Palm handheld failed (0x%08X)."},
    {1102, "Communication error 0x%08X -- Communication to your Palm handheld failed."},
    {1201, "Insufficient disk space is available to run this conduit."},
    {1202, "Please clean up your disk space and retry your synchronization."},
    {1203, "The disk is full. (^ERR)"}, {1204, "Too many files are open. (^ERR)"},
    {1205, "A file could not be read or written. (^ERR)"}, {1206, "A file ended too early. (^ERR)"},
    {1207, "Too many files are open. (^ERR)"}, {1208, "A file was not found. (^ERR)"},
    {1209, "The path is wrong. (^ERR)"}, {1210, "A file is in use. (^ERR)"},
    {1211, "A value is wrong. (^ERR)"}, {1212, "Access to a file was denied. (^ERR)"},
    {1213, "Out of memory. (^ERR)"}, {1214, "Out of memory. (^ERR)"},
    {1215, "The operation was cancelled. (^ERR)"}, {1216, "A resource is missing. (^ERR)"},
    {1217, "A resource is missing. (^ERR)"}, {1218, "A file is damaged. (^ERR)"},
    {1219, "^PIM could not open a folder. (^ERR)"}, {1220, "Check the folder's rights in ^PIM."},
    {1221, "You have no rights to this ^PIM folder:"}, {1222, "It was left out of the HotSync."},
    {1223, "This ^PIM folder could not be reached:"}, {1231, "A module has the wrong version. (^ERR)"},
    {1232, "Reinstall Quillmere\xAE."},
    // Damaged files of the conduit's own folder.
    {1233, "This file of the ^APP conduit is damaged and could not be read (^ERR):"},
    {1234, "It was renamed to ^1 and is no longer used."},
    {1235,
     "The HotSync makes a new one with the standard settings; check the ^APP settings in Quillmere\xAE."},
    {1236, "It could not be renamed: move or delete it, then run the HotSync again."},
    {1237, "A file stands where the ^APP conduit keeps its folder:"},
    {1238, "The folder was made anew and the ^APP conduit re-synchronizes."},
    {1239, "Make sure it and its files can be written, then run the HotSync again."},
    {1240, "The trace file of the ^APP conduit could not be written:"},
    {1241, "The HotSync went on without it; make sure the file can be written."},
    {1301, "The Quillmere module ^FILE is missing. (^ERR)"},
    {1302, "The Quillmere module ^FILE has the wrong version. (^ERR)"},
    {1303, "The System module ^FILE is missing. (^ERR)"},
    {1304, "The System module ^FILE is invalid. \r\nIt's the ^0 version. (^ERR)"},
    {1305, "The System module ^FILE is in conflict with another program. (^ERR)"},
    {1306, "The desktop store could not be opened. (^ERR)"},
    {1307, "Outlook is not the default mail client. (^ERR)"}, {1308, "Another conduit uses Outlook. (^ERR)"},
    {1309, "Outlook's automation keys are missing. (^ERR)"}, {1311, "Reinstall Quillmere\xAE."},
    {1312, "Reinstall the mail system of Outlook."}, {1313, "Outlook could not be opened. (^ERR)"},
    {1314, "Outlook's name space could not be opened. (^ERR)"},
    {1315, "Logging on to Outlook failed. (^ERR)"}, {1316, "Outlook's folders could not be read. (^ERR)"},
    {1317, "Outlook's stores could not be listed. (^ERR)"}, {1318, "Outlook's mail keys are missing. (^ERR)"},
    {1319, "No Outlook profile was chosen. (^ERR)"},
    // Categories.
    {1123, "These ^PIM categories can not be used on the handheld and were dropped."},
    {1124, "Invalid category name"}, {1125, "Too many categories"},
    // Records that "Do not synchronize private records" takes off the other side.
    {3358,
     "Private records are not synchronized: a record made private in ^PIM was removed from the handheld:"},
    {3359,
     "Private records are not synchronized: a record made private on the handheld was removed from ^PIM:"},
    // Clock check.
    {3131, "The time on your handheld differs from the time on your PC by more than one day."},
    {3132, "You can (and should) correct whichever clock is wrong using the Prefs application"},
    {3133, "on your handheld or the Date/Time control panel on your PC."},
    // Base monitor log entries.
    {3311, "The HotSync of this conduit stopped."}, {3312, "The record stays on the desktop only."},
    {3313, "The desktop files keep their earlier state."}, {3314, "PIM"},
    {3315, "Unable to copy a record to the handheld:"},
    {3316, "Unable to purge deleted records on the handheld."},
    {3317, "Unable to delete a record on the handheld:"},
    {3318, "Unable to change a record on the handheld:"}, {3319, "Unable to copy a record to the desktop:"},
    {3320, "Unable to move the records of category '"}, {3321, "' to Unfiled."},
    {3322, "Unable to read the next record from the handheld."},
    {3323, "Too many categories: the handheld holds 15, so this one was not added:"},
    {3324, "Its records were filed as Unfiled on the handheld."}, {3325, "category"}, {3326, "was deleted."},
    {3327, "Its records were moved to Unfiled."},
    {3328, "A record was changed on both the handheld and the desktop:"}, {3329, "Both versions are kept:"},
    {3330, "check the two records and delete the one you do not want."},
    {3331, "A record was archived on the handheld and changed on the desktop:"},
    {3332, "The desktop's changes are kept"}, {3333, "and the record was not archived."},
    {3334, "A record was changed on one side and deleted on the other."},
    {3335, "The changed record is kept:"}, {3338, "Not every desktop record reached the handheld."},
    {3339, "Check the handheld's free memory."}, {3340, "Record counts:"},
    {3341, "Not every handheld record reached the desktop."}, {3342, "Record counts:"},
    {3345, "The handheld's sort order could not be read; the records keep theirs."},
    {3368, "The handheld could not store this database. (^ERR)"},
    {3346, "The archived records could not be saved to the archive files."},
    {3347, "The desktop's copy of the handheld data could not be saved."},
    {3349, "These handheld categories shared an id with another category and were given ids of their own:"},
    {3350, "A handheld record could not be read and was left on the handheld:"},
    {3351, "The other records were synchronized. Delete it on the handheld and enter it anew"},
    {3352, "there; until then each HotSync leaves it as it is."},
    {3360, "A handheld record that could not be carried to the desktop was replaced by its desktop version:"},
    {3361, "A handheld record could not be read and was removed, as the desktop overwrites the handheld:"},
    {3362, "A handheld record that could not be carried to the desktop was removed, as deleted there:"},
    {3363, "An archived handheld record could not be read; it was put back on the handheld:"},
    {3364, "A handheld record is longer than the desktop takes and was left on the handheld:"},
    {3365, "An archived handheld record is longer than the desktop takes; it was put back on the handheld:"},
    {3366, "The other records were synchronized. Shorten it on the handheld, or split it in"},
    {3367, "two; until then each HotSync leaves it as it is."},
    // A desktop value longer than the handheld holds (a cut note, categories beyond the record's
    // one, a due date the handheld cannot show).
    {3390, "A handheld change replaced a desktop value that was longer than the handheld holds:"},
    {3391, "The desktop keeps what the handheld cannot hold of this record:"},
    {3392, "A desktop text holds characters the handheld cannot show; it shows \"?\" for them:"},
    {3353, "This handheld database could not be read, so its records were not synchronized:"},
    {3354, "Delete it on the handheld, or restore it there from a backup; the next HotSync"},
    {3355, "then fills it from the desktop."}, {2202, "The handheld may not overwrite a public ^PIM folder."},
    {2203, "Choose another sync method"}, {2204, "in Quillmere\xAE"}, {2205, "and run the HotSync again."},
    {2211, "This is Palm User \"^0\"."}, {2212, "Quillmere\xAE is not set up for this user."},
    {2213, "Run Quillmere\xAE to set it up,"}, {2214, "then run the HotSync again."},
    {2215, "No records were changed."})

namespace qm {

// An empty function is enough here: the reference from a caller makes the linker keep this object
// file when it comes from a library, and the string table is part of the same file. Removing a
// call that seems to do nothing can therefore leave a module without its texts, which shows up as
// blank lines and not as a build error.
void LinkEngineStrings() {}

// Looks the id up in the module this code was compiled into, not in the running program, so each
// module that links the engine reads its own table. The text comes back unformatted:
// EngineText(624) gives "Initializing ^PIM", and the caller has to expand the mark. Some sentences
// are split over several ids and need all their parts in order, for example 3320 and 3321, which
// enclose a category name in quotes, or 1022 to 1025, which list causes one line at a time.
std::string EngineText(UINT id) {
  // The buffer takes 1023 characters and the terminator, and LoadString cuts a longer text without
  // reporting it. The longest text above, 686, has around 200 characters, so there is ample room,
  // but a much longer new text would need a larger buffer. The size argument counts characters;
  // sizeof gives that number here because the elements are single bytes.
  char buffer[1024] = {};
  // LoadString returns the number of characters copied, without the terminator, and 0 when the id
  // is not found. An unknown id therefore ends as an empty string and raises no error, and a
  // caller cannot tell it from an entry whose text is blank. A mistyped id shows up as a missing
  // line in the log or dialog, so check the id against the table first when a text fails to
  // appear.
  if (!LoadString(QM_THIS_MODULE(), id, buffer, sizeof buffer)) return {};
  // The conversion to std::string copies the characters up to the first zero byte, so the result
  // stays valid after the local buffer is gone. An embedded zero in a table text would end it
  // early.
  return buffer;
}

}  // namespace qm
