#include "platform/os/Trash.h"

#include <gio/gio.h>

namespace Trash {

std::optional<std::string> moveToTrash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const bool moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return std::nullopt;
  std::string text = error ? error->message : "the item could not be moved to the Trash";
  if (error) g_error_free(error);
  return text;
}

}  // namespace Trash
