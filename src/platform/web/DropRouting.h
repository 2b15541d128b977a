#pragma once
// Where a drag over the page's web view goes: to the application (the page then gets
// "finderDragOver"/"finderDrop" with the source "card" or "external"), or to the web view's own
// drag handling.
#include <string>

namespace DropRouting {

struct Route {
  enum class Kind { native, webKit };
  Kind kind = Kind::webKit;
  std::string source;  // "card" or "external" for the native route
  static Route native(std::string source) { return {Kind::native, std::move(source)}; }
  static Route webKit() { return {}; }
  bool operator==(const Route&) const = default;
};

// An own export card goes to the application; files from anywhere but this view too; the rest
// (own list rows, text) stays with the web view.
Route route(bool isOwnExportCard, bool isOwnSource, bool hasFileURLs);

}  // namespace DropRouting
