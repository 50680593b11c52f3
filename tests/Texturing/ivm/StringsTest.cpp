// String helpers, conversions, the tokenizer and the exception types.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "util/exception.h"
#include "util/strings.h"
#include "util/tokenizer.h"

namespace {

namespace us = util::string;

// Checks the string helpers, the tokenizer and the exception types by literal inputs and expected
// results. The tests share no state, so they may run in any order. Conversion is covered in a
// strict and a lenient mode, which differ in what happens to text left over after the number.
TEST(Strings, RightAndCase) {
  EXPECT_EQ(us::right("frame-0.jpg", 4), ".jpg");
  EXPECT_EQ(us::right("ab", 5), "ab");
  EXPECT_EQ(us::right("", 3), "");
  // The byte above ASCII comes back unchanged, so only the plain letters around it change case.
  EXPECT_EQ(us::uppercase("a.Jpg\xe4z"), "A.JPG\xe4Z");
  EXPECT_EQ(us::lowercase("A.JPG\xc4Z"), "a.jpg\xc4z");
}

TEST(Strings, StrictConversionNeedsTheWholeString) {
  EXPECT_EQ(us::convert<int>("42"), 42);
  EXPECT_THROW(us::convert<int>("42 "), std::invalid_argument) << "the blank is not consumed";
  EXPECT_THROW(us::convert<int>("x"), std::invalid_argument);
  EXPECT_THROW(us::convert<int>(""), std::invalid_argument);
  EXPECT_FLOAT_EQ(us::convert<float>("2.5"), 2.5f);
  // This value is above 4294967295, so the conversion must not pass through a 32-bit type.
  EXPECT_EQ(us::convert<std::size_t>("123456789012"), 123456789012u);
  try {
    us::convert<int>("4x");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid string conversion: 4x");
  }
}

TEST(Strings, LenientConversionReturnsWhatWasRead) {
  EXPECT_EQ(us::convert<int>("42 ", false), 42);
  EXPECT_EQ(us::convert<int>("7abc", false), 7);
  EXPECT_EQ(us::convert<int>("abc", false), 0);
  // The dangling exponent is read together with the digits, so the result is not 1.5; in "7abc"
  // reading stops before the first letter.
  EXPECT_FLOAT_EQ(us::convert<float>("1.5e", false), 0.0f) << "a failed extraction stores 0";
}

TEST(Strings, ValuesAsText) {
  EXPECT_EQ(us::get(12), "12");
  EXPECT_EQ(us::get(-3), "-3");
  // The argument counts significant digits, not decimals: 3 gives "3.14".
  EXPECT_EQ(us::get_digits(3.14159265f, 3), "3.14");
  EXPECT_EQ(us::get_digits(0.5f, 10), "0.5");
}

TEST(Tokenizer, Split) {
  const struct {
    const char* text;
    bool keep_empty;
    std::vector<std::string> tokens;
  } cases[] = {
      {"C:/scan/", true, {"C:", "scan", ""}},
      {"C:/scan/", false, {"C:", "scan"}},
      {"", true, {""}},
      {"", false, {}},
      {"a//b", true, {"a", "", "b"}},
      {"a//b", false, {"a", "b"}},
      {"/a", true, {"", "a"}},
      {"plain", false, {"plain"}},
  };
  for (const auto& c : cases) {
    util::Tokenizer t;
    // A token from earlier use must be gone after split, which replaces the contents.
    t.push_back("stale");
    t.split(c.text, '/', c.keep_empty);
    EXPECT_EQ(static_cast<const std::vector<std::string>&>(t), c.tokens)
        << '"' << c.text << "\" keep_empty=" << c.keep_empty;
  }
}

TEST(Tokenizer, Concat) {
  util::Tokenizer t;
  t.split("t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11", ' ');
  ASSERT_EQ(t.size(), 12u);
  // A count of 0 means up to the last token.
  EXPECT_EQ(t.concat(3, 0), "t3 t4 t5 t6 t7 t8 t9 t10 t11");
  EXPECT_EQ(t.concat(0, 3), "t0 t1 t2");
  EXPECT_EQ(t.concat(10, 5), "t10 t11") << "clipped to the token count";
  EXPECT_EQ(t.concat(12, 1), "");
  EXPECT_EQ(t.concat(40), "");
}

TEST(Exceptions, MessagesAndFileNames) {
  EXPECT_STREQ(util::Exception("a").what(), "a");
  EXPECT_STREQ(util::Exception("a", std::string("b")).what(), "ab");
  EXPECT_STREQ(util::Exception("a", "c").what(), "ac");
  const util::FileException e("x.jpg", "Permission denied");
  EXPECT_STREQ(e.what(), "Permission denied");
  EXPECT_EQ(e.filename, "x.jpg");
  const util::Exception& base = e;
  // The exception is itself a string holding its message.
  EXPECT_EQ(static_cast<const std::string&>(base), "Permission denied");
  try {
    throw util::FileException("f", "reason");
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "reason");
  }
}

}  // namespace
