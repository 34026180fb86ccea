// The page scan, entity decoding, Content-Type test, address resolution and
// the size-checked image decoder, without any network.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enrich/link_preview.hpp"
#include "support/temp_dir.hpp"

namespace quendaro::testing {
namespace {

TEST(PageScan, MetaTagsAndTitleElement) {
  struct Case {
    const char* html;
    std::optional<std::string> title, image;
  };
  const std::vector<Case> cases = {
      {R"(<meta property="og:image" content="a.png"><meta name="twitter:image" content="b.png">)", std::nullopt,
       "a.png"},
      // A later attribute of the same role replaces the earlier one.
      {R"(<meta name="og:image" property="og:title" content="x" content="T">)", "T", std::nullopt},
      // A tag whose key is neither kind, or that lacks a content, is skipped.
      {R"(<meta property="og:type" content="website"><meta property="og:title"><meta property="og:title" content="Second">)",
       "Second", std::nullopt},
      // Values are kept as written; only keys are lower-cased.
      {R"(<meta property="OG:IMAGE" content="Pic.PNG">)", std::nullopt, "Pic.PNG"},
      // <metadata> is not a meta tag; a title's own attributes are skipped.
      {R"(<metadata property="og:title" content="No"><title lang="en">Yes</title>)", "Yes", std::nullopt},
      // The title runs lazily to the first closing tag, across lines and in any case.
      {"<TITLE>One</title><title>Two</title>", "One", std::nullopt},
      {"<title>a\n<b>c</TITLE>", "a <b>c", std::nullopt},
      // Unicode white space (NBSP, ideographic space) collapses too.
      {"<title>\u00a0A\u3000\u3000B\u2029</title>", "A B", std::nullopt},
      // White space only, or nothing, is no title.
      {"<title> \t </title>", std::nullopt, std::nullopt},
      {"<title>unclosed", std::nullopt, std::nullopt},
      // Names are ASCII only: the Kelvin sign is no k, so no attribute starts
      // at "x\u212a" and the quoted text after it is read as one.
      {"<meta property=\"og:title\" x\u212a=\"content='Y'\">", "Y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const PageMeta meta = scan_page(c.html);
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.image_url, c.image);
  }
}

TEST(PageScan, EntitiesInTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&amp;lt;b&amp;gt;", "<b>"},  // &amp; first, so an escaped entity ends decoded
      {"&quot;&#39;&#x27;&lt;&gt;&nbsp;", "\"''<> "},
      {"&#34;&apos;&eacute;&#X27;&AMP;", "&#34;&apos;&eacute;&#X27;&AMP;"},
      {"a&&amp;b", "a&&b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_html_entities(in), out) << in;
}

TEST(PageScan, HtmlContentType) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"text/html", true},
      {"text/html; charset=ISO-8859-1", true},
      {"application/xhtml+xml", true},
      {"x\thtml", true},
      {"TEXT/HTML", false},
      {"text/plain", false},
      {std::nullopt, false},
      {"text/html\x7f", false},
      {"text/html; title=\xc3\xa9", false},
  };
  for (const auto& [value, html] : cases) EXPECT_EQ(is_html_content_type(value), html) << value.value_or("(none)");
}

TEST(PageScan, AddressResolution) {
  const std::string base = "http://127.0.0.2:8080/dir/page.html?q=1#top";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/img.png", "http://127.0.0.2:8080/img.png"},
      {"img.png", "http://127.0.0.2:8080/dir/img.png"},
      {"../up.png", "http://127.0.0.2:8080/up.png"},
      {"?v=2", "http://127.0.0.2:8080/dir/page.html?v=2"},
      {"//127.0.0.1:9/x.png", "http://127.0.0.1:9/x.png"},
      {"https://example.test/a.png", "https://example.test/a.png"},
      {"  /sp.png\n", "http://127.0.0.2:8080/sp.png"},
      {"", "http://127.0.0.2:8080/dir/page.html?q=1"},
      {"http://", std::nullopt},
      // Bytes beyond ASCII as the URL standard writes them; escapes already
      // in the address stay as written.
      {"/b\u00fcld.png", "http://127.0.0.2:8080/b%C3%BCld.png"},
      {"\u00e9t\u00e9/a.png?\u00fc=1#\u00fc", "http://127.0.0.2:8080/dir/%C3%A9t%C3%A9/a.png?%C3%BC=1#%C3%BC"},
      {"http://127.0.0.1:9/\u00fc.png", "http://127.0.0.1:9/%C3%BC.png"},
      {"//127.0.0.1:9/\u00fc.png", "http://127.0.0.1:9/%C3%BC.png"},
      {"/a%c3%bc.png", "http://127.0.0.2:8080/a%c3%bc.png"},
  };
  for (const auto& [reference, resolved] : cases) EXPECT_EQ(resolve_url(base, reference), resolved) << reference;
}

TEST(PreviewImage, DecodedSizeIsCheckedAgainstTheLimit) {
  TempDir dir;
  RgbaImage image{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 200)};
  ASSERT_TRUE(save_png(image, dir / "a.png"));
  const std::string png = read_bytes(dir / "a.png");
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
  const auto fits = decode_preview_image(bytes, 100 * 50 * 4);
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, image);
  EXPECT_FALSE(decode_preview_image(bytes, 100 * 50 * 4 - 1));
  EXPECT_FALSE(decode_preview_image(bytes.first(20), 1u << 30));  // cut inside the header
  const std::string junk = "GIF89a but not really";
  EXPECT_FALSE(
      decode_preview_image(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()), 1u << 30));
}

}  // namespace
}  // namespace quendaro::testing
