#pragma once
// Shows a file in the desktop's previewer (GNOME's previewer over D-Bus) when one is running,
// otherwise opens it in its default application. Main thread.
#include <functional>
#include <optional>
#include <string>

class QuickLookPresenter {
 public:
  static QuickLookPresenter& shared();

  // Stores the file and hands it to the previewer.
  void show(const std::string& path);
  const std::optional<std::string>& url() const { return url_; }
  int numberOfPreviewItems() const { return url_ ? 1 : 0; }
  std::optional<std::string> previewItem(int) const { return url_; }

  // Where the file goes; replaceable for tests. Default: previewer, else default application.
  std::function<void(const std::string& path)> present;

 private:
  QuickLookPresenter();
  std::optional<std::string> url_;
};
