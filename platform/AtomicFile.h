// Replacing a data file as a whole: the new content goes into a temporary file in the same
// folder, is flushed to disk and renamed over the old file, so that an interrupted save
// leaves either the old or the new file, never a truncated one.
#pragma once

#include <string>
#include <string_view>

#include <sys/stat.h>

namespace zel {

enum class TReplaceResult {
    Ok,
    CannotCreate,   // no temporary file could be made and the file cannot be opened either
    WriteFailed,    // writing or flushing the content failed
    CannotReplace,  // the rename failed, or the path names something other than a file
};

// A symbolic link is written through: its target gets the content and the link stays. A
// replaced file keeps its owner, group and mode. Where a rename cannot keep them (the
// owner cannot be given to the new file, the file has further hard links) or the folder
// takes no new file, the file is written in place: space is reserved first, so a full
// disk leaves the old content, then the content is written over it and flushed. Anything
// but a regular file at the path is refused without waiting. A new file gets the usual
// permissions (0666 less the umask). error (when given) receives the errno of a failure.
TReplaceResult ReplaceFileContent(const std::string& path, std::string_view content, int* error = nullptr);

// Gives the open file fd the owner, group and mode of the file old describes, as a file
// that takes another's place should have them: owner and group first (a change of them
// clears set-id bits given before), then the mode, without set-id bits when the owner
// could not be given. Both are tried; false (errno set) when either could not be given:
// only a privileged process may give a file away.
bool TakeOwnerAndMode(int fd, const struct stat& old);

}  // namespace zel
