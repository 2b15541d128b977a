#pragma once
// The small window "TAMBRELIX Update" that shows how an update install goes: one line of text
// that each stage, or the failure, replaces. Closing only hides it. Main thread only.
#include <memory>
#include <string>

class UpdateProgressPanel {
 public:
  UpdateProgressPanel();
  ~UpdateProgressPanel();
  UpdateProgressPanel(const UpdateProgressPanel&) = delete;
  UpdateProgressPanel& operator=(const UpdateProgressPanel&) = delete;

  // Shows the window in the middle of the screen, in front, with this text.
  void show(const std::string& text);
  void setText(const std::string& text);

  // For tests: the text shown, and whether the window is shown.
  std::string text() const;
  bool isShown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
