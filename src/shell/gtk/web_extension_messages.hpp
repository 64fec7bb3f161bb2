#pragma once
// The messages between the shell and its web extension (web_extension.cpp), which runs in each web
// process and hands raw answers to the page as bytes, without text or a fetch in between.

namespace parlowick::shell {

// Extension to shell, once per document of the program's own origin in a page's top frame, when
// its window object is made: "(t)", the document's number in that web process.
inline constexpr char kExtensionReadyMessage[] = "parlowick-extension-ready";
// Shell to extension: "(tssay)", the document's number, the window's bridge secret, the answer's
// token and its bytes. A document that has gone since drops them.
inline constexpr char kHandBytesMessage[] = "parlowick-hand-bytes";
// The file name of the extension in its folder.
inline constexpr char kWebExtensionFile[] = "libparlowick_web_extension.so";

}  // namespace parlowick::shell
