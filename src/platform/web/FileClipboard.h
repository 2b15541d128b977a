#pragma once
// Files on the desktop clipboard as file managers and audio editors exchange them: a
// "text/uri-list" and GNOME's "x-special/gnome-copied-files" (a copy, not a cut). The offer
// stays until something else takes the clipboard. Main thread, toolkit initialised.
#include <functional>
#include <string>
#include <vector>

namespace FileClipboard {

// The real paths of the files that exist, in their order; true when any was offered. With none,
// the clipboard is left as it was.
bool copyFiles(const std::vector<std::string>& paths);

// The "file://" URIs of the real paths of the files that exist, in their order. What is handed
// out is the file the containment check resolved, never a link that may change later.
std::vector<std::string> realFileURIs(const std::vector<std::string>& paths);
// The "x-special/gnome-copied-files" text of a copy.
std::string gnomeCopiedFiles(const std::vector<std::string>& uris);

// Asks for the local files on the clipboard, as a file manager's Copy or Cut leaves them: its
// "text/uri-list", else GNOME's copied-files text (empty when it holds no file). Nothing waits
// here: done gets them from the main loop once the clipboard's owner answered, which an owner
// that stalls may delay for long, so the caller bounds its own wait.
void requestPastedFiles(std::function<void(std::vector<std::string>)> done);
// The paths of the local "file:" URIs, in their order; other schemes, other hosts and malformed
// URIs are left out.
std::vector<std::string> localPaths(const std::vector<std::string>& uris);
// The URIs of a copied-files text: the lines after the first (the action), blank ones skipped.
std::vector<std::string> urisOfCopiedFiles(const std::string& text);

}  // namespace FileClipboard
