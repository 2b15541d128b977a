#pragma once
// The desktop's open panels, shown without blocking the main loop; the callback runs on the main
// queue with the chosen path, or none when the user cancels.
#include <functional>
#include <optional>
#include <string>

namespace FileChooser {

using Done = std::function<void(const std::optional<std::string>& path)>;

void chooseFolder(const std::string& title, const std::string& acceptLabel, Done done);
// One audio file.
void chooseAudioFile(const std::string& title, Done done);

}  // namespace FileChooser
