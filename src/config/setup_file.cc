// load_setup_file: read the file, pick its syntax by extension, warn about readable raw
// secrets, then materialize.
#include "config/setup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "expand/expand.h"
#include "util/text.h"

namespace zefra {
namespace {

Error os_error(int err) {
  return Error(std::generic_category().message(err) + " (os error " + std::to_string(err) + ")");
}

// Far above any real setup file; stops a path like /dev/zero from eating all memory.
constexpr std::size_t kMaxSetupFileBytes = 16u << 20;

// The whole file as UTF-8 text.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxSetupFileBytes) {
      ::close(fd);
      return Error("file is larger than 16 MiB");
    }
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

std::string display_path(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

// The label of the first secret, as written in the file, that looks raw: the LLM
// provider's secrets first, then each gateway's, keys in ascending order.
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
  return std::nullopt;
}

// A warning line when others can read the file and it holds a raw-looking secret.
std::optional<std::string> permission_warning(const std::filesystem::path& path,
                                              const SetupFile& file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & 044) == 0) return std::nullopt;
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
  return ascii_lower(std::string_view(name).substr(dot + 1)) == "json";
}

Result<LoadedSetup> load_setup_file(const std::filesystem::path& path, const Env& env) {
  auto text = read_text_file(path);
  if (!text) {
    return Error("failed to read setup file " + display_path(path), std::move(text).error());
  }
  const bool json = is_json_setup_path(path);
  auto file = json ? parse_setup_json(*text) : parse_setup_yaml(*text);
  if (!file) {
    return Error(std::string(json ? "failed to parse JSON setup file "
                                  : "failed to parse YAML setup file ") +
                     display_path(path),
                 std::move(file).error());
  }
  auto warning = permission_warning(path, *file);
  auto loaded = materialize_setup_file(std::move(file).value(), path, env);
  if (!loaded) return loaded;
  if (warning) loaded->warnings.push_back(std::move(*warning));
  return loaded;
}

}  // namespace zefra
