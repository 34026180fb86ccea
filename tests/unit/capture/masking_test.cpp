#include "capture/masking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quendaro {
namespace {

const std::string S(SECRET_MASK);
const std::string C(CARD_MASK);
const std::string P(PASSWORD_MASK);
const std::string KEY_MASK = std::string(PRIVATE_KEY_HEADER) + " " + S;

struct MaskCase {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};

// A run of distinct password characters, cycled to the wanted length.
std::string password_like(std::size_t length) {
  const std::string alphabet = "aB3$dE5&gH7*jK9(mN2)pQ4!rS6-tU8+vW0=xY1?zA#cD%fG^iJ";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[i % alphabet.size()]);
  return out;
}

class MaskSensitive : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskSensitive, RendersAsExpected) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(mask_sensitive(c.input), c.expected) << c.name;
}

const std::string JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

INSTANTIATE_TEST_SUITE_P(
    Table, MaskSensitive,
    ::testing::Values(
        // Private keys replace the whole text, whatever surrounds them.
        MaskCase{"pkcs8", "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----", KEY_MASK},
        MaskCase{"openssh in prose",
                 "my key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY-----\nthanks",
                 KEY_MASK},
        MaskCase{"rsa", "-----BEGIN RSA PRIVATE KEY-----", KEY_MASK},
        MaskCase{"encrypted", "x -----BEGIN ENCRYPTED PRIVATE KEY----- y", KEY_MASK},
        MaskCase{"lower case is not a key", "-----begin private key-----", std::nullopt},
        MaskCase{"public key", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", std::nullopt},
        MaskCase{"certificate", "-----BEGIN CERTIFICATE-----", std::nullopt},
        // Vendor tokens.
        MaskCase{"openai", "key sk-abcdefghijklmnopqrstuvwx here", "key " + S + " here"},
        MaskCase{"stripe", "sk_live_abcdefghijklmnop1234", S},
        MaskCase{"stripe restricted", "rk_test_ABCDEFGHIJKLMNOP", S},
        MaskCase{"github", "use ghp_abcdefghijklmnopqrstuvwxyz0123456789 now", "use " + S + " now"},
        MaskCase{"github refresh", "ghr_abcdefghijklmnopqrstuvwxyz0123", S},
        MaskCase{"github fine grained", "github_pat_11ABCDEFG0_abcdefghijklmnopqrstuvwxyz", S},
        MaskCase{"gitlab", "glpat-abcdefghij-klmnopqrst", S}, MaskCase{"slack", "xoxb-1234567890-abcdef", S},
        MaskCase{"aws keeps the overhang", "AKIAABCDEFGHIJKLMNOPQR", S + "QR"},
        MaskCase{"google", "AIzaSyA1234567890abcdefghijklmnopqrstuv", S},
        MaskCase{"jwt", "Bearer " + JWT, "Bearer " + S},
        MaskCase{"no boundary: only the password test", "xghp_abcdefghijklmnopqrstuvwxyz0123456789", P},
        MaskCase{"too short", "sk-abc", std::nullopt},
        // Secret assignments.
        MaskCase{"password seven", "password=abcdefg", "password=" + S},
        MaskCase{"password five is kept", "password=abcde", std::nullopt},
        MaskCase{"quoted json", "{\"client_secret\": \"abcdef123\", \"a\": 1}",
                 "{\"client_secret\": \"" + S + "\", \"a\": 1}"},
        MaskCase{"shell export", "export DB_PASSWORD='hunter2hunter2';", "export DB_PASSWORD='" + S + "';"},
        MaskCase{"passwd and pwd", "PASSWD: abcdefgh\npwd=12345678", "PASSWD: " + S + "\npwd=" + S},
        MaskCase{"credentials header", "x-credentials: qwertyuiop", "x-credentials: " + S},
        MaskCase{"already masked value", "token: " + S, std::nullopt},
        MaskCase{"token then assignment", "api_key=sk-abcdefghijklmnopqrstuvwxyz", "api_key=" + S},
        MaskCase{"vertical tab is white space", "password=\vabcdefg", "password=\v" + S},
        MaskCase{"kelvin sign is not k", "\u212Aey=abcdefgh", std::nullopt},
        MaskCase{"long s is not s", "\u017Fecret=abcdefgh", std::nullopt},
        MaskCase{"keyword must end the name", "keyboard=abcdefgh", std::nullopt},
        // Card numbers.
        MaskCase{"visa in groups", "4111 1111 1111 1111", C + "1111"},
        MaskCase{"visa with hyphens", "pay 4111-1111-1111-1111 now", "pay " + C + "1111 now"},
        MaskCase{"amex", "card 378282246310005 exp", "card " + C + "0005 exp"},
        MaskCase{"luhn failure", "4111 1111 1111 1112", std::nullopt},
        MaskCase{"twenty digits", "41111111111111111111", std::nullopt},
        MaskCase{"mixed stages", "a=1 password: secret123, card 4111 1111 1111 1111.",
                 "a=1 password: " + S + ", card " + C + "1111."},
        // Password-like texts.
        MaskCase{"generated password", "aB3$dE5&gH7*jK9(mN2)pQ4!", P},
        MaskCase{"trimmed for the test", "  \u3000aB3$dE5&gH7*jK9(mN2)pQ4!\u00A0\n", P},
        MaskCase{"two hundred characters", password_like(200), P},
        MaskCase{"two hundred and one", password_like(201), std::nullopt},
        MaskCase{"long text keeps its card", password_like(201) + " 4111111111111111",
                 password_like(201) + " " + C + "1111"},
        MaskCase{"no-break space inside", "aB3$dE5&gH7*\u00A0jK9(mN2)pQ4!", std::nullopt},
        MaskCase{"absolute path", "/usr/lib/Ab3$dE5&gH7*jK9", std::nullopt},
        MaskCase{"home path", "~/Ab3$dE5&gH7*jK9(mN2)", std::nullopt},
        MaskCase{"web address", "https://ex.com/Ab3$dE5&gH7", std::nullopt},
        MaskCase{"email", "Jo.Do3+xyZ_1!q@example-mail.com", std::nullopt},
        MaskCase{"sentence", "This is a Sentence with 12 words!", std::nullopt},
        MaskCase{"two classes", "abcdefgh12345678", std::nullopt},
        MaskCase{"low entropy", "aaaaaaaaAAAAAAAA1111!!!!", std::nullopt}, MaskCase{"empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<MaskCase>& info) {
      std::string name;
      for (const char c : std::string(info.param.name))
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return name;
    });

TEST(Luhn, Table) {
  struct Case {
    const char* digits;
    bool valid;
  };
  for (const Case& c : {Case{"4111111111111111", true}, Case{"4111111111111112", false}, Case{"378282246310005", true},
                        Case{"6011111111111117", true}, Case{"4222222222222", true}, Case{"1234567890123456789", false},
                        Case{"0000000000000", true}})
    EXPECT_EQ(luhn_valid(c.digits), c.valid) << c.digits;
}

TEST(ShannonEntropy, CountsCharactersNotBytes) {
  EXPECT_DOUBLE_EQ(shannon_entropy("aaaa"), 0.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("aabb"), 1.0);
  EXPECT_DOUBLE_EQ(shannon_entropy("abcd"), 2.0);
  // Four two-byte characters, all distinct: 2 bits, not 3.
  EXPECT_DOUBLE_EQ(shannon_entropy("\u00E9\u00E8\u00EA\u00EB"), 2.0);
}

TEST(LooksLikePassword, NonAsciiLettersBelongToNoClass) {
  // Sixteen distinct characters but only one ASCII class besides them.
  EXPECT_FALSE(looks_like_password("\u00E9\u00E8\u00EA\u00EB\u00E0\u00E2\u00F4\u00FBabcdefgh"));
  EXPECT_TRUE(looks_like_password("\u00E9\u00E8\u00EA\u00EBAb1$cD2%eF3&gH4"));
}

// Hostile shapes must stay linear: a catastrophic-backtracking engine would
// take hours here, a linear one milliseconds.
TEST(MaskSensitive, HostileInputsStayFast) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = 2 << 20;
  EXPECT_EQ(mask_sensitive(std::string(n, 'a')), std::nullopt);
  std::string digits;
  while (digits.size() < n) digits += "1 ";
  EXPECT_EQ(mask_sensitive(digits), std::nullopt);
  std::string keys;
  while (keys.size() < n) keys += "key=";
  // The first value runs to the end: "=" may occur in a value.
  EXPECT_EQ(mask_sensitive(keys), "key=" + S);
  std::string many;
  while (many.size() < n) many += "pwd=abcdefgh ";
  const auto masked = mask_sensitive(many);
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(masked->substr(0, 4 + S.size()), "pwd=" + S);
  // A 50 MB name in front of one assignment: the match start lies 50 MB
  // back, and finding it must not recurse or rescan.
  std::string name(50u << 20, 'a');
  const auto long_name = mask_sensitive(name + "_key=abcdefgh");
  ASSERT_TRUE(long_name.has_value());
  EXPECT_EQ(long_name->size(), name.size() + 5 + S.size());
  // Generous: it tells hours from seconds, also on a loaded machine or under a sanitizer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
}  // namespace quendaro
