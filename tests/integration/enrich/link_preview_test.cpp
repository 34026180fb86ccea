// Link previews against loopback servers the test controls, with the real
// libcurl client, a real history.sqlite and real PNG files.
#include <sqlite3.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "enrich/link_preview.hpp"
#include "history/history.hpp"
#include "history/paths.hpp"
#include "support/loopback_http_server.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace quendaro::testing {
namespace {

using namespace std::chrono_literals;

// --- Image fixtures ----------------------------------------------------------

std::string png_chunk(std::string_view type, std::string_view data) {
  // Builds one PNG chunk: the data length as four big-endian bytes, then type and data, then the
  // CRC-32 of type and data, as the PNG format lays it out.
  std::string out;
  // Appends v with the most significant byte first.
  auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  // The CRC starts from 0, zlib's initial value, and covers the type as well as the data.
  be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return out;
}

// Writes a real PNG through save_png into a temporary directory and returns its bytes. The
// directory is removed when the function returns.
std::string png_file(std::uint32_t width, std::uint32_t height) {
  TempDir dir;
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    // Red counts up with the pixel index and wraps to 0 after 250. Green and blue stay 0, and
    // every pixel is opaque.
    image.pixels[i] = static_cast<std::uint8_t>(i / 4 % 251);
    image.pixels[i + 3] = 255;
  }
  EXPECT_TRUE(save_png(image, dir / "x.png"));
  return read_bytes(dir / "x.png");
}

// A valid 2×2 PNG grown to exactly `size` bytes by a private ancillary chunk,
// which decoders skip.
std::string png_of_size(std::size_t size) {
  const std::string png = png_file(2, 2);
  // The last 12 bytes are the IEND chunk, which has no data: just length, type and CRC.
  const std::size_t iend = png.size() - 12;
  // The padding chunk adds 12 bytes of its own. For example, an 80-byte PNG and a size of 100 give
  // 8 padding bytes, since 80 + 12 + 8 = 100. size must be at least png.size() + 12.
  const std::size_t padding = size - png.size() - 12;
  // The new chunk goes just before IEND, which must stay last in the file.
  return png.substr(0, iend) + png_chunk("quEn", std::string(padding, 'p')) + png.substr(iend);
}

