// The one UTF-8 reader: which byte sequences it takes and the code points it gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/text_helpers.h"

namespace {

struct Utf8Case {
  const char* what;
  // A std::string and not a plain pointer, because one case holds a NUL inside, and its length has
  // to be given explicitly.
  std::string bytes;
  std::optional<std::u32string> code_points;  // nullopt: refused
};

// The accepted cases sit on the edges of each sequence length, and refused ones lie just beyond.
// E0 A0 80 is U+0800, the least that needs three bytes, while E0 9F BF would spell U+07FF, which
// fits in two and is refused as overlong. ED 9F BF and ED A0 80 bracket the start of the
// surrogates in the same way.
const Utf8Case cases[] = {
    {"empty", "", U""},
    {"ASCII", "a/Z", U"a/Z"},
    {"NUL inside", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    {"two bytes, least", "\xC2\x80", U"\u0080"},
    {"two bytes, most", "\xDF\xBF", U"\u07FF"},
    {"three bytes, least", "\xE0\xA0\x80", U"\u0800"},
    {"three bytes, below the surrogates", "\xED\x9F\xBF", U"\uD7FF"},
    {"three bytes, above the surrogates", "\xEE\x80\x80", U"\uE000"},
    {"three bytes, most", "\xEF\xBF\xBF", U"\uFFFF"},
    {"four bytes, least", "\xF0\x90\x80\x80", U"\U00010000"},
    {"four bytes, most", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"mixed", "d\xC3\xA9j\xC3\xA0 \xE5\x84\xB2\xF0\x9F\x98\x80", U"d\u00E9j\u00E0 \u5132\U0001F600"},
    {"overlong two bytes C0", "\xC0\xAF", std::nullopt},
    {"overlong two bytes C1", "\xC1\xBF", std::nullopt},
    {"overlong three bytes", "\xE0\x9F\xBF", std::nullopt},
    {"overlong three bytes of NUL", "\xE0\x80\x80", std::nullopt},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", std::nullopt},
    {"first surrogate", "\xED\xA0\x80", std::nullopt},
    {"last surrogate", "\xED\xBF\xBF", std::nullopt},
    {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
    {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
    {"lead F8", "\xF8\x88\x80\x80\x80", std::nullopt},
    {"lead FF", "\xFF", std::nullopt},
    {"stray continuation", "a\x80", std::nullopt},
    {"continuation missing", "\xC3(", std::nullopt},
    {"third byte not a continuation", "\xE5\x84(", std::nullopt},
    {"two-byte sequence cut", "ok\xC3", std::nullopt},
    {"three-byte sequence cut", "\xE2\x82", std::nullopt},
    {"four-byte sequence cut", "\xF0\x9F\x98", std::nullopt},
};

}  // namespace

TEST(Utf8, DecodesWellFormedTextAndRefusesEveryOtherForm) {
  for (const Utf8Case& c : cases) {
    // Names the case in a failure message, since all of them share the same two checks.
    SCOPED_TRACE(c.what);
    // The optionals are compared whole: empty input must give an empty text, which is not equal to
    // nullopt.
    EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    EXPECT_EQ(valid_utf8(c.bytes), c.code_points.has_value());
  }
}
