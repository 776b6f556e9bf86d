// Decoding of machine texts and the nickname limit.
#include "machine_window/ui/machine_texts.h"

#include <cstdint>

#include "common/text_helpers.h"

QString machine_text(std::string_view bytes) {
  if (valid_utf8(bytes)) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

std::string limit_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // step back over continuation bytes to the start of the character that does not fit
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}
