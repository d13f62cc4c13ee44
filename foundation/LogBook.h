// The log book: the module's process log file. The writing half (LogWrite, LogWriteLine)
// is what every unit calls; it writes nothing while the module has no log file open. The
// file half decides at the module's start whether it has a file (switch "/l"), which one,
// and whether the older files are rotated, and writes the start and stop lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Appends the text as it stands, in the system's 8-bit form (UTF-8, which changes no
// character into another); a NUL ends the text. One write per call, at the end of the file,
// never split.
void LogWrite(std::u16string_view text);
void LogWriteLine(std::u16string_view text);
// The same for 8-bit texts, written byte for byte.
void LogWrite(std::string_view text);
void LogWriteLine(std::string_view text);

// A report for the boundary guard (platform/Guard.h): the line
// "<Scope><Name><Separator><error>" in the log book.
struct TLogBookReport {
    const char* Scope;
    const char* Name;
    const char* Separator = ": ";
    void operator()(const char* what) const;
};

// The module's log file handle, shared with the log book's start and end steps.
// Opens (creating when missing) for appending with write-through; a failed open still
// counts as open, and every later write then fails silently. The open never waits; with
// regularOnly a link at the path's end or anything but a regular file is refused.
void LogOpenFile(const std::string& path, bool regularOnly = false);
void LogCloseFile();
bool LogIsOpen();

// The file half. OpenLogBook takes the program's arguments (without the program's path);
// without them it reads the process's command line. The first module of the system to
// start (the one that finds "LOGMTX" free) rotates the older files and starts the file anew;
// every other one appends.
void OpenLogBook();
void OpenLogBook(const std::vector<std::string>& args);
void CloseLogBook();

// The unit's start and end steps: each runs its half once per module, however often it
// is entered. A program passes main's arguments; the library reads the command line.
void LogBookStart(int argc, char** argv);
void LogBookStart();
void LogBookEnd();

// The default log: LOGBOOK.txt in the user's private run-time folder (empty when there is
// none). The backup names beside a log file: its extension (after the file name's last '.')
// replaced by ".bak0" to ".bak2", or the suffix appended.
std::string DefaultLogPath();
std::string LogBackupName(const std::string& path, int n);

// The first module's rotation: .bak1 becomes .bak2, .bak0 becomes .bak1, the log becomes
// .bak0, and an empty log is created. Files are renamed, which needs no space, so a full
// disk loses nothing; when a step fails every file is put back as it was (false).
bool RotateLogFiles(const std::string& path);

}  // namespace zel
