/*
 * Checks Base64 in both directions and the strictness of the decoder. Known pairs are encoded and
 * decoded back, then malformed texts must be refused, and finally a large buffer goes through the
 * size query and the decoder that writes into memory the caller provides.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrin::support;

namespace {

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The last pair reaches both symbols of the alphabet: the bytes FB FF BF split into the six-bit
// values 62, 63, 62, 63, hence "+/+/".
TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  const std::vector<std::pair<std::string, std::string>> vectors = {{"", ""},
                                                                    {"f", "Zg=="},
                                                                    {"fo", "Zm8="},
                                                                    {"foo", "Zm9v"},
                                                                    {"foob", "Zm9vYg=="},
                                                                    {"fooba", "Zm9vYmE="},
                                                                    {"foobar", "Zm9vYmFy"},
                                                                    {"\xFB\xFF\xBF", "+/+/"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    const auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(as_text(*back), plain);
  }
}

// One byte string may have only one accepted text. In "Zh==" the h is 33, binary 100001, and its
// low four bits belong to no byte, so they must be zero as in "Zg==".
TEST(Base64, RefusesAnythingNotCanonical) {
  for (const char* text : {
           "Zg",        // padding missing
           "Zg=",       // padding short
           "Zg===",     // padding extra
           "Zm8",       // padding missing
           "Zm9v=",     // padding after a full group
           "Zh==",      // unused bits set
           "Zm9=",      // unused bits set
           "Zm8=Zm8=",  // padding inside
           "Z=g=",     "=Zg=",   "====",  "A===",
           "Zm9 v",    "Zm9v\n", " Zm9v", "Zm9v\r\n",  // white space
           "Zm-v",     "Zm_v",                         // the URL alphabet
           "Zm9\x80",  "Zm9\0",                        // outside ASCII / NUL
       }) {
    EXPECT_FALSE(base64_decode(text)) << '"' << text << '"';
  }
  // A char pointer ends at its first NUL, so the explicit length of 4 is what brings the NUL to
  // the decoder.
  EXPECT_FALSE(base64_decode(std::string_view("Zm9\0", 4)));
}

TEST(Base64, DecodesIntoAPreSizedBuffer) {
  // The size leaves a remainder of 1 when divided by 3, so the long text ends in two padding signs
  // and the decoded size must allow for them.
  std::vector<std::uint8_t> bytes(512 * 1024 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const auto text = base64_encode(bytes);
  ASSERT_EQ(base64_decoded_size(text), bytes.size());
  std::vector<std::uint8_t> out(bytes.size());
  ASSERT_TRUE(base64_decode_into(text, out));
  EXPECT_EQ(out, bytes);
  // One byte too few is refused outright.
  std::vector<std::uint8_t> small(bytes.size() - 1);
  EXPECT_FALSE(base64_decode_into(text, small));

  auto broken = text;
  broken[1000] = '.';  // a bad character in the middle of a long text
  EXPECT_FALSE(base64_decode(broken));
}

}  // namespace
