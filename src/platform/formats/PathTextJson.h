#pragma once
// The escape form of PathText.h applied to whole JSON values on their way to the page. Apart from
// PathText.h, so the many readers of paths need not include the JSON library.
#include <nlohmann/json.hpp>

namespace PathText {

// True when every text of the value (keys too) is UTF-8.
bool allTextsUtf8(const nlohmann::json& value);
// The value with every text (keys too) that is not UTF-8 put in the escape form. Valid UTF-8 is
// left as it is, so a text already in the escape form is never escaped twice.
nlohmann::json toJsonTexts(const nlohmann::json& value);

}  // namespace PathText
