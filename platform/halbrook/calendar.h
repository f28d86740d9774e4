// The second calendar store as the simulated machine holds it: whether its program is installed
// (its registration under HKCR), where its user's calendar file lies (LocalPath and LocalUser
// under HKCU), and a start-up failure a test can script (<machine>/calendar.ini). "Halbrook.SAM"
// reads these facts; tests write them. What the store module does with them is
// halbrook_root.h's and halbrook_exports.cpp's business.
#pragma once

#include <string>

#include "platform/interfaces/sam_status.h"

namespace qm::halbrook {

// The calendar program's class, whose "LocalServer32" default names the program file.
constexpr char kCalendarClassKey[] = "CLSID\\{0482E074-C5B7-101A-82E0-08002B36A333}";
// The user's settings: "LocalPath" (the folder of the calendar files) and "LocalUser".
constexpr char kCalendarSettingsKey[] = "Software\\Microsoft\\Schedule+\\Application";
// A calendar file: "<LocalPath>\<LocalUser>.scd".
constexpr char kCalendarFileExtension[] = ".scd";

// Whether a calendar of this kind can be reached: kAppDoesNotExist (522) when its program is not
// registered or its file is missing; else the start-up failure scripted for the machine (523
// launch failed, 524 not responding, 525 and 526 its messaging layer, or any other status); else 0.
Status CalendarState();

// The user's calendar file when the settings name one that exists ("C:\Cal\Jo.scd"); false else.
bool DefaultCalendarFile(std::string* path);

// ---- for tests and tools: give the machine a calendar, or make it fail ----

// Registers the program (a stand-in file is written at programPath), and when user is not empty
// sets LocalPath and LocalUser and writes an empty calendar file for the user. False when a file
// or value cannot be written.
bool InstallCalendar(const std::string& programPath, const std::string& localPath, const std::string& user);
// The status every start of an installed calendar answers from now on (0: none, it works).
bool SetCalendarStartFailure(Status status);

}  // namespace qm::halbrook
