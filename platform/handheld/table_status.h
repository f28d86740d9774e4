// Table library: the statuses every accessor of a table or a category manager returns besides 0.
#pragma once

#include "platform/win32/win_types.h"

constexpr LONG kTblErrBadArgument = 0x6001;
constexpr LONG kTblErrNotFound = 0x6002;  // no such record or category; end of an iteration
constexpr LONG kTblErrExists = 0x6003;
constexpr LONG kTblErrFull = 0x6004;     // no free category index or id
constexpr LONG kTblErrBadFile = 0x6005;  // not a table file, another table kind, or corrupt
constexpr LONG kTblErrNoFile = 0x6006;   // the table file does not exist (24582)
constexpr LONG kTblErrWriteFailed = 0x6007;
constexpr LONG kTblErrWrongRecord = 0x6008;  // a record of another table kind
