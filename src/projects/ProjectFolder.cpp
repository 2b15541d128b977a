/*
 * Turns a project entry into JSON and back, with name and paths in PathText's escaped form.
 * Reading is strict about the fields it knows: pathText fails on a missing key, a non-string or
 * text that is no valid path.
 */
#include "projects/ProjectFolder.h"

#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"

namespace {

std::string pathText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) JsonDecode::fail(key, "a string");
  auto bytes = PathText::fromJson(found->get<std::string>());
  if (!bytes) JsonDecode::fail(key, "a path");
  return *bytes;
}

}  // namespace

nlohmann::json ProjectFolder::toJson() const {
  nlohmann::json object = {{"name", PathText::toJson(name)}, {"path", PathText::toJson(path)}};
  if (parentPath) object["parentPath"] = PathText::toJson(*parentPath);
  return object;
}

ProjectFolder ProjectFolder::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw JsonDecode::DecodeError("a project is not an object");
  ProjectFolder project;
  project.name = pathText(value, "name");
  project.path = pathText(value, "path");
  // An absent or null parent leaves parentPath empty, but any other non-string value is an error,
  // as for the two required keys.
  if (auto parent = value.find("parentPath"); parent != value.end() && !parent->is_null())
    project.parentPath = pathText(value, "parentPath");
  return project;
}
