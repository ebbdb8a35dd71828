// The five card layouts that every Corvane carries in its storage, as a fresh device holds them.
#pragma once

#include <map>
#include <string>

namespace sim {

// Device path ("/templates/standard.html") -> the layout's HTML.
const std::map<std::string, std::string>& layout_templates();

}  // namespace sim
