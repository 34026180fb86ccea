#pragma once
// A release feed for the updater tests: a test certificate authority and
// server certificates made by openssl (for 127.0.0.1, for another name, and
// one the authority never signed), two minisign key pairs made by the real
// minisign tool, the https feed server, and a fake installed tree whose
// launcher starts a program that is a shell script printing its version.
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.hpp"
#include "support/tar_archive.hpp"
#include "support/temp_dir.hpp"

namespace quendaro::testing {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string package_name(const std::string& version) { return "quendaro-" + version + "-linux-x86_64.tar.gz"; }

// The files of one release: the launcher starts the program beside it
// (through any links to it), which prints its version (and, when
// QUENDARO_TEST_RAN is set, writes how it was started into that file).
inline std::vector<TarEntry> release_files(const std::string& version) {
  using Kind = TarEntry::Kind;
  return {
      {Kind::File, "quendaro", "#!/bin/sh\nexec \"$(dirname \"$(readlink -f \"$0\")\")/quendaro-app\" \"$@\"\n", 0755},
      {Kind::File, "quendaro-app",
       "#!/bin/sh\n[ -n \"$QUENDARO_TEST_RAN\" ] && echo \"$0 " + version + "\" > \"$QUENDARO_TEST_RAN\"\necho " +
           version + "\n",
       0755},
      {Kind::Folder, "webext", "", 0755},
      {Kind::File, "webext/libquendaro_webext.so", "extension " + version},
      {Kind::Folder, "share/icons/hicolor/32x32/apps", "", 0755},
      {Kind::File, "share/icons/hicolor/32x32/apps/org.quendaro.Quendaro.png", "icon " + version},
  };
}

// feed_server.py on 127.0.0.1 serving `www` with one certificate.
class FeedServer {
 public:
  FeedServer(const fs::path& www, const fs::path& cert, const fs::path& key)
      : process_(std::vector<std::string>{"python3", QUENDARO_FEED_SERVER, www.string(), cert.string(), key.string()}) {
    auto line = process_.read_line(std::chrono::seconds(20));
    if (!line || !line->starts_with("port ")) throw std::runtime_error("the feed server did not start");
    port_ = std::stoi(line->substr(5));
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The paths requested since the last call (waits `quiet` for stragglers).
  std::vector<std::string> requests(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    std::vector<std::string> out;
    while (auto line = process_.read_line(quiet))
      if (line->starts_with("GET ")) out.push_back(line->substr(4));
    return out;
  }

 private:
  PeerProcess process_;
  int port_ = 0;
};

class Feed {
 public:
  Feed() {
    fs::create_directories(dir_ / "www/updates");
    // The test authority, and what the servers may present.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Quendaro test authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    certificate("feed", "subjectAltName=IP:127.0.0.1", true);
    certificate("other-name", "subjectAltName=DNS:updates.other.test", true);
    certificate("unknown-authority", "subjectAltName=IP:127.0.0.1", false);
    for (const char* key : {"trusted", "other"}) {
      auto made = run_peer(
          {"minisign", "-G", "-W", "-f", "-p", (dir_ / key).string() + ".pub", "-s", (dir_ / key).string() + ".key"},
          {}, std::chrono::seconds(30));
      if (made.status != 0) throw std::runtime_error("minisign could not make a key pair");
    }
    server_ = std::make_unique<FeedServer>(www(), dir_ / "feed.pem", dir_ / "feed.key");
  }

  std::string url(const std::string& path) const { return server_->url(path); }
  std::string endpoint() const { return url("/updates/latest.json"); }
  // The test authority: the client is given it instead of the system's.
  std::string ca_file() const { return path("ca.pem"); }
  std::string pubkey(const char* key = "trusted") const {
    return base64(read_bytes(dir_ / (std::string(key) + ".pub")));
  }
  fs::path www() const { return dir_ / "www"; }
  // Another server on the same files with the certificate `name` ("other-name", "unknown-authority").
  std::unique_ptr<FeedServer> server_with(const std::string& name) const {
    return std::make_unique<FeedServer>(www(), dir_ / (name + ".pem"), dir_ / (name + ".key"));
  }

