/*
 * Checks for and installs signed updates of the program. Updater::make checks the configured
 * endpoint, key and running version and fills in default options. check() fetches the release
 * document into memory and returns an Update only when the version is newer and the entry for this
 * target has an https url and a signature. download_and_install() first matches the signature's
 * trusted comment against that Update. It then streams the package into an unnamed file in the
 * tree's root, verifies the mapped bytes and hands them to InstalledTree::install.
 * updater_facility registers the SelfUpdate state and points the app's restart at the newly
 * installed program.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/update_install.hpp"
#include "util/fs.hpp"

namespace quendaro {
namespace {

// Limits only the connection phase; the whole transfer is bounded separately by the time limit
// passed to fetch.
constexpr long kConnectSeconds = 20;

// Into `data`, or straight into `fd` when it is open.
struct Body {
  // Collects the body only when fd is closed (negative).
  std::string data;
  int fd = -1;
  // Bytes accepted so far across all callbacks, in either mode; compared with limit before each
  // chunk is kept.
  std::size_t size = 0;
  // No default: fetch sets it to the same limit it gives curl.
  std::size_t limit;
  // Set when a chunk would pass the limit, so fetch can tell this stop apart from a write failure,
  // since both return 0 to curl.
  bool too_large = false;
  // The error code from write_all, 0 while every write succeeded.
  int write_error = 0;
};

// Write callback for curl. Returning less than the chunk size makes curl abort the transfer, so 0
// is the stop signal and the flags in Body tell fetch why it stopped. Example: with limit 1048576
// and size 1048000, a 16384-byte chunk gives 1064384, which is over the limit, so none of that
// chunk is kept.
std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * n;
  if (body->size + bytes > body->limit) {
    body->too_large = true;
    return 0;
  }
  if (body->fd >= 0) {
    body->write_error = write_all(body->fd, std::string_view(ptr, bytes));
    if (body->write_error != 0) return 0;
  } else {
    body->data.append(ptr, bytes);
  }
  // Counted only after the chunk is stored, so size never includes a rejected chunk.
  body->size += bytes;
  return bytes;
}

// Whole MiB rounded down by shifting out 20 bits: kMaxPackageBytes (256 << 20) prints as "256
// MiB".
std::string size_text(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// One GET on an updater-only handle: https for the request and every
// redirect, a time limit and a size limit. The body is the result, or with
// `fd` open it is written there and the result is empty.
Expected<std::string> fetch(const std::string& url, const std::string& what, std::size_t limit,
                            std::chrono::seconds time_limit, const UpdaterOptions& options, const std::string& agent,
                            int fd = -1) {
  static std::once_flag init;
  // curl_global_init must run before any handle is made; call_once makes concurrent first fetches
  // run it exactly once.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The handle holds pointers to both until its cleanup, so they are made first and go after it.
  Body body{{}, fd, 0, limit};
  // Starts empty, so when curl leaves it empty the message falls back to curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = "";
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Unexpected{"could not start a download of the " + what};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only https is allowed, both for the first request and, on the next line, for every redirect.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, long(time_limit.count()));
  // Keeps curl from using signals for its timeouts, because fetch runs on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Lets curl refuse a body whose announced length already exceeds the limit; on_body enforces the
  // limit when no length is announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // With a CA file, the CA path is cleared, so only that file's certificates are trusted.
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  CURLcode rc = curl_easy_perform(h);
  // Checked before rc: when on_body stops the transfer, curl reports a generic write error, and
  // these flags hold the real cause.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return Unexpected{"the " + what + " is larger than " + size_text(limit)};
  if (body.write_error != 0)
    return Unexpected{"could not keep the downloaded " + what + ": " + os_error_text(body.write_error)};
  if (rc != CURLE_OK)
    return Unexpected{"could not download the " + what + " from " + url + ": " +
                      (*error ? error : curl_easy_strerror(rc))};
  // curl succeeds on any HTTP status, so a 404 or 206 still reaches this point and is refused
  // unless it is 200.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200)
    return Unexpected{"the update server answered HTTP " + std::to_string(status) + " for the " + what + " at " + url};
  // When the body went to fd, data stayed empty, so the result is an empty string.
  return std::move(body.data);
}

std::string url_file_name(const std::string& url) {
  auto end = url.find_first_of("?#");
  auto path = url.substr(0, end);
  return path.substr(path.rfind('/') + 1);
}

// "version:1.0.31 file:name.tar.gz" (blank-separated, in any order, other words ignored).
std::optional<std::string> comment_value(const std::string& comment, std::string_view key) {
  std::istringstream words(comment);
  std::string word;
  while (words >> word)
    if (word.size() > key.size() && word.compare(0, key.size(), key) == 0 && word[key.size()] == ':')
      return word.substr(key.size() + 1);
  return std::nullopt;
}

// A file in `dir` that has no name (or loses it at once), only ours to read
// and write: nothing else can open the package before it is verified, and
// no leftover stays when the process ends.
Expected<int> private_file(const std::filesystem::path& dir) {
  // O_TMPFILE makes a file with no name. O_EXCL also keeps it from ever being linked into the file
  // system later.
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a fresh name, never through a link, unlinked at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path name = dir / (".download-" + std::to_string(getpid()) + "-" + std::to_string(g_random_int()));
    fd = open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Removing the name right after creating it leaves the file reachable only through fd.
      unlink(name.c_str());
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return Unexpected{"cannot make a private file for the download in " + dir.string() + ": " + os_error_text(errno)};
}

// A read-only view of a whole file; unmapped (its pages given back) when it goes.
class MappedFile {
 public:
  // A failed fstat or mmap, or an empty file, leaves data_ null, so bytes() returns an empty view
  // rather than an error.
  explicit MappedFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = std::size_t(st.st_size);
      }
    }
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  // Copying is deleted because two owners would unmap the same pages twice.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // "" stands in for a null pointer, so the view is never built from nullptr.
  std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// On failure read_symlink sets ec and returns an empty path, which then becomes the default
// program path.
std::filesystem::path running_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

// Chosen at compile time from the architecture macros and used as the key under "platforms". An
// unlisted architecture gets "linux-unknown", which only matches if the document lists that key.
std::string update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Checks every input before building anything, so a returned Updater always has a parsed key, a
// parsed running version and a non-empty target.
Expected<Updater> Updater::make(const UpdaterConfig& config, const std::string& running_version,
                                UpdaterOptions options) {
  if (config.endpoints.size() != 1) return Unexpected{"the updater needs exactly one endpoint"};
  const std::string& endpoint = config.endpoints.front();
  if (!endpoint.starts_with("https://") || !endpoint.ends_with("/updates/latest.json") ||
      endpoint.size() <= std::string_view("https:///updates/latest.json").size())
    return Unexpected{"the update endpoint \"" + endpoint + "\" is not an https address of /updates/latest.json"};
  // The configured key is Base64 of the whole key file, so it is decoded before MinisignKey parses
  // it.
  auto key_file = decode_base64(config.pubkey);
  if (!key_file) return Unexpected{"the update public key is not Base64 text"};
  auto key = MinisignKey::parse(*key_file);
  if (!key) return Unexpected{key.error()};
  auto running = SemVer::parse(running_version);
  if (!running) return Unexpected{"the running version \"" + running_version + "\" is not a semantic version"};
  if (options.target.empty()) options.target = update_target();
  // Filled in here, so later calls never see an empty program unless reading /proc/self/exe
  // failed.
  if (options.program.empty()) options.program = running_program();
  Updater u;
  u.endpoint_ = endpoint;
  u.key_ = *key;
  u.running_ = *running;
  u.options_ = std::move(options);
  return u;
}

Expected<std::optional<Update>> Updater::check() {
  // Names under ".invalid" never resolve; asking a name server anyway would only leak the question.
  std::string host = endpoint_.substr(8, endpoint_.find_first_of(":/", 8) - 8);
  if (host.ends_with(".invalid") || host == "invalid")
    return Unexpected{"no update feed is configured: the update host " + host +
                      " is a reserved name that never resolves"};
  auto text = fetch(endpoint_, "release document", kMaxReleaseDocumentBytes, options_.document_time_limit, options_,
                    "Quendaro-updater");
  if (!text) return Unexpected{text.error()};
  // Parsing without exceptions: malformed text yields a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Unexpected{"the release document is not a JSON object"};
  auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string()) return Unexpected{"the release document names no version"};
  std::string version = *version_it;
  auto offered = SemVer::parse(version);
  if (!offered) return Unexpected{"the release document's version \"" + version + "\" is not a semantic version"};
  // An equal or older version means no update. This is not an error, and the platform entry is not
  // read at all.
  if (compare_versions(*offered, running_) <= 0) return std::optional<Update>();

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return Unexpected{"the release document lists no platforms"};
  auto entry = platforms->find(options_.target);
  if (entry == platforms->end() || !entry->is_object())
    return Unexpected{"release " + version + " has no package for " + options_.target};
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return Unexpected{"release " + version + " for " + options_.target + " lacks its url or signature"};
  // The package URL must itself be https, besides fetch's own protocol limits.
  if (!url->get<std::string>().starts_with("https://"))
    return Unexpected{"the package address of release " + version + " is not https"};
  return std::optional<Update>(Update{version, *url, *signature});
}

Expected<void> Updater::download_and_install(const Update& update) {
  // Locating the tree comes first, so a program that is not installed fails before any network
  // use.
  auto tree = InstalledTree::locate(options_.program);
  if (!tree) return Unexpected{tree.error()};
  // Checked again because the Update passed in need not come from check().
  auto offered = SemVer::parse(update.version);
  if (!offered || compare_versions(*offered, running_) <= 0)
    return Unexpected{"release " + update.version + " is not newer than the running version"};

  // The signature's key and trusted comment first: a package that cannot pass is not downloaded.
  auto comment = check_minisign_signature(key_, update.signature);
  if (!comment) return Unexpected{comment.error()};
  auto signed_version = comment_value(*comment, "version");
  // The signed version must equal the announced one, which binds the signature to this exact
  // release.
  if (!signed_version || *signed_version != update.version)
    return Unexpected{"the package is signed as version \"" + signed_version.value_or("") +
                      "\", not as the announced " + update.version};
  auto signed_file = comment_value(*comment, "file");
  // The signed file name is compared with the last path part of the URL, not with any name the
  // server sends.
  if (!signed_file || *signed_file != url_file_name(update.url))
    return Unexpected{"the package is signed as file \"" + signed_file.value_or("") + "\", not as " +
                      url_file_name(update.url)};

  auto fd = private_file(tree->root());
  if (!fd) return Unexpected{fd.error()};
  // Closes the private file on every return path. It is declared before package, so the mapping is
  // released before the file is closed.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{*fd};
  auto fetched = fetch(update.url, "update package", kMaxPackageBytes, options_.package_time_limit, options_,
                       "Quendaro-updater", *fd);
  if (!fetched) return Unexpected{fetched.error()};
  // Maps the file after fetch has written all of it; a failed mapping gives empty bytes, and
  // verification then decides the outcome.
  const MappedFile package(*fd);
  // Nothing of the package is unpacked before this passes.
  if (auto verified = verify_minisign(key_, update.signature, package.bytes()); !verified)
    return Unexpected{verified.error()};

  // The mapping stays alive until this function returns, which covers the whole install.
  if (Expected<void> s = tree->install(update.version, package.bytes()); !s) return s;
  // Runs only after install succeeded, with the program path under the new current link.
  if (options_.on_installed) options_.on_installed(tree->current_program());
  return {};
}

// Captures the options by value; each time the setup runs, it builds a SelfUpdate from the app's
// updater settings and identity version.
FacilitySetup updater_facility(UpdaterOptions options) {
  return [options = std::move(options)](App& app) mutable -> Expected<void> {
    auto facility = std::make_shared<SelfUpdate>();
    facility->config = app.context().updater;
    facility->version = app.context().identity.version;
    facility->options = options;
    App* handle = &app;
    // Replaces any on_installed the caller set, so after an install the app's restart runs the new
    // program.
    facility->options.on_installed = [handle](const std::filesystem::path& program) {
      handle->set_restart_program(program.string());
    };
    app.manage(facility);
    return {};
  };
}

}  // namespace quendaro
