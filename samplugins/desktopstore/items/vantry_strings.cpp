// The one string table of "Vantry.SAM": the field labels of the catalogue, the labels of the code
// tables, the reserved label, the folder texts and the store side's format texts.
#include <iterator>

#include "platform/win32/win32.h"

// Each entry pairs a numeric id with its text. The ids have gaps (12 is followed by 15) and must
// stay as they are: the task converters use the same numbers as field keys, for example 106 for
// "Subject" and 303 for the task's last modification status. The text does not identify a field,
// since "Categories" stands at 5, 78, 107 and 161, and "Private" at 101, 124 and 164. Blanks
// inside the quotes belong to the text, as in the separator at 190, which ends in one.
QM_STRING_TABLE(
    {1, "Outlook"}, {2, "Outlook Format Description"}, {3, "Body"}, {4, "Color"}, {5, "Categories"},
    {6, "Notes Unique ID  (KRZ Internal !!)"}, {7, "Prefix"}, {8, "First Name"}, {9, "Middle Name"},
    {10, "Last Name"}, {11, "Home Address"}, {12, "Home Street"}, {15, "Home City"}, {16, "Home State"},
    {17, "Home Zip"}, {18, "Home Country"}, {19, "Business Address"}, {20, "Business Street"},
    {23, "Business City"}, {24, "Business State"}, {25, "Business Zip"}, {26, "Business Country"},
    {27, "Other Address"}, {28, "Other Street"}, {31, "Other City"}, {32, "Other State"}, {33, "Other Zip"},
    {34, "Other Country"}, {35, "Assistant's Phone"}, {36, "Home Phone"}, {37, "Business Phone"},
    {38, "Other Phone"}, {39, "Pager"}, {40, "Business Fax"}, {41, "Business Phone 2"},
    {42, "Callback Phone"}, {43, "Car Phone"}, {44, "Home Fax"}, {45, "Home Phone 2"}, {46, "ISDN"},
    {47, "Mobile Phone"}, {48, "Other Fax"}, {49, "Primary Phone"}, {50, "Radio Phone"}, {51, "Telex"},
    {52, "TTY/TDD"}, {53, "Company Main Phone"}, {54, "Company"}, {55, "Job Title"}, {56, "Notes"},
    {57, "Department"}, {58, "Location"}, {59, "Office Location"}, {60, "Assistant's Name"}, {61, "Account"},
    {62, "Government ID Number"}, {63, "Organizational ID Number"}, {64, "Initials"}, {66, "Language"},
    {67, "Profession"}, {68, "Birthday"}, {69, "Anniversary"}, {70, "Spouse"}, {71, "Web Page"},
    {72, "Billing Information"}, {73, "Children"}, {74, "Hobbies"}, {75, "Referred By"}, {76, "Mileage"},
    {77, "Gender"}, {78, "Categories"}, {79, "PO Box"}, {80, "User 1"}, {81, "User 2"}, {82, "User 3"},
    {83, "User 4"}, {84, "Contact Unique ID (KRZ Internal !!)"}, {85, "EMail 1 Address"},
    {86, "EMail 1 Type"}, {87, "EMail 1 Code"}, {88, "EMail 1 Display Name"},
    {89, "EMail 1 EntryID (KRZ Internal !!)"}, {90, "EMail 2 Address"}, {91, "EMail 2 Type"},
    {92, "EMail 2 Code"}, {93, "EMail 2 Display Name"}, {94, "EMail 2 Entry ID (KRZ Internal !!)"},
    {95, "EMail 3 Address"}, {96, "EMail 3 Type"}, {97, "EMail 3 Code"}, {98, "EMail 3 Display Name"},
    {99, "EMail 3 Entry ID (KRZ Internal !!)"}, {100, "Suffix"}, {101, "Private"}, {102, "EMail 1"},
    {103, "EMail 2"}, {104, "EMail 3"}, {105, "Name"}, {106, "Subject"}, {107, "Categories"}, {108, "Notes"},
    {109, "Contacts"}, {110, "Billing Information"}, {111, "Reminder Date"}, {112, "Reminder Time"},
    {113, "Reminder On/Off"}, {114, "Status"}, {115, "Priority"}, {116, "Start Date"}, {117, "Due Date"},
    {118, "Date Completed"}, {119, "Total Work"}, {120, "Actual Work"}, {121, "% Complete"}, {122, "Mileage"},
    {123, "High"}, {124, "Private"}, {125, "Normal"}, {126, "Owner"}, {127, "Team Task"},
    {129, "dispidTaskCardData"}, {130, "Task Unique ID  (KRZ Internal !!)"},
    {131, "repeat block  (KRZ Internal !!)"}, {132, "exception block  (KRZ Internal !!)"},
    {133, "Task Status Code  (KRZ Internal !!)"}, {134, "Task Priority Code  (KRZ Internal !!)"},
    {135, "Low"}, {136, "Waiting"}, {137, "In Progress"}, {138, "Complete"}, {139, "Deferred"},
    {140, "Not Started"}, {141, "Male"}, {142, "Female"}, {143, "Tentative"}, {144, "Free"}, {145, "Busy"},
    {146, "Out Of Office"}, {148, "Companies"}, {149, "Start Date"}, {150, "Start Time"}, {151, "End Date"},
    {152, "End Time"}, {153, "All day event"}, {154, "Location"}, {155, "Description"},
    {156, "Reminder Date"}, {157, "Reminder Time"}, {158, "Reminder on/off"}, {159, "Priority"},
    {160, "Show time as"}, {161, "Categories"}, {164, "Private"}, {165, "Mileage"},
    {166, "Billing Information"}, {167, "Required Attendees"},
    {168, "Required Attendees Entry IDs  (KRZ Internal !!)"}, {169, "Optional Attendees"},
    {170, "Optional Attendees Entry IDs  (KRZ Internal !!)"}, {171, "Meeting Resources"},
    {172, "Meeting Resources Entry IDs  (KRZ Internal !!)"}, {173, "Meeting Organizer"},
    {174, "Meeting Organizer Entry IDs  (KRZ Internal !!)"}, {175, "Required Attendee Status"},
    {176, "Optional Attendee Status"}, {177, "Meeting Resource Status"}, {178, "Meeting Organizer Status"},
    {179, "repeat block  (KRZ Internal !!)"}, {180, "exception block  (KRZ Internal !!)"}, {181, "Subject"},
    {182, "Appointment Unique ID  (KRZ Internal !!)"}, {187, "Unspecified"}, {190, ": "},
    {194, "Reminder Lead Time"}, {195, "Street"}, {196, "City"}, {197, "State"}, {198, "Zip"},
    {199, "Country"}, {200, "Mailing Address"}, {201, "Outlook Reserved"},
    {202, "Mailing Addr. Code (KRZ internal !!)"}, {203, "Computer Network Name"}, {204, "Customer ID"},
    {205, "FTP Site"}, {206, "Manager's Name"}, {207, "Nickname"}, {208, "Personal Home Page"},
    {209, "Home Address PO Box"}, {210, "Business Address PO Box"}, {211, "Other Address PO Box"},
    {301, "Contact Last Mod Status  (KRZ Internal !!)"},
    {302, "Appointment Last Mod Status  (KRZ Internal !!)"}, {303, "Task Last Mod Status  (KRZ Internal !!)"},
    {304, "Notes Last Mod Status  (KRZ Internal !!)"}, {401, "Personal"},
    {414, "Creator ID (KRZ Internal!!)"}, {415, "Parent Folder (KRZ Internall!!)"},
    {416, "Folder Type (KRZ Internal!!)"}, {441, "Permissions (KRZ Internal !!)"},
    {451, "   - We changed Parens ( ) to Brackets [ ] to avoid confusion with location:"})

namespace qm {
// Referenced by the catalogue so that a program linking the item side statically gets the table.
void LinkVantryStrings() {}
}  // namespace qm
