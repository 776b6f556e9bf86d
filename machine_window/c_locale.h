// Formats numbers in the C locale on this thread for as long as it lives, so a
// desktop locale with a decimal comma never reaches a port box.
#pragma once
#include <clocale>
#include <locale.h>

class CLocaleScope {
 public:
  CLocaleScope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (c_locale != locale_t(0)) previous_ = uselocale(c_locale);
  }
  ~CLocaleScope() {
    if (previous_ != locale_t(0)) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = locale_t(0);
};