// A small PNG whose header claims 100000×100000 pixels.
std::string png_claiming_huge_size() {
  // IHDR data starts with width and height as big-endian bytes, followed by the fixed fields.
  std::string ihdr;
  for (std::uint32_t v : {100000u, 100000u})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // The image data is a single short row of zeros, so the file stays small while only its header
  // claims the large size.
  std::string row(1 + 400, '\0');
  uLongf length = compressBound(row.size());
  std::string idat(length, '\0');
  // compressBound sizes a buffer that compress cannot overrun. length is then trimmed to the bytes
  // actually written.
  compress(reinterpret_cast<Bytef*>(idat.data()), &length, reinterpret_cast<const Bytef*>(row.data()), row.size());
  idat.resize(length);
  // The PNG file signature followed by the three chunks.
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// A PNG of transparent pixels, deflated row by row without holding them
// all: 11000×11000 gives a body of under half a megabyte that decodes to
// 484 MB.
std::string blank_png(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  // A single deflate stream runs across all rows, so besides the compressed output only one row
  // and one 64 KiB buffer are ever held.
  z_stream stream{};
  deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  // Each row is a zero filter byte followed by four zero bytes per pixel.
  std::string row(1 + std::size_t{width} * 4, '\0'), idat;
  char out[1 << 16];
  for (std::uint32_t y = 0; y < height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    // deflate is called again whenever it fills the whole buffer, because that means it may have
    // more to write. Z_FINISH on the last row makes it emit the end of the stream.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
      idat.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  // Frees the stream's internal state once all output has been collected.
  deflateEnd(&stream);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) + png_chunk("IEND", "");
}

// A decodable PNG on the local disk, as a file: address.
const std::string& local_png_url() {
  // Static, so the file lives for the rest of the program while later cases use its address. The
  // lambda writes the file once, on the first call.
  static TempDir dir;
  static const std::string url = [] {
    write_bytes(dir / "local.png", png_file(4, 4));
    return "file://" + (dir / "local.png").string();
  }();
  return url;
}

std::string html_page(std::string_view head) { return "<html><head>" + std::string(head) + "</head></html>"; }

// --- A store with one copied address ------------------------------------------

class Preview {
 public:
  // Opens a fresh history.sqlite in its own temporary directory, inserts one clip whose text is
  // the address, and builds the real HTTP client.
  explicit Preview(const std::string& address) {
    auto opened = open_history(dir_.path(), 1000);
    EXPECT_TRUE(opened);
    history_ = std::move(*opened);
    Clip clip;
    clip.id = history_->take_id();
    clip.text = address;
    id_ = insert_clip(*history_, clip, RichData{}, 1000).id;
    auto client = build_http_client();
    EXPECT_TRUE(client) << client.error();
    client_ = std::move(*client);
  }

  // Runs one preview for this clip. Only "clipboard-updated", the event that sends the history, is
  // counted.
  void run(const std::string& address) {
    LinkPreviewContext context{*client_, *history_,
                               [this](std::string_view event, std::string) {
                                 std::lock_guard lock(mutex_);
                                 if (event == "clipboard-updated") ++events_;
                               },
                               kMaxLinkImageDecodedBytes};
    fetch_link_preview(context, id_, address);
  }

  // Reads the clip back through the History. This expects the clip to still be listed.
  Clip clip() { return *find_clip(*history_, id_); }
  bool listed() { return find_clip(*history_, id_).has_value(); }
  void remove() { ASSERT_TRUE(history_->remove(id_)); }
  int events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The path where a link image for this clip is written, whether or not one exists.
  std::filesystem::path link_file() { return link_image_path(history_->images_dir, id_); }
  // link_title (or "NULL") and link_image of the row, read through a connection of its own.
  std::pair<std::string, int> row() {
    // A separate connection reads what is on disk rather than what the History object holds.
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "history.sqlite").c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT link_title, link_image FROM clips WHERE id = ?1", -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(id_));
    // {"missing", -1} is kept when no row matches, which lets a test tell that a deleted row was
    // not written again.
    std::pair<std::string, int> out{"missing", -1};
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* title = sqlite3_column_text(stmt, 0);
      // A NULL link_title becomes the string "NULL", so it compares directly with
      // c.title.value_or("NULL").
      out = {title ? reinterpret_cast<const char*>(title) : "NULL", sqlite3_column_int(stmt, 1)};
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  HttpClient& client() { return *client_; }

 private:
  // Declared first, so the directory is destroyed last, after history_ and client_ have been
  // released.
  TempDir dir_;
  std::unique_ptr<History> history_;
  std::unique_ptr<HttpClient> client_;
  std::uint64_t id_ = 0;
  // Guards events_, because run may execute on a thread other than the one that reads events().
  std::mutex mutex_;
  int events_ = 0;
};

// --- The table -----------------------------------------------------------------

struct Servers {
  // Two loopback addresses give two distinct hosts for cases in which a page moves to another
  // host.
  LoopbackHttpServer first{"127.0.0.1"};
  LoopbackHttpServer second{"127.0.0.2"};
};

struct PreviewCase {
  const char* name;
  std::function<void(Servers&)> serve;  // the copied address is first.url("/page")
  std::optional<std::string> title;     // expected link_title; none with stored=false means untouched
  bool stored;                          // the clip was updated and the history sent
  bool link_image = false;
  // The expected stored width and height, checked only when link_image is true.
  std::pair<std::uint32_t, std::uint32_t> image_size{0, 0};
};

// Serves head inside a minimal HTML page at /page with the given Content-Type. The "no
// Content-Type" case passes an empty type.
void page_on(LoopbackHttpServer& server, std::string_view head, std::string_view type = "text/html; charset=utf-8") {
  server.route("/page", http_response(200, type, html_page(head)));
}

// Serves the page on the first server, which is the host of the copied address.
void page(Servers& s, std::string_view head, std::string_view type = "text/html; charset=utf-8") {
  page_on(s.first, head, type);
}

const std::vector<PreviewCase>& cases() {
  // Static, so the table is built once. Each case's serve runs again against fresh servers.
  static const std::vector<PreviewCase> table = {
      {"twitter title before og title wins",
       [](Servers& s) {
         page(s, R"(<meta name="twitter:title" content="First"><meta property="og:title" content="Second">)");
       },
       "First", true},
      {"empty og title gives no title despite a title element",
       [](Servers& s) { page(s, R"(<meta property="og:title" content=""><title>Fallback</title>)"); }, std::nullopt,
       false},
      {"capitals and single quotes",
       [](Servers& s) { page(s, "<META PROPERTY='OG:TITLE' CONTENT='Loud &amp; clear'>"); }, "Loud & clear", true},
      {"unquoted values give nothing, the title element is used",
       [](Servers& s) { page(s, "<meta property=og:title content=Bare><title>From the element</title>"); },
       "From the element", true},
      {"multi-line title with white space runs and two nbsp",
       [](Servers& s) { page(s, "<title>\n   Multi \t\t line\n\ttitle A&nbsp;&nbsp;B  \r\n</title>"); },
       "Multi line title A  B", true},
      {"bare-path image on a page that redirected to another host",
       [](Servers& s) {
         // The page is reached only through a redirect to the second server, so "/img.png" must
         // resolve against that final host, not the copied one.
         s.first.route("/page", http_redirect(s.second.url("/moved")));
         s.second.route("/moved",
                        http_response(200, "text/html", html_page(R"(<meta property="og:image" content="/img.png">)")));
         s.second.route("/img.png", http_response(200, "image/png", png_file(100, 50)));
       },
       std::nullopt,
       true,
       true,
       {100, 50}},
      {"image address with entities, resolved relatively",
       [](Servers& s) {
         // The &amp; in the attribute is decoded before the relative address is resolved against
         // /page, which gives the route below.
         page(s, R"(<title>T</title><meta property="og:image:url" content="pics/a.png?x=1&amp;y=2">)");
         // The image is served with an empty Content-Type and is still accepted.
         s.first.route("/pics/a.png?x=1&y=2", http_response(200, "", png_file(3, 3)));
       },
       "T",
       true,
       true,
       {3, 3}},
      {"plain text", [](Servers& s) { page(s, "<title>T</title>", "text/plain"); }, std::nullopt, false},
      {"no Content-Type", [](Servers& s) { page(s, "<title>T</title>", ""); }, std::nullopt, false},
      {"TEXT/HTML in capitals", [](Servers& s) { page(s, "<title>T</title>", "TEXT/HTML"); }, std::nullopt, false},
      {"xhtml qualifies", [](Servers& s) { page(s, "<title>X</title>", "application/xhtml+xml"); }, "X", true},
      {"a 404 page with HTML",
       [](Servers& s) { s.first.route("/page", http_response(404, "text/html", html_page("<title>T</title>"))); },
       std::nullopt, false},
      {"page body of exactly 1048576 bytes",
       [](Servers& s) {
         std::string body = html_page("<title>Big</title>");
         // Padded with spaces to exactly PAGE_BODY_LIMIT bytes. The title sits near the start, so
         // only the size decides the outcome.
         body.resize(PAGE_BODY_LIMIT, ' ');
         s.first.route("/page", http_response(200, "text/html", body));
       },
       "Big", true},
      {"page body of 1048577 bytes",
       [](Servers& s) {
         std::string body = html_page("<title>Big</title>");
         // One byte over the limit: the whole page is refused, even though the title would be
         // found.
         body.resize(PAGE_BODY_LIMIT + 1, ' ');
         s.first.route("/page", http_response(200, "text/html", body));
       },
       std::nullopt, false},
      {"image body of exactly 4194304 bytes",
       [](Servers& s) {
         page(s, R"(<title>T</title><meta property="og:image" content="/i.png">)");
         // A valid 2×2 PNG of exactly IMAGE_BODY_LIMIT bytes is accepted and stored at 2×2.
         s.first.route("/i.png", http_response(200, "image/png", png_of_size(IMAGE_BODY_LIMIT)));
       },
       "T",
       true,
       true,
       {2, 2}},
      {"image body of 4194305 bytes",
       [](Servers& s) {
         page(s, R"(<title>T</title><meta property="og:image" content="/i.png">)");
         // One byte over the limit: the title is still stored, but no image is.
         s.first.route("/i.png", http_response(200, "image/png", png_of_size(IMAGE_BODY_LIMIT + 1)));
       },
       "T", true, false},
      {"image that does not download, with a title",
       [](Servers& s) { page(s, R"(<title>T</title><meta property="og:image" content="/missing.png">)"); }, "T", true,
       false},
      {"image that does not download, without a title",
       [](Servers& s) { page(s, R"(<meta property="og:image" content="/missing.png">)"); }, std::nullopt, false},
      {"image that does not decode, with a title",
       [](Servers& s) {
         page(s, R"(<title>T</title><meta property="og:image" content="/i.png">)");
         // The download succeeds, but the bytes are not an image.
         s.first.route("/i.png", http_response(200, "image/png", "not an image"));
       },
       "T", true, false},
      {"image that does not decode, without a title",
       [](Servers& s) {
         page(s, R"(<meta property="twitter:image" content="/i.png">)");
         s.first.route("/i.png", http_response(200, "image/png", "not an image"));
       },
       std::nullopt, true, false},
      {"2000x2000 image stored as 420x420",
       [](Servers& s) {
         page(s, R"(<meta property="og:image" content="/i.png">)");
         // Fitted within 800×420 with its proportions kept: 420/2000 = 0.21 scales both sides to
         // 420.
         s.first.route("/i.png", http_response(200, "image/png", png_file(2000, 2000)));
       },
       std::nullopt,
       true,
       true,
       {420, 420}},
      // The client speaks only http and https, also when redirected.
      {"page redirected to file:", [](Servers& s) { s.first.route("/page", http_redirect("file:///etc/hostname")); },
       std::nullopt, false},
      {"image address on file:",
       [](Servers& s) { page(s, "<title>T</title><meta property=\"og:image\" content=\"" + local_png_url() + "\">"); },
       "T", true, false},
      {"image redirected to file:",
       [](Servers& s) {
         page(s, R"(<title>T</title><meta property="og:image" content="/i.png">)");
         // An http image address that redirects to the file: address of a decodable local PNG.
         s.first.route("/i.png", http_redirect(local_png_url()));
       },
       "T", true, false},
      {"image address with letters beyond ASCII, encoded in upper case",
       [](Servers& s) {
         // ü is requested as its UTF-8 bytes, percent-encoded in upper-case hex, matching the
         // route below.
         page(s, "<meta property=\"og:image\" content=\"/b\u00fcld.png\">");
         s.first.route("/b%C3%BCld.png", http_response(200, "image/png", png_file(5, 4)));
       },
       std::nullopt,
       true,
       true,
       {5, 4}},
      {"PNG header claiming 100000x100000",
       [](Servers& s) {
         page(s, R"(<title>T</title><meta property="og:image" content="/i.png">)");
         // A small file whose header claims dimensions too large to accept.
         s.first.route("/i.png", http_response(200, "image/png", png_claiming_huge_size()));
       },
       "T", true, false},
  };
  return table;
}

TEST(LinkPreview, PagesAndImages) {
  // Each case gets new servers and a new store, so nothing carries over between cases.
  for (const PreviewCase& c : cases()) {
    SCOPED_TRACE(c.name);
    Servers servers;
    c.serve(servers);
    const std::string address = servers.first.url("/page");
    Preview preview(address);
    preview.run(address);

    const Clip clip = preview.clip();
    EXPECT_EQ(preview.events(), c.stored ? 1 : 0);
    EXPECT_EQ(clip.link_title, c.title);
    // The clip, its database row and the link file on disk must all agree.
    EXPECT_EQ(clip.link_image, c.link_image);
    const auto [row_title, row_image] = preview.row();
    EXPECT_EQ(row_title, c.title.value_or("NULL"));
    EXPECT_EQ(row_image, c.link_image ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(preview.link_file()), c.link_image);
    if (c.link_image) {
      auto stored = load_image_file(preview.link_file());
      ASSERT_TRUE(stored);
      EXPECT_EQ(std::make_pair(stored->width, stored->height), c.image_size);
    }
  }
}

TEST(LinkPreview, RequestsCarryOnlyTheUserAgentAndTheClientDefaults) {
  Servers servers;
  page(servers, "<title>T</title>");
  Preview preview(servers.first.url("/page"));
  preview.run(servers.first.url("/page"));
  const auto requests = servers.first.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  std::string head = requests[0];
  // Skips the request line, then takes each header line up to the empty line that ends the
  // headers, keeping the name before ':'.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    if (line.empty()) break;
    names.push_back(line.substr(0, line.find(':')));
    at = end;
  }
  // Exactly these three headers, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept"}));
  EXPECT_NE(head.find("\r\nUser-Agent: " + std::string(kHttpUserAgent) + "\r\n"), std::string::npos) << head;
}

