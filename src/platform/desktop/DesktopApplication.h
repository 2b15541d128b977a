#pragma once
// The desktop application's toolkit loop and main window (GTK). Kept behind plain functions
// so the system's code never includes toolkit headers.
#include <functional>
#include <string>
#include <vector>

namespace DesktopApplication {

// Initialises the toolkit; false (with a reason) when no display can be opened.
bool initialize(std::string* error);
// Shows the main window (width x height points) with the given title.
void showMainWindow(const std::string& title, int width, int height);
// Runs the toolkit loop (which also serves the main queue) until the last window closes.
void run();
// A modal notice with one button, shown when the application cannot start; false (nothing
// shown) when no display can be opened.
bool showNotice(const std::string& message, const std::string& detail);
// A question's own window while it waits, for a caller that brings it to the front.
struct QuestionWindow {
  std::function<void(const std::string& activationToken)> present;
  std::function<bool()> isActive;
  std::function<void(bool urgent)> setUrgent;
};
// Runs the question (runModal) with the caller's work around it and returns its answer.
using AroundQuestion = std::function<int(const QuestionWindow& window, const std::function<int()>& runModal)>;
// A modal question over parent (a toolkit window, opaque here), or on its own when there is none
// (before the main window exists): the index of the button chosen, -1 when closed without one.
// With around, the question also stays above other applications' windows while it waits.
int ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
        const AroundQuestion& around = {}, void* parent = nullptr);
// Ends the toolkit loop started by run(); nothing when none runs.
void quit();

}  // namespace DesktopApplication
