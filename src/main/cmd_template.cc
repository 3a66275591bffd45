// template: a starting setup file for the chosen kinds, YAML with a comment on every key or
// JSON. The keys each kind needs come from validation's requirements, so a template always
// passes validate once its variables are set; secrets are ${NAME} references only.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/flags.h"
#include "config/validate.h"
#include "main/commands.h"
#include "main/setup_template.h"
#include "output/output.h"
#include "util/text.h"
#include "wizard/constants.h"

namespace zefra {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kSchemaPath = "/usr/share/zefra-setup/setup-file.schema.json";
constexpr std::string_view kCloudAccessKeyVar = "ZEFRA_CLOUD_ACCESS_KEY";

// An example value and what the key is for. `kind` empty: any kind with that key.
struct SettingHint {
  std::string_view kind;
  std::string_view key;
  std::string_view value;
  std::string_view comment;
};

constexpr SettingHint kSettingHints[] = {
    {"ollama", "base_url", kLocalOllamaRootUrl, "Where the Ollama server listens"},
    {"ollama", "default", kLocalOllamaDefaultModel, "Model Ollama serves by default"},
    {"open-ai", "model", "gpt-4o-mini", "Model to use"},
    {"google", "model", "gemini-1.5-flash", "Model to use"},
    {"open-ai-compatible", "model", "qwen2.5-7b-instruct", "Model to use"},
    {"open-ai-compatible", "base_url", "http://192.168.1.20:8000/v1",
     "Base URL of the endpoint's OpenAI-style API"},
    {"azure-open-ai", "endpoint", "https://my-resource.openai.azure.com",
     "Endpoint of your Azure OpenAI resource"},
    {"azure-open-ai", "deployment", "gpt-4o-mini", "Deployment name in that resource"},
    {"azure-open-ai", "api_version", "2024-06-01", "Azure OpenAI API version"},
    {"telegram", "chat_id", "-100123456", "Chat the bot talks in (its numeric id)"},
    {"discord", "guild_id", "112233445566778899", "Server (guild) id"},
    {"discord", "channel_id", "998877665544332211", "Channel the bot talks in"},
    {"email", "imap_host", "imap.example.com", "IMAP server the agent reads mail from"},
    {"email", "imap_port", "993", "IMAP port"},
    {"email", "smtp_host", "smtp.example.com", "SMTP server the agent sends mail through"},
    {"email", "smtp_port", "587", "SMTP port"},
    {"email", "sender_email", "agent@example.com", "Address the agent sends from"},
    {"webhook", "route_name", "alerts", "Name of the route the webhook is called on"},
};

// A key the hints do not know yet still gets a value that validates; the unit test keeps the
// table complete.
constexpr SettingHint kUnknownSetting{"", "", "change-me", "Required for this kind"};

const SettingHint& hint_for(std::string_view kind, std::string_view key) {
  for (const auto& hint : kSettingHints) {
    if (hint.kind == kind && hint.key == key) return hint;
  }
  return kUnknownSetting;
}

// What is said about a kind, the stem of its variables' names (the name a provider's own
// tools use, so an exported key is found) and, for gateways, of its ids.
struct KindWords {
  std::string_view comment;
  std::string_view variable_stem;  // empty: the key alone (SMTP_PASSWORD)
  std::string_view id_stem;
};

KindWords words_of(LlmProviderKind kind) {
  switch (kind) {
    case LlmProviderKind::ollama:
      return {"A local Ollama server", "OLLAMA", ""};
    case LlmProviderKind::open_ai:
      return {"OpenAI's hosted models", "OPENAI", ""};
    case LlmProviderKind::azure_open_ai:
      return {"A deployment in Azure OpenAI", "AZURE_OPENAI", ""};
    case LlmProviderKind::google:
      return {"Google's Gemini models", "GOOGLE", ""};
    case LlmProviderKind::open_ai_compatible:
      return {"Any endpoint that speaks the OpenAI API", "COMPATIBLE", ""};
  }
  return {"", "LLM", ""};
}

KindWords words_of(GatewayKind kind) {
  switch (kind) {
    case GatewayKind::telegram:
      return {"A Telegram bot", "TELEGRAM", "tg"};
    case GatewayKind::discord:
      return {"A Discord bot", "DISCORD", "dc"};
    case GatewayKind::email:
      return {"A mailbox read over IMAP and answered over SMTP", "", "mail"};
    case GatewayKind::webhook:
      return {"Calls from other systems over HTTP", "WEBHOOK", "hook"};
  }
  return {"", "GATEWAY", "gw"};
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

// OPENAI_API_KEY; the second gateway of a kind gets TELEGRAM_BOT_TOKEN_2.
std::string variable_name(std::string_view stem, std::string_view key, int ordinal) {
  std::string name = stem.empty() ? upper(key) : upper(stem) + "_" + upper(key);
  if (ordinal > 1) name += "_" + std::to_string(ordinal);
  return name;
}

// The document and a comment for each of its keys, by path ("llm_provider.settings.model",
// "gateways[0].id"), and the variables it references, in order.
struct Template {
  ordered_json doc = ordered_json::object();
  std::map<std::string, std::string> comments;
  std::vector<std::string> variables;
  std::string summary;
};

void add_section(Template& t, ordered_json& target, const std::string& path, std::string_view kind,
                 const Requirements& needs, const KindWords& words, int ordinal) {
  ordered_json settings = ordered_json::object();
  for (const std::string_view key : needs.settings) {
    const SettingHint& hint = hint_for(kind, key);
    settings[std::string(key)] = std::string(hint.value);
    t.comments[path + ".settings." + std::string(key)] = std::string(hint.comment);
  }
  target["settings"] = std::move(settings);
  t.comments[path + ".settings"] = "Settings, all text";
  if (needs.secrets.empty()) return;
  ordered_json secrets = ordered_json::object();
  for (const std::string_view key : needs.secrets) {
    const std::string var = variable_name(words.variable_stem, key, ordinal);
    secrets[std::string(key)] = "${" + var + "}";
    t.comments[path + ".secrets." + std::string(key)] = "Secret: export " + var;
    t.variables.push_back(var);
  }
  target["secrets"] = std::move(secrets);
  t.comments[path + ".secrets"] = "Secrets, as ${NAME} references to the environment";
}

Template build(LlmProviderKind llm, const std::vector<GatewayKind>& gateways, bool cloud) {
  Template t;
  t.doc["device_name"] = kFallbackDeviceName;
  t.comments["device_name"] = "The device's name, shown in zefra Cloud and in the claim";
  t.doc["timezone"] = kFallbackTimezone;
  t.comments["timezone"] = "Time-zone name such as Europe/Berlin";

  const std::string llm_kind(to_string(llm));
  ordered_json provider = ordered_json::object();
  provider["kind"] = llm_kind;
  t.comments["llm_provider"] = "The LLM the agent uses";
  t.comments["llm_provider.kind"] = std::string(words_of(llm).comment);
  add_section(t, provider, "llm_provider", llm_kind, llm_requirements(llm), words_of(llm), 1);
  t.doc["llm_provider"] = std::move(provider);
  t.summary = "LLM provider " + llm_kind;

  if (!gateways.empty()) {
    ordered_json list = ordered_json::array();
    std::map<GatewayKind, int> seen;
    for (const GatewayKind kind : gateways) {
      const int ordinal = ++seen[kind];
      const KindWords words = words_of(kind);
      const std::string path = fmt::format("gateways[{}]", list.size());
      const std::string gateway_kind(to_string(kind));
      ordered_json gateway = ordered_json::object();
      gateway["id"] = std::string(words.id_stem) + std::to_string(ordinal);
      t.comments[path + ".id"] = "Any name, unique among the gateways";
      gateway["kind"] = gateway_kind;
      t.comments[path + ".kind"] = std::string(words.comment);
      add_section(t, gateway, path, gateway_kind, gateway_requirements(kind), words, ordinal);
      list.push_back(std::move(gateway));
      t.summary += ", gateway " + gateway_kind;
    }
    t.doc["gateways"] = std::move(list);
    t.comments["gateways"] = "Messaging gateways, in order";
  }

  if (cloud) {
    ordered_json section = ordered_json::object();
    section["api_base_url"] = kDefaultCloudApiBase;
    t.comments["cloud.api_base_url"] = "zefra Cloud API to register with";
    section["access_key"] = "${" + std::string(kCloudAccessKeyVar) + "}";
    t.comments["cloud.access_key"] = "Secret: export " + std::string(kCloudAccessKeyVar);
    t.variables.emplace_back(kCloudAccessKeyVar);
    t.doc["cloud"] = std::move(section);
    t.comments["cloud"] = "Registration with zefra Cloud";
    t.summary += ", registration with zefra Cloud";
  }
  return t;
}

std::string needs_text(const Template& t) {
  if (t.variables.empty()) return "no environment variables";
  std::string text;
  for (const auto& var : t.variables) text += (text.empty() ? "" : ", ") + var;
  return text;
}

// ---- YAML ----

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
  explicit YamlWriter(const Template& t) : t_(t) {}

  std::string write() {
    text_ = "# yaml-language-server: $schema=" + std::string(kSchemaPath) + "\n";
    text_ += "# A starting setup file: " + t_.summary + ".\n";
    text_ += "# Change the example values, export the variables it needs, then:\n";
    text_ += "#   zefra-setup validate --file setup.yaml\n";
    text_ += "#   zefra-setup apply --file setup.yaml --wait\n";
    text_ += "# Needs: " + needs_text(t_) + "\n";
    members(t_.doc, "", "", 0);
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
    if (auto found = t_.comments.find(path); found != t_.comments.end()) {
      text_ += "  # " + found->second;
    }
    text_ += "\n";
  }

  const Template& t_;
  std::string text_;
};

// ---- JSON ----

// JSON has no comments: the note goes first, in the `_comment` key the loader ignores.
ordered_json json_document(const Template& t) {
  ordered_json doc = ordered_json::object();
  doc["_comment"] = fmt::format(
      "A starting setup file: {}. Change the example values and export the variables it "
      "needs. Needs: {}. Schema: {}",
      t.summary, needs_text(t), kSchemaPath);
  for (auto it = t.doc.begin(); it != t.doc.end(); ++it) doc[it.key()] = *it;
  return doc;
}

}  // namespace

