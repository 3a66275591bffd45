// The --json document writer and warning lines.
#include "output/output.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "model/json_tree.h"

namespace zefra {

Result<void> print_json(std::ostream& out, const nlohmann::ordered_json& value) {
  std::string text;
  try {
    // Strict UTF-8: a document is either printed whole and correct, or not at all.
    text =
        value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& ex) {
    return Error("failed to encode JSON output", Error(json_library_message(ex.what())));
  }
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return {};
}

nlohmann::ordered_json sorted_keys(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : value) list.push_back(sorted_keys(item));
    return list;
  }
  if (!value.is_object()) return value;
  using Member = std::pair<const std::string*, const nlohmann::ordered_json*>;
  std::vector<Member> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &*it);
  // std::string compares as unsigned bytes, which is the order wanted.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return *a.first < *b.first; });
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, member] : members) object.emplace(*key, sorted_keys(*member));
  return object;
}

void warn_stderr(std::ostream& err, std::string_view message) {
  try {
    std::string line(message);
    line += '\n';
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
  } catch (const std::exception&) {
    // A warning that cannot be written must not end the command.
  }
}

}  // namespace zefra
