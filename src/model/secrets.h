// What the wire records hold secret, said once: the encoders and decoders name these keys, and
// the request trace redacts by them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zefra {

// Every value of a map under this key is a secret (the draft's LLM provider and gateways).
inline constexpr std::string_view kSecretsKey = "secrets";
// The cloud settings' access key.
inline constexpr std::string_view kAccessKeyKey = "accessKey";
// What a secret value is shown as.
inline constexpr std::string_view kRedacted = "********";

// A JSON body, compact, with every secret value at any depth written as kRedacted: each value
// of a `secrets` object (its keys stay), and a non-null `accessKey`. Nothing when the body is
// not one JSON value. The result may still hold control characters from the body's strings
// (C1 characters and DEL are not escaped by JSON); escape it before it reaches a terminal.
std::optional<std::string> redact_secrets(std::string_view body);

}  // namespace zefra
