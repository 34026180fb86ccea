#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quendaro {

// Eight U+2022 bullets: stands for a token, a secret value or a key body.
inline constexpr std::string_view SECRET_MASK = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
// Put before the last four digits of a card number.
inline constexpr std::string_view CARD_MASK =
    "\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 ";
// The whole rendering of a password-like text: sixteen bullets.
inline constexpr std::string_view PASSWORD_MASK =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
// The generic header line that replaces any private-key block.
inline constexpr std::string_view PRIVATE_KEY_HEADER = "-----BEGIN PRIVATE KEY-----";

// The masked rendering of a clip text, or none when nothing sensitive was
// found. Linear in the text's length; accepts any bytes.
std::optional<std::string> mask_sensitive(std::string_view text);

// `trimmed` must already be stripped of white space at both ends.
bool looks_like_password(std::string_view trimmed);

// `digits`: 13 to 19 ASCII digits.
bool luhn_valid(std::string_view digits);

// Bits per character (Unicode scalar value) of the text.
double shannon_entropy(std::string_view text);

}  // namespace quendaro
