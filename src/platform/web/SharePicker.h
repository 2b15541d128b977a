#pragma once
// The desktop's nearest thing to a sharing picker: a menu at the pointer over the web view that
// hands the file to one of the applications registered for its type. Main thread.
#include <string>
#include <vector>

class WebViewHost;

namespace SharePicker {

struct Application {
  std::string id;
  std::string name;
  bool operator==(const Application&) const = default;
};

// The applications registered for the file's type: its default one first, then the others in
// the desktop's order, each once; those the desktop hides are left out.
std::vector<Application> applicationsFor(const std::string& path);
// Hands the file to that application; false when it is none of the file's or does not start.
bool open(const std::string& applicationId, const std::string& path);
// Pops the menu up just below the pointer over the view (at its top left corner when the pointer
// is elsewhere); false when the view has no window or no application takes the file.
bool show(WebViewHost& view, const std::string& path);

}  // namespace SharePicker
