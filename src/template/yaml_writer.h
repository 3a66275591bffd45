// A starting setup file as commented YAML.
#pragma once

#include <string>

#include "template/document.h"

namespace zefra::setup_template {

// The schema modeline and a note naming the variables first, then every key with its comment.
std::string write_yaml(const Document& d);

}  // namespace zefra::setup_template
