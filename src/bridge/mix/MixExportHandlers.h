#pragma once
// The page's mix renders that hand files out: the mix rendered and dragged out of the page or put
// on the clipboard, rendered into a file the user places with the save panel, or rendered into a
// chosen folder under a chosen name. Renders run on a work queue on copies taken on the main
// thread (clips outside the allowed roots read as missing) and stop once the bridge is gone; every
// message is answered, with the failure's own text after the message's prefix.
#include <functional>
#include <string>
#include <vector>

class LibraryDatabase;
class NativeBridge;

namespace MixExportHandlers {

void install(NativeBridge& bridge);

// The menu-bar card's render of the mix: empty for an empty mix, else a function that renders
// the clips, effect slots and tail choice taken now (later edits of the mix do not reach it)
// and answers the path of "Soundstack — mix.wav" in a folder of its own. The function throws
// on failure and may run on any thread; it is long, so not on the main thread.
std::function<std::string()> stackExportJob(NativeBridge& bridge);

// Where a saved file landed: "sounds" (directly in a library folder), "project" (directly in a
// project folder) or "none"; registered when it landed in a project or its library row was written.
struct Placement {
  std::string kind = "none";
  bool registered = false;
  std::string folderPath;  // the file's folder, standardized
  bool operator==(const Placement&) const = default;
};

// Classifies the folder of a written file and, in a library folder, enters the file into the
// library as a stack (a file that does not read as audio gets zeros for its audio properties).
// Any thread (the database serializes its calls); projectPaths is a copy of the project list.
Placement registerSaved(LibraryDatabase& library, const std::string& file,
                        const std::vector<std::string>& projectPaths);

}  // namespace MixExportHandlers
