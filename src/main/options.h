// How a command declares its options: each bound to a field of the command, with its help text
// and what Tab offers for its value. The parser behind it is cli.cc's; a command file never
// sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/definition.h"

namespace zefra {

class Options {
 public:
  // One declared option, to be told more about.
  class Option {
   public:
    virtual ~Option() = default;
    // The command line must give it (a usage error otherwise).
    virtual Option& required() = 0;
    // What Tab offers for its value; an option not told offers nothing (free text).
    virtual Option& offers(ValueKind kind) = 0;
    // Refuses a value with a usage error: `error_of` returns its text, empty for a good value.
    virtual Option& check(std::function<std::string(const std::string&)> error_of) = 0;
    // Takes only these values, which help lists and Tab offers.
    virtual Option& one_of(std::vector<std::string> choices) = 0;
  };

  virtual ~Options() = default;

  // A switch: true when given. It takes no value, so "--yes=false" is a usage error.
  virtual Option& flag(const std::string& name, bool& target, const std::string& help) = 0;
  // Absent stays absent, which is not the same as given empty.
  virtual Option& text(const std::string& name, std::optional<std::string>& target,
                       const std::string& value_name, const std::string& help) = 0;
  // Keeps what `target` holds unless given.
  virtual Option& text(const std::string& name, std::string& target, const std::string& value_name,
                       const std::string& help) = 0;
  // Once per value; when given, the values replace what `target` held.
  virtual Option& texts(const std::string& name, std::vector<std::string>& target,
                        const std::string& value_name, const std::string& help) = 0;
  virtual Option& path(const std::string& name, std::optional<std::filesystem::path>& target,
                       const std::string& value_name, const std::string& help) = 0;
  virtual Option& path(const std::string& name, std::filesystem::path& target,
                       const std::string& value_name, const std::string& help) = 0;
  virtual Option& paths(const std::string& name, std::vector<std::filesystem::path>& target,
                        const std::string& value_name, const std::string& help) = 0;
  // A non-negative decimal integer that fits in 64 bits; anything else is a usage error.
  virtual Option& number(const std::string& name, std::optional<std::uint64_t>& target,
                         const std::string& value_name, const std::string& help) = 0;
  // The switch `name` given without the switch `needed`: the usage error "NAME requires
  // NEEDED". Checked here rather than beside the names, where help would show it.
  virtual void needs(const bool& given, const std::string& name, const bool& needed_given,
                     const std::string& needed) = 0;
};

}  // namespace zefra
