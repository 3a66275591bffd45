/*
 * Gathers characters into a line and, at its newline, passes it on unless it equals the line
 * before.
 */
#include "firstboot/journal_filter.h"

namespace zefra::firstboot {

RepeatFilterBuf::~RepeatFilterBuf() {
  if (!line_.empty()) to_ << line_ << std::flush;
}

RepeatFilterBuf::int_type RepeatFilterBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (ch != '\n') {
    line_ += ch;
    return c;
  }
  // Without any_, an empty first line would match the initial last_ and vanish.
  if (!any_ || line_ != last_) to_ << line_ << '\n' << std::flush;
  any_ = true;
  last_ = std::move(line_);
  line_.clear();
  return c;
}

int RepeatFilterBuf::sync() { return 0; }

}  // namespace zefra::firstboot
