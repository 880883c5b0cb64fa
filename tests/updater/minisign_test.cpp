#include <gtest/gtest.h>

#include "helpers.h"
#include "updater/minisign.h"

namespace updater {
namespace {

using namespace updater::test;

class MinisignTest : public testing::Test {
 protected:
  void SetUp() override {
    package = dir / "package.tar.gz";
    write_file(package, std::string(100000, 'x') + "end of package");
    auto k = parse_public_key(test_key().public_base64);
    ASSERT_TRUE(k.ok()) << k.error();
    key = k.value();
  }

  // The decoded .minisig text with line `index` replaced.
  static std::string with_line(const std::string& sig_b64, std::size_t index, const std::string& line) {
    std::string text = base64_decode(sig_b64);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
  }
  static std::string line(const std::string& sig_b64, std::size_t index) {
    std::string text = base64_decode(sig_b64);
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  TempDir dir;
  fs::path package;
  PublicKey key;
};

TEST_F(MinisignTest, AcceptsThePrehashedSignatureOfTheTool) {
  std::string sig = sign(test_key(), package);
  auto r = verify_file(key, sig, package);
  EXPECT_TRUE(r.ok()) << r.error();
  // The text may come with the line feed of the file it was kept in.
  EXPECT_TRUE(verify_file(key, sig + "\n", package).ok());
}

TEST_F(MinisignTest, RefusesWhatDoesNotVerify) {
  const std::string good = sign(test_key(), package);
  const std::string good_tc = line(good, 2);

  struct Case {
    const char* name;
    std::string signature;
    std::string_view expected;
  };
  const Case cases[] = {
      {"legacy form", sign(test_key(), package, true), SIGNATURE_UNEXPECTED_ALGORITHM},
      {"another key", sign(other_key(), package), SIGNATURE_KEY_MISMATCH},
      {"edited trusted comment", with_line(good, 2, good_tc + "x"), SIGNATURE_VERIFICATION_FAILED},
      {"trusted comment without prefix", with_line(good, 2, "trusted: " + good_tc.substr(17)),
       SIGNATURE_INVALID_ENCODING},
      {"garbage", "this is not base64!", SIGNATURE_NOT_BASE64},
      {"the .minisig text itself instead of its base64", base64_decode(good), SIGNATURE_NOT_BASE64},
      {"base64 of something else", base64("hello world"), SIGNATURE_INVALID_ENCODING},
      {"empty", "", SIGNATURE_INVALID_ENCODING},
      {"signature line cut short", with_line(good, 1, line(good, 1).substr(0, 96)), SIGNATURE_INVALID_ENCODING},
      {"global signature cut short", with_line(good, 3, line(good, 3).substr(0, 84)), SIGNATURE_INVALID_ENCODING},
      {"untrusted comment missing", with_line(good, 0, "comment: x"), SIGNATURE_INVALID_ENCODING},
  };
  for (const auto& c : cases) {
    auto r = verify_file(key, c.signature, package);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST_F(MinisignTest, RefusesAnUnknownAlgorithm) {
  const std::string good = sign(test_key(), package);
  std::string record = base64_decode(line(good, 1));
  record[0] = 'X';
  record[1] = 'Y';
  auto r = verify_file(key, with_line(good, 1, base64(record)), package);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), SIGNATURE_UNEXPECTED_ALGORITHM);
}

TEST_F(MinisignTest, RefusesAChangedPackage) {
  const std::string sig = sign(test_key(), package);
  for (std::size_t offset : {std::size_t{0}, std::size_t{65536}, std::size_t{100013}}) {
    std::string content = read_file(package);
    content[offset] ^= 0x01;
    fs::path changed = dir / "changed.tar.gz";
    write_file(changed, content);
    auto r = verify_file(key, sig, changed);
    ASSERT_FALSE(r.ok()) << offset;
    EXPECT_EQ(r.error(), SIGNATURE_VERIFICATION_FAILED) << offset;
  }
  write_file(dir / "longer", read_file(package) + "!");
  EXPECT_FALSE(verify_file(key, sig, dir / "longer").ok());
}

TEST_F(MinisignTest, StreamedHashEqualsTheFileHash) {
  // The download hashes chunk by chunk, in whatever sizes arrive.
  const std::string content = read_file(package);
  auto sig = parse_signature(sign(test_key(), package));
  ASSERT_TRUE(sig.ok()) << sig.error();
  Blake2b512 hash;
  for (std::size_t pos = 0, step = 1; pos < content.size(); pos += step, step = step * 3 + 1) {
    std::size_t n = std::min(step, content.size() - pos);
    hash.update(std::as_bytes(std::span(content.data() + pos, n)));
  }
  EXPECT_TRUE(verify_prehashed(key, sig.value(), hash.finish()).ok());
}

TEST(MinisignKey, ReadsKeyFiles) {
  auto demo = parse_public_key(base64(read_file(DEMO_PUBLIC_KEY_FILE)));
  ASSERT_TRUE(demo.ok()) << demo.error();
  // The comment names the key id as the bytes read backwards.
  EXPECT_EQ(demo->key_id, (KeyId{0x56, 0xD8, 0xA7, 0xAE, 0xDE, 0x22, 0xC8, 0xF5}));

  std::string file = read_file(test_key().public_file);
  EXPECT_TRUE(parse_public_key(base64(file)).ok());
  // Carriage returns, as a key edited on another system might have them.
  std::string crlf = file;
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  EXPECT_TRUE(parse_public_key(base64(crlf)).ok());
}

TEST(MinisignKey, RefusesWhatIsNoKey) {
  std::string file = read_file(test_key().public_file);
  std::string key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  std::string record = base64_decode(key_line);
  std::string wrong_alg = record;
  wrong_alg[1] = 'D';
  const std::string refused[] = {
      "",
      "%%%",
      base64(key_line),                                   // only the key line
      base64("untrusted comment: x\n" + base64(record.substr(0, 41)) + "\n"),
      base64("untrusted comment: x\n" + base64(wrong_alg) + "\n"),
      base64("comment: x\n" + key_line + "\n"),
      base64(file + "third line\n"),
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_public_key(text).ok()) << text;
}

}  // namespace
}  // namespace updater