TEST(LinkPreview, FiveRedirectsAreFollowedSixFail) {
  for (int redirects : {5, 6}) {
    SCOPED_TRACE(redirects);
    LoopbackHttpServer server;
    // Route rI redirects to rI+1, so N redirects lead from /r0 to /rN, which serves the page.
    for (int i = 0; i < redirects; ++i)
      server.route("/r" + std::to_string(i), http_redirect("/r" + std::to_string(i + 1)));
    server.route("/r" + std::to_string(redirects), http_response(200, "text/html", html_page("<title>End</title>")));
    Preview preview(server.url("/r0"));
    preview.run(server.url("/r0"));
    // Five redirects are followed; a sixth makes the fetch fail, with nothing stored.
    EXPECT_EQ(preview.clip().link_title, redirects == 5 ? std::optional<std::string>("End") : std::nullopt);
    EXPECT_EQ(preview.events(), redirects == 5 ? 1 : 0);
  }
}

// Both waits run at once: a server that never answers, and one that stops in
// the middle of the body. The time limit covers connecting to the last byte.
TEST(LinkPreview, EightSecondLimitEndsASilentServer) {
  LoopbackHttpServer server;
  server.route("/silent", HttpReply{"", true});
  std::string body = html_page("<title>Never finished</title>") + std::string(10000, ' ');
  server.route("/stalls", HttpReply{http_response(200, "text/html", body), false, 2000});
  auto timed = [&](std::string path) {
    // Each fetch runs on its own thread, so the test waits about eight seconds in total rather
    // than twice that.
    return std::async(std::launch::async, [&server, path] {
      Preview preview(server.url(path));
      const auto start = std::chrono::steady_clock::now();
      preview.run(server.url(path));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_FALSE(preview.clip().link_title) << path;
      EXPECT_EQ(preview.events(), 0) << path;
      return seconds;
    });
  };
  auto silent = timed("/silent"), stalls = timed("/stalls");
  for (double seconds : {silent.get(), stalls.get()}) {
    // Neither fetch ends early, because both servers keep their connections open; the lower bound
    // shows the limit itself ended them.
    EXPECT_GE(seconds, 7.9);
    EXPECT_LT(seconds, 14.0);  // ended by the 8 s limit: the server holds on for good
  }
}

