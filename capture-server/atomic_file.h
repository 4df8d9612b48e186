// Whole-file rewrites that a power cut cannot leave half done: the text goes to a temporary file
// beside the target, is flushed to storage, and then takes the target's place by rename.
#ifndef CAPTURE_SERVER_ATOMIC_FILE_H_
#define CAPTURE_SERVER_ATOMIC_FILE_H_

#include <sys/types.h>

#include <string>

namespace quenlow {

// Any thread; blocks on the file system. Replaces |path| (the root prefix already applied) by a
// file of |mode| holding |text|. False, with errno set and nothing replaced, on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);

// Any thread. Up to |limit| bytes from the start of |path|; false when it cannot be opened or
// read (a folder, for instance).
bool ReadFilePrefix(const std::string& path, size_t limit, std::string* text);

}  // namespace quenlow

#endif  // CAPTURE_SERVER_ATOMIC_FILE_H_
