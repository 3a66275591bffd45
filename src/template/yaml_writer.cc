// Block-style YAML with a comment at the end of each key's line. Only the template writes YAML,
// and only strings, objects and arrays of objects, so this is all of YAML it needs.
#include "template/yaml_writer.h"

#include <fmt/format.h>

#include <string_view>

#include "util/text.h"

namespace zefra::setup_template {
namespace {

using nlohmann::ordered_json;

bool plain_yaml_safe(std::string_view value) {
  static constexpr std::string_view kWords[] = {"true", "false", "yes", "no", "on", "off", "null", "y", "n"};
  if (value.empty()) return false;
  const std::string lower = ascii_lower(value);
  for (std::string_view word : kWords) {
    if (lower == word) return false;
  }
  const char first = value.front();
  const bool starts_well = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
                           first == '$' || first == '/';
  if (!starts_well) return false;
  for (const char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("_./:@${}-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return value.find(": ") == std::string_view::npos;
}

// A JSON string is a YAML double-quoted scalar, so quoting is JSON's.
std::string yaml_scalar(const std::string& value) {
  return plain_yaml_safe(value) ? value : ordered_json(value).dump();
}

class YamlWriter {
 public:
  explicit YamlWriter(const Document& d) : d_(d) {}

  std::string write() {
    text_ = "# yaml-language-server: $schema=" + std::string(kSchemaPath) + "\n";
    text_ += "# A starting setup file: " + d_.summary + ".\n";
    text_ += "# Change the example values, export the variables it needs, then:\n";
    text_ += "#   zefra-setup validate --file setup.yaml\n";
    text_ += "#   zefra-setup apply --file setup.yaml --wait\n";
    text_ += "# Needs: " + needs_text(d_) + "\n";
    members(d_.doc, "", "", 0);
    return text_;
  }

 private:
  // `lead` replaces the indent of the first line (a list item's "- ").
  void members(const ordered_json& object, const std::string& path, std::string lead,
               std::size_t indent) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string key_path = path.empty() ? it.key() : path + "." + it.key();
      const std::string start = lead.empty() ? std::string(indent, ' ') : lead;
      lead.clear();
      if (it->is_object()) {
        line(start + it.key() + ":", key_path);
        members(*it, key_path, "", indent + 2);
      } else if (it->is_array()) {
        line(start + it.key() + ":", key_path);
        for (std::size_t i = 0; i < it->size(); ++i) {
          members((*it)[i], fmt::format("{}[{}]", key_path, i),
                  std::string(indent + 2, ' ') + "- ", indent + 4);
        }
      } else {
        line(start + it.key() + ": " + yaml_scalar(it->get<std::string>()), key_path);
      }
    }
  }

  void line(const std::string& text, const std::string& path) {
    text_ += text;
    if (auto found = d_.comments.find(path); found != d_.comments.end()) {
      text_ += "  # " + found->second;
    }
    text_ += "\n";
  }

  const Document& d_;
  std::string text_;
};

}  // namespace

std::string write_yaml(const Document& d) { return YamlWriter(d).write(); }

}  // namespace zefra::setup_template
