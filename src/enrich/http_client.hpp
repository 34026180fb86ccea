#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.hpp"

namespace quendaro {

// Sent with every request, and the only header the program adds.
inline constexpr std::string_view kHttpUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Quendaro";

struct HttpTransfer;

// A GET whose final response head has arrived; its body has not been read
// yet (read_body_limited does that). Dropping it ends the transfer.
class HttpResponse {
 public:
  explicit HttpResponse(std::unique_ptr<HttpTransfer> transfer);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  // The address after every redirect that was followed.
  const std::string& final_url() const;
  // The first Content-Type field of the final response, its bytes as sent
  // (surrounding blanks removed), or nothing when there was none.
  const std::optional<std::string>& content_type() const;

 private:
  friend std::optional<std::string> read_body_limited(HttpResponse response, std::size_t limit);
  std::unique_ptr<HttpTransfer> transfer_;
};

// The one client of the run: 8 s total per request (connect to last body
// byte), redirects followed up to 5, only http and https spoken (for the
// address, every redirect and every image), the User-Agent above and
// nothing else added. Shared by concurrent tasks without locking: every
// request gets its own transfer.
class HttpClient {
 public:
  // GETs `address` and returns once the final response head is in (or the
  // request failed: bad address, connection, TLS, time limit, too many
  // redirects, a refused protocol).
  Expected<HttpResponse> get(const std::string& address) const;

 private:
  friend Expected<std::unique_ptr<HttpClient>> build_http_client();
  HttpClient() = default;
};

Expected<std::unique_ptr<HttpClient>> build_http_client();

// Reads the body piece by piece as it arrives; nothing when reading fails or
// the body grows beyond `limit` bytes (reading stops at the first piece that
// crosses it; exactly `limit` bytes are accepted).
std::optional<std::string> read_body_limited(HttpResponse response, std::size_t limit);

// `reference` resolved against the absolute address `base` (an absolute
// reference is taken as it is); nothing when either does not parse.
std::optional<std::string> resolve_url(const std::string& base, std::string_view reference);

}  // namespace quendaro
