#pragma once

#include <optional>
#include <string>
#include <vector>

namespace atelier {

// An XML property list holding one array of strings, the form the deletion
// list keeps in the update folder. Any thread.
std::string encodeStringListPlist(const std::vector<std::string>& strings);
// Nothing when the text is not such a list.
std::optional<std::vector<std::string>> decodeStringListPlist(const std::string& xml);

}  // namespace atelier
