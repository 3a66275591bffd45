// Every subcommand, one row each, in the order help lists them.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "main/command.h"

namespace zefra {

struct CommandRow {
  std::string_view name;
  std::string_view description;  // help's line; empty for the completion entries
  std::unique_ptr<Command> (*make)();
};

// The first row is what runs when no subcommand is given.
std::span<const CommandRow> command_table();

}  // namespace zefra
