#include "enrich/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace quendaro {

static_assert(kHttpUserAgent.size() == 97);

namespace {

constexpr long kTotalTimeLimitMs = 8000;
constexpr long kMaxRedirects = 5;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// libcurl speaks many protocols unless told otherwise; a copied address or a
// redirect must not reach file:, dict:, gopher: and the like.
CURLcode restrict_to_http(CURL* easy) {
#if LIBCURL_VERSION_NUM >= 0x075500
  CURLcode code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  CURLcode code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS});
#endif
  return code;
}

}  // namespace

// One request driven through a multi handle of its own, so the caller can
// stop between the response head and the body.
struct HttpTransfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool added = false;

  // Head phase: the first body piece pauses the transfer until the body is
  // asked for.
  bool reading_body = false;
  bool body_waiting = false;
  std::string body;
  std::size_t limit = 0;

  bool done = false;
  CURLcode result = CURLE_OK;

  std::optional<std::string> content_type;  // of the response being received
  long status = 0;
  std::string final_url;

  ~HttpTransfer() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      t->content_type.reset();  // a new response (after a redirect or a 1xx)
    } else if (!t->content_type && starts_with_ascii_case(line, "content-type:")) {
      line.remove_prefix(13);
      while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
      while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
      t->content_type = std::string(line);
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    if (!t->reading_body) {
      t->body_waiting = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the piece and hands it over again
    }
    t->body.append(data, length);
    if (t->body.size() > t->limit) return 0;  // ends the transfer with a write error
    return length;
  }

  // Runs the transfer until `stop()` holds or it ends. curl_multi_poll
  // wakes for the transfer's own time limit too.
  template <typename Stop>
  void drive(Stop stop) {
    while (!done && !stop()) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          done = true;
          result = message->data.result;
        }
      }
      if (done || stop()) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const { return transfer_->status; }
const std::string& HttpResponse::final_url() const { return transfer_->final_url; }
const std::optional<std::string>& HttpResponse::content_type() const { return transfer_->content_type; }

namespace {

// Every option of the shared client; a failing one means libcurl cannot give
// the client we promise.
CURLcode configure(CURL* easy) {
  CURLcode code = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // timeouts without signals: many threads use it
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTotalTimeLimitMs);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kHttpUserAgent).c_str());
  if (code == CURLE_OK) code = restrict_to_http(easy);
  return code;
}

}  // namespace

Expected<HttpResponse> HttpClient::get(const std::string& address) const {
  auto t = std::make_unique<HttpTransfer>();
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (!t->multi || !t->easy) return Unexpected{"cannot start a transfer"};
  CURLcode code = configure(t->easy);
  if (code == CURLE_OK) code = curl_easy_setopt(t->easy, CURLOPT_URL, address.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(t->easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  if (code == CURLE_OK) code = curl_easy_setopt(t->easy, CURLOPT_HEADERDATA, t.get());
  if (code == CURLE_OK) code = curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  if (code == CURLE_OK) code = curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, t.get());
  if (code != CURLE_OK) return Unexpected{curl_easy_strerror(code)};
  if (curl_multi_add_handle(t->multi, t->easy) != CURLM_OK) return Unexpected{"cannot start a transfer"};
  t->added = true;

  HttpTransfer& transfer = *t;
  transfer.drive([&] { return transfer.body_waiting; });
  if (transfer.done && transfer.result != CURLE_OK) return Unexpected{curl_easy_strerror(transfer.result)};
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  char* url = nullptr;
  if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) t->final_url = url;
  return HttpResponse(std::move(t));
}

std::optional<std::string> read_body_limited(HttpResponse response, std::size_t limit) {
  HttpTransfer& t = *response.transfer_;
  t.reading_body = true;
  t.limit = limit;
  if (t.body_waiting) {
    t.body_waiting = false;
    // Unpausing may hand over the kept piece at once, through on_body.
    if (curl_easy_pause(t.easy, CURLPAUSE_CONT) != CURLE_OK) return std::nullopt;
  }
  if (t.body.size() > limit) return std::nullopt;
  t.drive([] { return false; });
  if (t.result != CURLE_OK || t.body.size() > limit) return std::nullopt;
  return std::move(t.body);
}

Expected<std::unique_ptr<HttpClient>> build_http_client() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return Unexpected{curl_easy_strerror(global)};
  // Prove once that this libcurl takes every setting.
  CURL* probe = curl_easy_init();
  if (!probe) return Unexpected{"cannot create a transfer"};
  const CURLcode code = configure(probe);
  curl_easy_cleanup(probe);
  if (code != CURLE_OK) return Unexpected{curl_easy_strerror(code)};
  return std::unique_ptr<HttpClient>(new HttpClient());
}

namespace {

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Where the reference's path begins: after its scheme and authority, when
// it has them.
std::size_t path_start(std::string_view reference) {
  std::size_t at = 0;
  const std::size_t colon = reference.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_letter(reference[0]) &&
      std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
    at = colon + 1;
  if (reference.substr(at).starts_with("//")) {
    at = reference.find_first_of("/?#", at + 2);
    if (at == std::string_view::npos) at = reference.size();
  }
  return at;
}

// Bytes beyond ASCII after the host, percent-encoded in upper case as the
// URL standard writes them; libcurl would write lower-case hex, which a
// server matching paths exactly does not find. The host is left to libcurl.
std::string encode_beyond_ascii(std::string_view reference) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t start = path_start(reference);
  std::string out(reference.substr(0, start));
  for (const char c : reference.substr(start)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve_url(const std::string& base, std::string_view reference) {
  // As the URL standard does before parsing: no leading or trailing C0
  // controls or spaces, no tabs or line breaks anywhere.
  while (!reference.empty() && is_c0_or_space(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && is_c0_or_space(reference.back())) reference.remove_suffix(1);
  std::string cleaned;
  for (char c : reference)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  cleaned = encode_beyond_ascii(cleaned);

  UrlHandle handle;
  if (!handle.url || curl_url_set(handle.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // An empty reference is the base itself, without its fragment.
  CURLUcode code = cleaned.empty() ? curl_url_set(handle.url, CURLUPART_FRAGMENT, nullptr, 0)
                                   : curl_url_set(handle.url, CURLUPART_URL, cleaned.c_str(), 0);
  if (code != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(handle.url, CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

}  // namespace quendaro
