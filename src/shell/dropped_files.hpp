#pragma once
// Files dropped on a window whose web view hands the page no File objects for them (WebKitGTK, for a
// drop from another client): the backend reads them itself and sends them to the page as one event.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowick::shell {

inline constexpr std::string_view kFilesDroppedEvent = "files-dropped";
// The page refuses larger documents; such files are not read at all.
inline constexpr std::uint64_t kMaxDroppedFileBytes = 32ull * 1024 * 1024;

struct DroppedFile {
  std::string name;  // the file's own name, without its folder
  std::string type;  // a MIME type, or empty when unknown
  std::uint64_t size = 0;
  // None when the file was refused: not a readable regular file, or larger than the limit.
  std::optional<std::vector<std::uint8_t>> bytes;
};

// Keeps a file's bytes for the page to fetch; answers their token.
using KeepDroppedBytes = std::function<std::string(std::vector<std::uint8_t> bytes)>;

// The event's payload, in drop order: a list of
// { name: string, type: string, size: number, refused: boolean, bytes: string (base64), token: string }.
// With `keep`, a read file's bytes stay out of the event (a document of many megabytes as base64 in
// one script would hold up both processes for seconds): they are kept, and `token` names them, with
// empty `bytes`; without, `token` is empty. A refused file carries empty bytes and token.
std::string files_dropped_payload(std::vector<DroppedFile> files, const KeepDroppedBytes& keep = {});

}  // namespace parlowick::shell
