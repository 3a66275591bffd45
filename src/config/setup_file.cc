// load_setup_file: read the file, pick its syntax by extension, warn about readable raw
// secrets, then materialize.
#include "config/setup_file.h"

#include <sys/stat.h>

#include "config/setup_source.h"
#include "expand/expand.h"
#include "util/file.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

Result<void> check_utf8(std::string_view text) {
  if (const auto bad = first_invalid_utf8(text)) {
    return Error("stream did not contain valid UTF-8" +
                 at_position(LineIndex(text).position(*bad)));
  }
  return {};
}

std::string display_path(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

// The path as it goes into an error: a file name may hold control characters.
std::string shown_path(const std::filesystem::path& path) {
  return escape_for_terminal(display_path(path));
}

// The label of the first secret, as written in the file, that looks raw: the LLM
// provider's secrets first, then each gateway's (keys in ascending order), then the cloud
// access key.
std::optional<std::string> first_raw_secret(const SetupFile& file) {
  if (file.llm_provider) {
    for (const auto& [key, value] : file.llm_provider->secrets) {
      if (looks_like_raw_secret(value)) return "llm_provider.secrets." + key;
    }
  }
  for (const auto& gateway : file.gateways) {
    for (const auto& [key, value] : gateway.secrets) {
      if (looks_like_raw_secret(value)) return "gateways[" + gateway.id + "].secrets." + key;
    }
  }
  if (file.cloud && file.cloud->access_key && looks_like_raw_secret(*file.cloud->access_key)) {
    return "cloud.access_key";
  }
  return std::nullopt;
}

// A warning line when others can read the file and it holds a raw-looking secret.
std::optional<std::string> permission_warning(const std::filesystem::path& path, unsigned mode,
                                              const SetupFile& file) {
  if ((mode & 044) == 0) return std::nullopt;
  auto field = first_raw_secret(file);
  if (!field) return std::nullopt;
  return WorldReadableSecretWarning{display_path(path), std::move(*field)}.line();
}

}  // namespace

bool is_json_setup_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // No dot, or only a leading one (".json" is a hidden file without an extension).
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_lower(std::string_view(name).substr(dot + 1)) == kJsonSetupFileExtension;
}

Result<LoadedSetup> load_setup_file(const std::filesystem::path& path, const Env& env) {
  auto text = read_file(path, kMaxSetupFileBytes);
  if (!text) {
    return Error("failed to read setup file " + shown_path(path), std::move(text).error());
  }
  // Unreadable afterwards: no warning about who may read it.
  struct stat st {};
  const unsigned mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  return load_setup_text(*text, path, mode, env);
}

Result<LoadedSetup> load_setup_text(std::string_view text, const std::filesystem::path& path,
                                    unsigned mode, const Env& env) {
  if (auto utf8 = check_utf8(text); !utf8) {
    return Error("failed to read setup file " + shown_path(path), std::move(utf8).error());
  }
  const bool json = is_json_setup_path(path);
  auto file = json ? parse_setup_json(text) : parse_setup_yaml(text);
  if (!file) {
    return Error(std::string(json ? "failed to parse JSON setup file "
                                  : "failed to parse YAML setup file ") +
                     shown_path(path),
                 std::move(file).error());
  }
  auto warning = permission_warning(path, mode, *file);
  // The reader's unknown-key warnings travel through materialization; the raw-secret one
  // follows them, and both are dropped when materialization fails.
  ZEFRA_TRY_ASSIGN(LoadedSetup loaded, materialize_setup_file(std::move(file).value(), path, env));
  if (warning) loaded.warnings.push_back(std::move(*warning));
  return loaded;
}

}  // namespace zefra