std::string setup_template_yaml(LlmProviderKind llm, const std::vector<GatewayKind>& gateways,
                                bool cloud) {
  return YamlWriter(build(llm, gateways, cloud)).write();
}

nlohmann::ordered_json setup_template_json(LlmProviderKind llm,
                                           const std::vector<GatewayKind>& gateways, bool cloud) {
  return json_document(build(llm, gateways, cloud));
}

bool setup_template_knows_every_setting() {
  for (const std::string_view name : llm_kind_names()) {
    for (const std::string_view key : llm_requirements(*llm_kind_from_wire(name)).settings) {
      if (&hint_for(name, key) == &kUnknownSetting) return false;
    }
  }
  for (const std::string_view name : gateway_kind_names()) {
    for (const std::string_view key : gateway_requirements(*gateway_kind_from_wire(name)).settings) {
      if (&hint_for(name, key) == &kUnknownSetting) return false;
    }
  }
  return true;
}

Result<ExitCode> cmd_template(const commands::Template& args, bool json, Streams io) {
  ZEFRA_TRY_ASSIGN(const LlmProviderKind llm, parse_llm_kind(args.llm));
  std::vector<GatewayKind> gateways;
  for (const auto& spelling : args.gateways) {
    const auto kind = gateway_kind_from_wire(spelling);
    if (!kind) return Error("unknown gateway kind '" + spelling + "'");
    gateways.push_back(*kind);
  }
  if (json && args.format == std::optional<std::string>("yaml")) {
    return Error("template --format yaml cannot be printed with --json");
  }
  if (json || args.format == std::optional<std::string>("json")) {
    ZEFRA_TRY(print_json(io.out, setup_template_json(llm, gateways, args.cloud)));
    return 0;
  }
  io.out << setup_template_yaml(llm, gateways, args.cloud) << std::flush;
  return 0;
}

}  // namespace zefra
