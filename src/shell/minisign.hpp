// Minisign signatures checked with libsodium: Ed25519 over the file
// ("Ed", legacy) or over its BLAKE2b-512 hash ("ED"), the key id of the
// signature against the key's, and the global signature over the signature
// and its trusted comment.
//
//   auto key = MinisignKey::parse(public_key_file_text);
//   auto comment = verify_minisign(*key, signature_file_text, file_bytes);
//   if (comment) use(*comment);   // the verified trusted comment
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  // The text of a public-key file (an optional "untrusted comment:" line,
  // then the Base64 key line), or the Base64 key line alone.
  static Expected<MinisignKey> parse(std::string_view text);
};

// The trusted comment when `signature` (the text of a .minisig file) is
// well formed, made with `key` (its key id) and its trusted comment verifies;
// the file itself is not looked at, so this can run before a download.
Expected<std::string> check_minisign_signature(const MinisignKey& key, std::string_view signature);

// The trusted comment when `signature` (the text of a .minisig file) signs
// `data` with `key`; otherwise a readable error.
Expected<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

// Decodes standard Base64 (with padding); nothing on malformed input.
Expected<std::string> decode_base64(std::string_view text);

}  // namespace quendaro
