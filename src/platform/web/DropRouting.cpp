#include "platform/web/DropRouting.h"

namespace DropRouting {

Route route(bool isOwnExportCard, bool isOwnSource, bool hasFileURLs) {
  if (isOwnExportCard) return Route::native("card");
  if (!isOwnSource && hasFileURLs) return Route::native("external");
  return Route::webKit();
}

}  // namespace DropRouting
