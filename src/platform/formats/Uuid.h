#pragma once
// Random (version 4) UUIDs in the upper-case string form "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
#include <string>

namespace Uuid {
std::string make();
}
