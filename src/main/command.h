// One subcommand: its options, their definition on the parser and its handler, in its own
// cmd_*.h/.cc pair; one row of command_table.cc names it. The parser, the dispatch, the help
// and the completion all walk that table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/local_api_client.h"
#include "main/options.h"
#include "main/streams.h"
#include "output/live_progress.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct Cli;

// What a handler is given.
struct Context {
  const Cli& cli;  // the global options, and the command line's definition
  const Env& env;  // the process environment, under the env file's values when there is one
  Streams io;
  ErrLines& err_lines;  // stderr, shared by the request trace and the live progress line
  // Settled before the handler runs; both nullptr for a command that takes_words().
  LocalApiClient* client = nullptr;
  const SetupTokenChoice* token = nullptr;
};

class Command {
 public:
  virtual ~Command() = default;

  // Declares the command's options, bound to its own fields.
  virtual void define(Options& options) = 0;
  virtual Result<ExitCode> run(const Context& context) const = 0;

  // The completion entries take the words after their name as they are, unparsed, and are
  // answered before the setup token and the client are settled. Help lists none of them.
  virtual bool takes_words() const = 0;
  virtual void set_words(std::vector<std::string> words) = 0;
  // Asks its questions on standard input, which then cannot carry the setup token.
  virtual bool reads_standard_input() const = 0;
  // The env file whose values answer ${NAME} references and may hold the setup token.
  virtual std::optional<std::filesystem::path> env_file() const = 0;
  // How long the first health check waits for the service when --service-timeout is not given.
  virtual std::uint64_t default_service_timeout_seconds() const = 0;
};

// The command whose options are the struct `O`, and whose file writes the pair
//   void define_command(Options&, O&)                    its options on the parser (none: no
//                                                        options)
//   Result<ExitCode> run_command(const Context&, const O&)  its handler
// `O` says how the command is run where it is not as usual:
//   std::vector<std::string> words                          takes the words after its name
//   static constexpr bool kReadsStandardInput
//   std::optional<std::filesystem::path> references_env_file() const
//   static constexpr std::uint64_t kDefaultServiceTimeoutSeconds
template <class O>
class CommandOf final : public Command {
 public:
  O options;

  void define(Options& o) override {
    if constexpr (requires { define_command(o, options); }) define_command(o, options);
  }
  Result<ExitCode> run(const Context& context) const override {
    return run_command(context, options);
  }
  bool takes_words() const override {
    return requires { options.words; };
  }
  void set_words(std::vector<std::string> words) override {
    if constexpr (requires { options.words; }) options.words = std::move(words);
  }
  bool reads_standard_input() const override {
    if constexpr (requires { O::kReadsStandardInput; }) return O::kReadsStandardInput;
    return false;
  }
  std::optional<std::filesystem::path> env_file() const override {
    if constexpr (requires { options.references_env_file(); }) {
      return options.references_env_file();
    }
    return std::nullopt;
  }
  std::uint64_t default_service_timeout_seconds() const override {
    if constexpr (requires { O::kDefaultServiceTimeoutSeconds; }) {
      return O::kDefaultServiceTimeoutSeconds;
    }
    return 0;
  }
};

}  // namespace zefra