// The failure rule for a clip that goes while its preview runs: its row is
// not brought back, the link image written for it stays, and the history is
// still sent.
TEST(LinkPreview, AClipDeletedDuringItsPreviewStillSendsTheHistory) {
  LoopbackHttpServer server;
  page_on(server, R"(<title>T</title><meta property="og:image" content="/i.png">)");
  // The image comes 3 s after its request, time enough to delete the clip.
  server.route("/i.png", HttpReply{http_response(200, "image/png", png_file(10, 10)), false, SIZE_MAX, 0, 3000ms});
  Preview preview(server.url("/page"));
  std::thread running([&] { preview.run(server.url("/page")); });
  // Polls every 5 ms, for up to 20 s, until both the page and the image have been requested. Only
  // then is the clip deleted, while the image reply is still held back.
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       server.requests().size() < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requests().size(), 2u);
  preview.remove();
  running.join();

  EXPECT_EQ(preview.events(), 1);
  EXPECT_FALSE(preview.listed());
  // -1 is row()'s value when no row matches the id.
  EXPECT_EQ(preview.row().second, -1) << "no row was written again";
  EXPECT_TRUE(std::filesystem::exists(preview.link_file()));
}

// A preview is shown at most 800×420: images far beyond a large photo are
// refused from their header, before their pixels cost any memory, while
// ordinary large ones are fitted in.
TEST(LinkPreview, PreviewImagesAreLimitedToWhatThePreviewShows) {
  struct SizeCase {
    std::uint32_t width, height;
    std::pair<std::uint32_t, std::uint32_t> stored;  // {0, 0}: refused
  };
  // 2400×1260 scales by 1/3 to 800×420, meeting both limits at once. 4000×3000 scales by 420/3000
  // = 0.14 to 560×420. 11000×11000 is refused outright.
  const SizeCase cases[] = {
      {11000, 11000, {0, 0}},
      {2400, 1260, {800, 420}},
      {4000, 3000, {560, 420}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    LoopbackHttpServer server;
    page_on(server, R"(<title>T</title><meta property="og:image" content="/i.png">)");
    server.route("/i.png", http_response(200, "image/png", blank_png(c.width, c.height)));
    Preview preview(server.url("/page"));
    // Measures the growth in peak memory from here through the run.
    const PeakGrowth peak;
    preview.run(server.url("/page"));
    const bool refused = c.stored.first == 0;
    EXPECT_EQ(preview.clip().link_title, "T");
    EXPECT_EQ(preview.clip().link_image, !refused);
    if (refused) {
      // Decoding all 484 MB of pixels would far exceed this 64 MiB bound.
      EXPECT_LT(peak.mib(), 64.0) << "the image was decoded";
    } else {
      auto stored = load_image_file(preview.link_file());
      ASSERT_TRUE(stored);
      EXPECT_EQ(std::make_pair(stored->width, stored->height), c.stored);
    }
  }
}

TEST(LinkPreview, OtherProtocolsAreRefusedByTheClient) {
  LoopbackHttpServer server;
  for (const char* scheme : {"dict", "ftp", "gopher", "telnet"}) {
    SCOPED_TRACE(scheme);
    // Points at the same server's port, so any connection the client made would show in
    // connections().
    const std::string address = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/x";
    Preview preview(address);
    // The client refuses each of these schemes, and a preview of such an address sends no event.
    EXPECT_FALSE(preview.client().get(address));
    preview.run(address);
    EXPECT_EQ(preview.events(), 0);
  }
  // No connection was made at all: each refusal came before connecting.
  EXPECT_EQ(server.connections(), 0);
  // Nor may a page send the client there.
  server.route("/page", http_redirect("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  Preview preview(server.url("/page"));
  preview.run(server.url("/page"));
  EXPECT_EQ(preview.events(), 0);
  // The single connection is the request for the page.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace quendaro::testing
