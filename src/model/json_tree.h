// The one strict JSON reader: text -> a small tree that keeps what the library's DOM throws
// away (every object member in order, duplicates included, and how each number was
// written), so record decoders can apply their own rules. Its callers differ only in policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zefra {

struct JsonNode {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    negative,      // an integer written with a leading '-'
    unsigned_int,  // an integer without '-' that fits 64 bits
    floating,      // a fraction, an exponent, or an integer beyond 64 bits
    string,
    array,
    object
  };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_int = 0;
  std::string text;               // a string's value, or a floating number as written
  std::vector<std::string> keys;  // object member keys, parallel to `items`
  std::vector<JsonNode> items;    // array elements or object member values
  // With positions kept: the byte offset of the value's last byte (of a key's closing
  // quote for `key_offsets`), for messages that say where something is.
  std::size_t offset = 0;
  std::vector<std::size_t> key_offsets;
};

struct JsonReadOptions {
  // Hostile input must not exhaust the stack of the recursive readers above this one.
  std::size_t max_depth = 512;
  // Every key and value is a node of the tree; a bound keeps a long array from costing
  // memory in proportion to it.
  std::size_t max_values = SIZE_MAX;
  // A leading UTF-8 byte order mark: skipped (files saved by some editors) or refused.
  bool allow_byte_order_mark = false;
  // Offsets kept in the tree, and errors worded "<problem> at line L column C" like the
  // other file readers. Without: errors keep the parser's "parse error at line L, column C:
  // <problem>" lead, as response-body decode errors always have.
  bool positions = false;
};

// Exactly one value, surrounded by nothing but white space. Errors never quote the text.
Result<JsonNode> read_json_tree(std::string_view text, const JsonReadOptions& options);

// A JSON library exception's text without its "[json.exception.x.N] " tag, the one form in
// which the program shows it.
std::string json_library_message(std::string what);

}  // namespace zefra
