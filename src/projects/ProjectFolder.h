#pragma once
// One project of the project list: as stored in "projects.json" and in sessions, and as sent to
// the page. Paths travel in the escape form of PathText, so any bytes come back unchanged.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct ProjectFolder {
  std::string name;
  std::string path;
  std::optional<std::string> parentPath;  // the enclosing project; none directly in the projects root

  bool operator==(const ProjectFolder&) const = default;

  // {"name", "path"[, "parentPath"]}.
  nlohmann::json toJson() const;
  // Needs "name" and "path" as strings; "parentPath" may be absent or null; other keys are
  // ignored. Throws JsonDecode::DecodeError otherwise.
  static ProjectFolder fromJson(const nlohmann::json& value);
};
