// What a setup-file syntax offers the one description of the setup-file records
// (setup_records.cc): a cursor over the values of a document in order. Each syntax says
// what its values mean (which scalars are texts, which words are booleans or null); the
// description says which keys exist, what they hold and in which order things fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/setup_file.h"
#include "util/result.h"
#include "util/text.h"

namespace zefra {

// What any setup file may hold, whatever its syntax. Real files nest four or five levels and
// hold a few dozen keys and values; past these bounds a hostile file is refused before it
// costs time or memory in proportion to its size. The value bound leaves room for a
// thousand gateways of any kind (an email gateway is 21 keys and values) while a JSON file's
// tree, about 180 bytes a value, stays within a few megabytes. The size bound is several
// times a file at the value bound: the text is held whole while it is read (the YAML
// library's tokens point into it) and the records copy what they keep, so this bound is what
// keeps a file of any shape within a few megabytes, and a path like /dev/zero from eating all
// memory.
inline constexpr std::size_t kMaxSetupFileBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxSetupNesting = 64;
inline constexpr std::size_t kMaxSetupValues = 25000;

class SetupSource {
 public:
  virtual ~SetupSource() = default;

  // The syntax's words for its containers in messages: "a mapping"/"an object",
  // "a list"/"an array".
  virtual std::string_view mapping_word() const = 0;
  virtual std::string_view list_word() const = 0;

  // Where the value (or key) at hand is, and what it is for a message ("a list", "null",
  // "`~`"), never quoting a text that could be a secret.
  virtual TextPosition position() const = 0;
  virtual std::string found() const = 0;

  // Scalars. Each reads and consumes the value at hand, or fails with invalid_type for `key`.
  virtual Result<std::string> text(std::string_view key) = 0;
  virtual Result<bool> flag(std::string_view key) = 0;
  virtual Result<std::uint64_t> count(std::string_view key) = 0;

  // Consume the value at hand and say true when it means "absent" for an optional key, or
  // "empty" for a defaulted list or map; otherwise leave it and say false.
  virtual Result<bool> take_null() = 0;
  virtual Result<bool> take_no_value() = 0;

  // Containers: false (and the value left at hand) unless it is a mapping or list; true
  // after moving to its first key or item.
  virtual Result<bool> enter_mapping() = 0;
  virtual Result<bool> enter_list() = 0;

  // At a key: its text when it is one (nothing for a key that is no scalar, which can name
  // no field). At the end of the mapping: consumes the end and gives no key at all.
  struct Key {
    std::optional<std::string> name;
  };
  virtual Result<std::optional<Key>> next_key() = 0;
  // Consumes the key at hand, which a map requires to be a text (`map` names the map for
  // the error); the key's value is at hand next.
  virtual Result<std::string> take_key(std::string_view map) = 0;
  // At an item: true. At the end of the list: consumes the end, false.
  virtual Result<bool> next_item() = 0;

  // Consumes the key or value at hand whatever it is, unread.
  virtual Result<void> skip() = 0;
};

// "invalid type for `key`: expected <expected>, found <found> at line L column C".
Error invalid_type(std::string_view key, std::string_view expected, std::string_view found,
                   TextPosition where);

// Reads a whole document's records from a source positioned at its top-level value. Keys
// that no record defines are skipped, each with a warning line in `SetupFile::warnings`.
Result<SetupFile> read_setup_records(SetupSource& source);

}  // namespace zefra
