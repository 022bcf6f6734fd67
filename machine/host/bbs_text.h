#pragma once
// The texts a BBS gives the door (the names on its command line, the fields of its drop files)
// as the programs read them: code page 437. A BBS on Linux writes them in UTF-8 today, an older
// one in code page 437; NATTERBY_DROP_CHARSET says which, or auto tells them apart.

#include <string>
#include <string_view>

#include "machine/config.h"

namespace machine::host {

struct BbsText {
  std::string cp437;
  bool was_utf8 = false;
};

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or bytes past U+10FFFF).
[[nodiscard]] bool is_utf8(std::string_view text);

// text in code page 437: a UTF-8 text has each character as its byte of the code page, and
// '?' for one the code page lacks (or draws only for a control byte); auto takes a text for
// UTF-8 when it is valid UTF-8 and holds a byte from 80h up.
[[nodiscard]] BbsText bbs_text_cp437(std::string_view text, BbsTextCharset charset);

}  // namespace machine::host
