/*
 * Maps Win32 error codes and HRESULT values to fixed UTF-16 message texts, each ending in CR LF.
 * The texts sit in a constexpr array sorted by id; a compile-time check rejects any order break,
 * and lookup binary-searches the array. systemMessage tries the id as given, then the low 16 bits
 * of an HRESULT that wraps a Win32 error. Returned views point at string literals, so they stay
 * valid for the life of the program. Some texts keep %1 and %2 inserts for the caller to fill.
 */
#include "system_messages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace win::rsrc {
namespace {

// One table row, an id and a view of a string literal, so the table needs no allocation and can be
// constexpr.
struct SystemMessage {
    DWORD id;
    std::u16string_view text;
};

// Sorted by id.
constexpr SystemMessage kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {10, u"The environment is incorrect.\r\n"},
    {11, u"An attempt was made to load a program with an incorrect format.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {15, u"The system cannot find the drive specified.\r\n"},
    {18, u"There are no more files.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {24, u"The program issued a command but the command length is incorrect.\r\n"},
    {29, u"The system cannot write to the specified device.\r\n"},
    {30, u"The system cannot read from the specified device.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {39, u"The disk is full.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {64, u"The specified network name is no longer available.\r\n"},
    {80, u"The file exists.\r\n"},
    {82, u"The directory or file cannot be created.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {110, u"The system cannot open the device or file specified.\r\n"},
    {111, u"The file name is too long.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {124, u"The system call level is not correct.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {128, u"There are no child processes to wait for.\r\n"},
    {131, u"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The specified path is invalid.\r\n"},
    {170, u"The requested resource is in use.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {193, u"%1 is not a valid Win32 application.\r\n"},
    {203, u"The system could not find the environment option that was entered.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {230, u"The pipe state is invalid.\r\n"},
    {231, u"All pipe instances are busy.\r\n"},
    {232, u"The pipe is being closed.\r\n"},
    {233, u"No process is on the other end of the pipe.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {298, u"Too many posts were made to a semaphore.\r\n"},
    {299, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
    {317, u"The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {487, u"Attempt to access invalid address.\r\n"},
    {534, u"Arithmetic result exceeded 32 bits.\r\n"},
    {535, u"There is a process on other end of the pipe.\r\n"},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, u"Overlapped I/O event is not in a signaled state.\r\n"},
    {997, u"Overlapped I/O operation is in progress.\r\n"},
    {998, u"Invalid access to memory location.\r\n"},
    {1004, u"Invalid flags.\r\n"},
    {1011, u"The configuration registry key could not be opened.\r\n"},
    {1012, u"The configuration registry key could not be read.\r\n"},
    {1013, u"The configuration registry key could not be written.\r\n"},
    {1015, u"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the "
           u"system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy "
           u"or log was absent or corrupted.\r\n"},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1020, u"Cannot create a symbolic link in a registry key that already has subkeys or values.\r\n"},
    {1051, u"A stop control has been sent to a service that other running services are dependent on.\r\n"},
    {1052, u"The requested control is not valid for this service.\r\n"},
    {1053, u"The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1054, u"A thread could not be created for the service.\r\n"},
    {1055, u"The service database is locked.\r\n"},
    {1056, u"An instance of the service is already running.\r\n"},
    {1057, u"The account name is invalid or does not exist, or the password is invalid for the account name specified.\r\n"},
    {1058, u"The service cannot be started, either because it is disabled or because it has no enabled devices associated "
           u"with it.\r\n"},
    {1059, u"Circular service dependency was specified.\r\n"},
    {1060, u"The specified service does not exist as an installed service.\r\n"},
    {1061, u"The service cannot accept control messages at this time.\r\n"},
    {1062, u"The service has not been started.\r\n"},
    {1063, u"The service process could not connect to the service controller.\r\n"},
    {1064, u"An exception occurred in the service when handling the control request.\r\n"},
    {1066, u"The service has returned a service-specific error code.\r\n"},
    {1067, u"The process terminated unexpectedly.\r\n"},
    {1068, u"The dependency service or group failed to start.\r\n"},
    {1069, u"The service did not start due to a logon failure.\r\n"},
    {1070, u"After starting, the service hung in a start-pending state.\r\n"},
    {1071, u"The specified service database lock is invalid.\r\n"},
    {1072, u"The specified service has been marked for deletion.\r\n"},
    {1073, u"The specified service already exists.\r\n"},
    {1075, u"The dependency service does not exist or has been marked for deletion.\r\n"},
    {1078, u"The name is already in use as either a service name or a service display name.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1115, u"A system shutdown is in progress.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1300, u"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1314, u"A required privilege is not held by the client.\r\n"},
    {1332, u"No mapping between account names and security IDs was done.\r\n"},
    {1400, u"Invalid window handle.\r\n"},
    {1444, u"An invalid thread identifier was specified.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {1500, u"The event log file is corrupted.\r\n"},
    {1501, u"No event log file could be opened, so the event logging service did not start.\r\n"},
    {1502, u"The event log file is full.\r\n"},
    {1503, u"The event log file has changed between read operations.\r\n"},
    {1722, u"The RPC server is unavailable.\r\n"},
    {1726, u"The remote procedure call failed.\r\n"},
    {1804, u"The specified datatype is invalid.\r\n"},
    {1812, u"The specified image file did not contain a resource section.\r\n"},
    {1813, u"The specified resource type cannot be found in the image file.\r\n"},
    {1814, u"The specified resource name cannot be found in the image file.\r\n"},
    {1815, u"The specified resource language ID cannot be found in the image file.\r\n"},
    {1816, u"Not enough quota is available to process this command.\r\n"},
    {0x80004001, u"Not implemented\r\n"},
    {0x80004002, u"No such interface supported\r\n"},
    {0x80004003, u"Invalid pointer\r\n"},
    {0x80004004, u"Operation aborted\r\n"},
    {0x80004005, u"Unspecified error\r\n"},
    {0x8000FFFF, u"Catastrophic failure\r\n"},
    {0x80010108, u"The object invoked has disconnected from its clients.\r\n"},
    {0x80020003, u"Member not found.\r\n"},
    {0x80020005, u"Type mismatch.\r\n"},
    {0x80020006, u"Unknown name.\r\n"},
    {0x80020009, u"Exception occurred.\r\n"},
    {0x8002000E, u"Invalid number of parameters.\r\n"},
    {0x80040154, u"Class not registered\r\n"},
    {0x800401F0, u"CoInitialize has not been called.\r\n"},
    {0x800401F3, u"Invalid class string\r\n"},
    {0x80080005, u"Server execution failed\r\n"},
};

// Checks each neighboring pair; the >= also rejects duplicate ids, of which lower_bound could only
// ever find the first.
constexpr bool sorted() {
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].id >= kMessages[i].id) return false;
    return true;
}
// Evaluated at compile time, so a row inserted out of order fails the build instead of making
// lookups miss.
static_assert(sorted(), "system messages must be sorted by id");

// Binary search: lower_bound returns the first row whose id is not below the one sought.
std::optional<std::u16string_view> lookup(DWORD id) {
    auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                               [](const SystemMessage& m, DWORD value) { return m.id < value; });
    // For id 7 lower_bound stops at row 8, so the id check fails; an id above the last row reaches
    // the end.
    if (it == std::end(kMessages) || it->id != id) return std::nullopt;
    return it->text;
}

}  // namespace

std::optional<std::u16string_view> systemMessage(DWORD messageId) {
    // An exact match wins, so an HRESULT listed in the table, such as 0x80004005, is returned as
    // is.
    if (auto text = lookup(messageId)) return text;
    // A value of the form 0x8007xxxx carries a Win32 code in its low 16 bits: 0x80070005 has no
    // row of its own and falls back to code 5, Access is denied. Anything else without an exact
    // row gives nullopt.
    if ((messageId & 0xFFFF0000u) == 0x80070000u) return lookup(messageId & 0xFFFFu);
    return std::nullopt;
}

}  // namespace win::rsrc