  // Signs with the real minisign; returns the .minisig text.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, const char* key = "trusted",
                   bool legacy = false) const {
    write_bytes(dir_ / "to-sign", bytes);
    std::vector<std::string> argv{"minisign", "-S",
                                  "-s",       (dir_ / key).string() + ".key",
                                  "-m",       (dir_ / "to-sign").string(),
                                  "-x",       (dir_ / "to-sign.minisig").string(),
                                  "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run_peer(argv, {}, std::chrono::seconds(30)).status != 0) throw std::runtime_error("minisign -S failed");
    return read_bytes(dir_ / "to-sign.minisig");
  }

  void put(const std::string& path, const std::string& bytes) {
    for (const char* special : {".redirect", ".stall", ".endless"}) fs::remove(www() / (path + special));
    write_bytes(www() / path, bytes);
  }
  void redirect(const std::string& path, const std::string& location) {
    write_bytes(www() / (path + ".redirect"), location);
  }
  // `path` answers with the start of a body, then stalls.
  void stall(const std::string& path) { write_bytes(www() / (path + ".stall"), ""); }
  // `path` answers with `bytes` zero bytes and no Content-Length.
  void endless(const std::string& path, std::size_t bytes) {
    write_bytes(www() / (path + ".endless"), std::to_string(bytes));
  }
  void clear() {
    fs::remove_all(www() / "updates");
    fs::create_directories(www() / "updates");
  }

  // The paths requested since the last call (waits `quiet` for stragglers).
  std::vector<std::string> requests(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    return server_->requests(quiet);
  }

 private:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    if (run_peer(args, {}, std::chrono::seconds(30)).status != 0)
      throw std::runtime_error("openssl could not make a test certificate");
  }
  // <name>.pem and <name>.key, signed by the test authority or by itself.
  void certificate(const std::string& name, const std::string& alt_names, bool by_authority) const {
    std::vector<std::string> args{"req",
                                  "-x509",
                                  "-newkey",
                                  "ec",
                                  "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1",
                                  "-nodes",
                                  "-keyout",
                                  (dir_ / (name + ".key")).string(),
                                  "-out",
                                  (dir_ / (name + ".pem")).string(),
                                  "-days",
                                  "2",
                                  "-subj",
                                  "/CN=" + name,
                                  "-addext",
                                  alt_names};
    if (by_authority)
      args.insert(args.end(),
                  {"-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-addext", "basicConstraints=CA:FALSE"});
    openssl(args);
  }

  TempDir dir_;
  std::unique_ptr<FeedServer> server_;
};

// <prefix>/lib/quendaro/<version>/..., current -> <version>, bin/quendaro
// (the launcher through `current`).
struct FakeInstall {
  TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path root = prefix / "lib/quendaro";

  explicit FakeInstall(const std::string& version = "1.0.30") {
    fs::create_directories(root / version);
    for (const auto& f : release_files(version)) {
      fs::path p = root / version / f.name;
      if (f.kind == TarEntry::Kind::Folder) {
        fs::create_directories(p);
      } else {
        write_bytes(p, f.content_or_target);
        fs::permissions(p, fs::perms(f.mode));
      }
    }
    fs::create_directory_symlink(version, root / "current");
    fs::create_directories(prefix / "bin");
    fs::create_symlink("../lib/quendaro/current/quendaro", prefix / "bin/quendaro");
  }
  fs::path running_program(const std::string& version = "1.0.30") const { return root / version / "quendaro-app"; }
  // What the installed launcher prints when run.
  std::string launcher_output() const {
    auto r = run_peer({(prefix / "bin/quendaro").string()});
    return r.status == 0 ? r.out : "(exit " + std::to_string(r.status.value_or(-1)) + ")";
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace quendaro::testing
