// minisign signatures: ours against the minisign tool on the same files, and the strict reading.
#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "unit/updates/update_fixture.hpp"
#include "updates/minisign.hpp"

namespace tavrin::updates {
namespace {

using testing::read_file;
using testing::write_file;

// Splits at "\n" without adding an empty last line: "a\nb\n" and "a\nb" both give a and b, and
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    // On a last line without a newline, substr has already clamped the length. The break must come
    // before pos = end + 1, which would wrap to 0 and start over.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // Each line gets a newline, so the joined text ends with one even if the source did not.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Rewrites the decoded bytes of one base64 line of a signature text.
std::string with_line_bytes(const std::string& text, std::size_t line,
                            const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto lines = lines_of(text);
  // Line numbers count from 0. The line must exist, or at() throws, and must hold valid base64,
  // since the result is dereferenced directly.
  auto bytes = *support::base64_decode(lines.at(line));
  edit(bytes);
  // Encoding again keeps the text well formed, so an edited signature still parses and is judged
  // by verify.
  lines[line] = support::base64_encode(bytes);
  return join_lines(lines);
}

class MinisignAgreement : public ::testing::Test {
 protected:
  testing::UpdateHost host;
  // Uses host's temp folder, so host must stay declared before it.
  testing::MinisignKeys other = testing::minisign_generate(host.temp.path() / "keys", "other");
  std::string archive = testing::archive_bytes(300'000);
};

// Each case goes to the tool and to our code with the same bytes. The table checks the tool's
// verdict, and the tool's verdict checks ours.
TEST_F(MinisignAgreement, OursAgreesWithTheToolOnEveryCase) {
  const std::string valid = host.sign(archive);
  std::string flipped_archive = archive;
  flipped_archive[123'456] ^= 0x01;
  // The lambda runs at once. It uses EXPECT because a gtest ASSERT returns without a value, which
  // a function returning a string cannot do.
  const auto other_sig = [&] {
    const auto file = host.temp.path() / "by-other";
    write_file(file, archive);
    EXPECT_TRUE(testing::minisign_sign(other, file, file.string() + ".minisig", "t"));
    return read_file(file.string() + ".minisig");
  }();
  auto comment_lines = lines_of(valid);
  // Index 2 is the trusted comment. The two base64 lines stay as signed, so only the signature
  // over the comment can fail.
  comment_lines[2] += " (edited)";

  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
    bool accepted;
    // Only the start is compared, because the key ids that follow differ with each generated key
    // pair.
    const char* our_text;  // the start of our refusal
  };
  // A decoded signature line holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes. So
  // b[40] lies inside the signature and gives a mismatch, while b[2] is the first key id byte and
  // makes the signature look like another key's.
  const Case cases[] = {
      {"valid", archive, valid, true, ""},
      {"one flipped byte in the archive", flipped_archive, valid, false,
       "the signature does not match the archive"},
      {"one flipped byte in the signature", archive,
       with_line_bytes(valid, 1, [](auto& b) { b[40] ^= 0x80; }), false,
       "the signature does not match the archive"},
      {"signed with another key", archive, other_sig, false, "the signature was made with key "},
      {"key id rewritten", archive, with_line_bytes(valid, 1, [](auto& b) { b[2] ^= 0xff; }), false,
       "the signature was made with key "},
      {"trusted comment altered", archive, join_lines(comment_lines), false,
       "the signature's trusted comment does not verify"},
      {"legacy signature", archive, host.sign(archive, "legacy", true), false,
       "the signature uses minisign's legacy format"},
  };
  const auto key = minisign::read_public_key(read_file(host.keys.public_key));
  ASSERT_TRUE(key) << key.error();
  for (const auto& c : cases) {
    const auto file = host.temp.path() / "case";
    const auto sig = host.temp.path() / "case.minisig";
    write_file(file, c.archive);
    write_file(sig, c.signature);
    // The last argument asks the tool to refuse legacy signatures, as ours does; without it the
    // legacy row would disagree.
    const bool tool = testing::minisign_verify(host.keys.public_key, file, sig, true);
    EXPECT_EQ(tool, c.accepted) << c.name << ": minisign -V -H";

    const auto parsed = minisign::read_signature(c.signature);
    // Every row must parse, the legacy one included, so each refusal below comes from verify and
    // not from the reader.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    const auto ours = minisign::verify(
        *key, *parsed, {reinterpret_cast<const std::uint8_t*>(c.archive.data()), c.archive.size()});
    EXPECT_EQ(static_cast<bool>(ours), tool) << c.name;
    if (!ours) {
      EXPECT_TRUE(ours.error().starts_with(c.our_text)) << c.name << ": " << ours.error();
    }
  }
  // The tool takes a legacy signature when not told to refuse it; we refuse it on purpose.
  write_file(host.temp.path() / "legacy", archive);
  // The same kind of signature over the same archive as in the table, so the format alone explains
  // our refusal there.
  write_file(host.temp.path() / "legacy.minisig", host.sign(archive, "legacy", true));
  EXPECT_TRUE(testing::minisign_verify(host.keys.public_key, host.temp.path() / "legacy",
                                       host.temp.path() / "legacy.minisig", false));
}

TEST_F(MinisignAgreement, KeyIdTextIsTheOneTheToolPrints) {
  const std::string pub = read_file(host.keys.public_key);
  const auto key = minisign::read_public_key(pub);
  ASSERT_TRUE(key);
  // The tool's comment line ends with the key id it prints.
  const auto first_line = pub.substr(0, pub.find('\n'));
  EXPECT_TRUE(first_line.ends_with(minisign::key_id_text(key->key_id))) << first_line;
  const auto setting = minisign::read_public_key_setting(host.keys.public_key_setting());
  ASSERT_TRUE(setting);
  // The key must be the same whether read from the key file or from the settings text.
  EXPECT_EQ(setting->key, key->key);
}

// Ids are stored lowest byte first and printed from the last byte to the first: F3 ... 29 becomes
// "295E...F3". A top byte of 09 prints as "9", and an id of all zeros still prints one "0".
TEST(MinisignReading, KeyIdsArePrintedWithoutLeadingZeros) {
  const std::pair<minisign::KeyId, const char*> cases[] = {
      {{0xF3, 0x21, 0x32, 0x4F, 0x53, 0x68, 0x5E, 0x29}, "295E68534F3221F3"},
      {{0xF3, 0x21, 0x32, 0x4F, 0x53, 0x68, 0x5E, 0x09}, "95E68534F3221F3"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(minisign::key_id_text(id), text);
}

TEST(MinisignReading, RefusesWhatIsNotStrictlyMinisignText) {
  // A real signature of "x" by a key made for this test's fixture is not needed: only the shape.
  const std::string sig_line = support::base64_encode(std::string("ED") + std::string(72, 'a'));
  // 64 bytes encode to 88 characters ending in "==", so the unpadded case below cuts off exactly
  // the padding.
  const std::string global = support::base64_encode(std::string(64, 'g'));
  const std::string good = "untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + global;
  // The last newline is optional, and CRLF line ends are accepted as well.
  ASSERT_TRUE(minisign::read_signature(good));
  ASSERT_TRUE(minisign::read_signature(good + "\n"));
  ASSERT_TRUE(minisign::read_signature("untrusted comment: u\r\n" + sig_line +
                                       "\r\ntrusted comment: t\r\n" + global + "\r\n"));
  EXPECT_EQ(minisign::read_signature(good)->trusted_comment, "t");

  // Each row departs from the good text in one place, so its refusal points to one rule. The short
  // signature, for example, decodes to 73 bytes instead of 74.
  const std::pair<const char*, std::string> refused[] = {
      {"three lines", "untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n"},
      {"text after", good + "\nmore\n"},
      {"no untrusted comment", "comment: u\n" + sig_line + "\ntrusted comment: t\n" + global},
      {"no trusted comment", "untrusted comment: u\n" + sig_line + "\ncomment: t\n" + global},
      {"white space in base64",
       "untrusted comment: u\n " + sig_line + "\ntrusted comment: t\n" + global},
      {"unpadded base64", "untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" +
                              global.substr(0, global.size() - 2)},
      {"short signature", "untrusted comment: u\n" +
                              support::base64_encode(std::string("ED") + std::string(71, 'a')) +
                              "\ntrusted comment: t\n" + global},
      {"unknown algorithm", "untrusted comment: u\n" +
                                support::base64_encode(std::string("XX") + std::string(72, 'a')) +
                                "\ntrusted comment: t\n" + global},
  };
  for (const auto& [name, text] : refused) {
    auto read = minisign::read_signature(text);
    ASSERT_FALSE(read) << name;
    EXPECT_TRUE(read.error().starts_with("the signature is not minisign text: ")) << read.error();
  }
  EXPECT_FALSE(minisign::read_public_key_setting("not base64!"));
  // The length is right for a public key, 2 + 8 + 32 = 42 bytes, so the algorithm letters must
  // cause the refusal: minisign public keys carry "Ed", even when their signatures carry "ED".
  EXPECT_FALSE(minisign::read_public_key(
      "untrusted comment: k\n" + support::base64_encode(std::string("ED") + std::string(40, 'k'))));
}

}  // namespace
}  // namespace tavrin::updates
