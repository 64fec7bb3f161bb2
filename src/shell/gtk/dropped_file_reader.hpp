#pragma once
// Reads the files another client drops on a window, given as the URIs of its text/uri-list.

#include <string>
#include <vector>

#include "shell/dropped_files.hpp"

namespace parlowick::shell {

// Whether the URI names a file ("file:" scheme), local or not.
bool is_file_uri(const std::string& uri);

// Each local regular file is read whole when it holds at most `max_bytes`; a larger one is refused
// without being read, and so is a URI that names no local file, a folder, a device, a pipe, or a
// file that cannot be opened. Only the named path itself is opened.
DroppedFile read_dropped_uri(const std::string& uri, std::uint64_t max_bytes = kMaxDroppedFileBytes);

}  // namespace parlowick::shell
