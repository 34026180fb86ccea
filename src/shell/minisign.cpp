/*
 * Checks minisign public keys and signatures with libsodium. Text is split into non-empty lines,
 * an optional untrusted comment line is dropped, and Base64 lines decode to fixed layouts: a
 * 42-byte key and a 74-byte signature, each starting with a two-letter algorithm and an 8-byte key
 * id. parse_signature does every check that needs no file data, including the global signature
 * over the trusted comment. check_minisign_signature stops there, while verify_minisign then
 * checks the file bytes, hashing them first for "ED". init_sodium runs before any decoding or
 * verifying.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quendaro {
namespace {

std::string_view strip_cr(std::string_view s) {
  // Only the line end: a trusted comment is signed with its inner and trailing blanks.
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Blank lines are dropped, so a trailing newline or an empty line does not change the line counts
// the parsers check.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = strip_cr(text.substr(i, nl - i));
    if (!line.empty()) out.push_back(line);
    i = nl + 1;
  }
  return out;
}

// Bytes are printed from the last to the first. Example: bytes 01 followed by seven zero bytes
// print as 0000000000000001.
std::string hex_id(const std::uint8_t* id) {
  // Minisign prints key ids as the little-endian 64-bit number.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

bool init_sodium() {
  // The static is set once, on first use, and the result is kept, so a failed start is reported on
  // every later call too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Expected<std::string> decode_base64(std::string_view text) {
  if (!init_sodium()) return Unexpected{"the cryptography library could not be initialised"};
  // Each 4 characters decode to at most 3 bytes, and 3 spare bytes cover a length that is not a
  // multiple of 4. Example: the 56 characters of a 42-byte key leave room for 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The end check fails any decode that stopped before the last character, so trailing text is not
  // silently ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Unexpected{"not valid Base64"};
  out.resize(len);
  return out;
}

Expected<MinisignKey> MinisignKey::parse(std::string_view text) {
  auto all = lines(text);
  if (!all.empty() && all.front().starts_with("untrusted comment:")) all.erase(all.begin());
  // Exactly one line must remain, so extra text around the key line is refused.
  if (all.size() != 1) return Unexpected{"the update public key is not a minisign public key"};
  auto raw = decode_base64(all.front());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of public key, and only an "Ed" key is
  // accepted.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return Unexpected{"the update public key is not a minisign Ed25519 public key"};
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

namespace {

struct ParsedSignature {
  std::string sig;  // algorithm (2), key id (8), Ed25519 signature (64)
  std::string comment;
};

// Everything that can be checked without the signed file.
Expected<ParsedSignature> parse_signature(const MinisignKey& key, std::string_view signature) {
  if (!init_sodium()) return Unexpected{"the cryptography library could not be initialised"};
  auto all = lines(signature);
  if (!all.empty() && all.front().starts_with("untrusted comment:")) all.erase(all.begin());
  constexpr std::string_view kTrusted = "trusted comment: ";
  // After the optional untrusted comment come the signature line, the trusted comment line and the
  // global signature line, in that order.
  if (all.size() != 3 || !all[1].starts_with(kTrusted)) return Unexpected{"the package signature is malformed"};
  auto sig = decode_base64(all[0]);
  auto global = decode_base64(all[2]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is a bare
  // 64-byte Ed25519 signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return Unexpected{"the package signature is malformed"};
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data());
  if (sig->compare(0, 2, "ED") != 0 && sig->compare(0, 2, "Ed") != 0)
    return Unexpected{"the package signature uses an unknown algorithm"};
  // A key id that differs is reported with both ids, before any signature is checked.
  if (std::memcmp(sig_bytes + 2, key.key_id.data(), 8) != 0)
    return Unexpected{"the package is signed with another key (key id " + hex_id(sig_bytes + 2) + ", expected " +
                      hex_id(key.key_id.data()) + ")"};
  // The trusted comment is covered by the global signature: signature bytes then the comment.
  std::string comment(all[1].substr(kTrusted.size()));
  // The message under the global signature is the 64 signature bytes, without algorithm or key id,
  // followed by the comment text.
  std::string signed_part(reinterpret_cast<const char*>(sig_bytes + 10), crypto_sign_BYTES);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.public_key.data()) != 0)
    return Unexpected{"the trusted comment of the package signature does not verify"};
  // sig keeps all 74 bytes, so callers find the signature at offset 10.
  return ParsedSignature{std::move(*sig), std::move(comment)};
}

}  // namespace

Expected<std::string> check_minisign_signature(const MinisignKey& key, std::string_view signature) {
  auto parsed = parse_signature(key, signature);
  if (!parsed) return Unexpected{parsed.error()};
  return std::move(parsed->comment);
}

Expected<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  auto parsed = parse_signature(key, signature);
  if (!parsed) return Unexpected{parsed.error()};
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(parsed->sig.data());
  int verified;
  // "ED" signs the unkeyed 64-byte BLAKE2b hash of the data; the only other algorithm that gets
  // past parse_signature is "Ed", which signs the data itself.
  if (parsed->sig.compare(0, 2, "ED") == 0) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes + 10, hash, sizeof hash, key.public_key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes + 10, reinterpret_cast<const unsigned char*>(data.data()),
                                           data.size(), key.public_key.data());
  }
  if (verified != 0) return Unexpected{"the package signature does not verify"};
  return std::move(parsed->comment);
}

}  // namespace quendaro
