#pragma once
// Starts a copy-only file drag out of the page's web view on behalf of native code. A drag starts
// only while the pointer's first button is held: one begun after the release would leave the
// pointer grabbed with nothing to drop, so the caller is told instead and tells the page. The
// files travel as a "text/uri-list" of their real paths, and the view learns which files and
// which kind of drag it carries, so that it recognises its own drag coming back. Main thread.
#include "platform/web/WebViewHost.h"

#include <string>
#include <vector>

namespace FileDragSource {

using Kind = WebViewHost::OwnDragKind;

enum class Outcome { started, noWindow, noFile, buttonReleased, refused };

// Whether the pointer's first button is held now (as the display reports it).
bool isPrimaryButtonHeld(const WebViewHost& view);

// A one-file drag of the file at path.
Outcome beginDrag(const std::string& path, WebViewHost& view, Kind kind);
// A drag of the files that exist, in their order (kind rows); one path is a one-file drag.
Outcome beginDrag(const std::vector<std::string>& paths, WebViewHost& view);

// The icon of the k-th file sits this many pixels right of and below the first: the icons fan
// out and from the sixth on they stack on the sixth.
int iconOffset(size_t k);

}  // namespace FileDragSource
