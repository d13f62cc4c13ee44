// Replacing a data file as a whole: the new content goes into a temporary file in the same
// folder, is flushed to disk and renamed over the old file, so that an interrupted save
// leaves either the old or the new file, never a truncated one.
#pragma once

#include <string>
#include <string_view>

namespace zel {

enum class TReplaceResult {
    Ok,
    CannotCreate,   // no temporary file could be made in the file's folder
    WriteFailed,    // writing or flushing the content failed (the old file is untouched)
    CannotReplace,  // the rename over the old file failed (the old file is untouched)
};

// A new file gets the usual permissions (0666 less the umask); a replaced file keeps its own.
// error (when given) receives the errno of a failure.
TReplaceResult ReplaceFileContent(const std::string& path, std::string_view content, int* error = nullptr);

}  // namespace zel
