#pragma once
// A long answer's text on its way to the page's process: a sealed memory file that holds exactly
// the text, handed over as a file descriptor. Written by the application, read by its web-process
// extension; both sides are here so they keep one form.
#include <optional>
#include <string>

namespace PageAnswerFile {

// A new file holding text, or none when the system gives no memory file. The descriptor is the
// caller's to close (or hand on).
std::optional<int> holding(const std::string& text);

// The text a file made by holding() carries; none when the descriptor is not such a file.
std::optional<std::string> text(int descriptor);

}  // namespace PageAnswerFile
