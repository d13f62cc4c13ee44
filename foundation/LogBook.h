// The log book: the module's process log file. The writing half (LogWrite, LogWriteLine)
// is what every unit calls; it writes nothing while the module has no log file open.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// Appends the text as it stands: each UTF-16 unit gives its low byte, and a unit whose low
// byte is 0 ends the text. One write per call, at the end of the file, never split.
void LogWrite(std::u16string_view text);
void LogWriteLine(std::u16string_view text);
// The same for 8-bit texts (UTF-8, widened first).
void LogWrite(std::string_view text);
void LogWriteLine(std::string_view text);

// The module's log file handle, shared with the log book's start and end steps.
// Opens (creating when missing) for appending with write-through; a failed open still
// counts as open, and every later write then fails silently.
void LogOpenFile(const std::string& path);
void LogCloseFile();
bool LogIsOpen();

}  // namespace zel
