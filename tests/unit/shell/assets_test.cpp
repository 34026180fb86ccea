/*
 * Tests the embedded web assets, content types by extension, and PayloadStore. Each asset key must
 * decompress to the bytes of its source file and match the stored original size. PayloadStore
 * hands a payload out a set number of times, then forgets it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "shell/assets.hpp"
#include "shell/payload_store.hpp"

namespace quendaro {
// The asset table built from the files under tests/integration/shell/assets.
const AssetTable& unit_test_assets();
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, EveryFileIsEmbeddedCompressedAndDecompressesToItsBytes) {
  const auto& table = unit_test_assets();
  const std::string root = QUENDARO_SOURCE_DIR "/tests/integration/shell/assets";
  std::vector<std::string> keys;
  for (const auto& e : table.entries()) keys.push_back(std::string(e.key));
  // Keys are listed in sorted order, each with a leading slash.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/assets/app.js", "/assets/style.css", "/assets/worker.js", "/index.html"}));
  for (const auto& key : keys) {
    auto content = table.get(key);
    ASSERT_TRUE(content) << key;
    EXPECT_EQ(*content, read_file(root + key)) << key;
    const AssetEntry* e = table.find(key);
    EXPECT_EQ(e->original_size, content->size());
  }
  EXPECT_FALSE(table.get("/missing.html"));
  // A lookup needs the leading slash: "index.html" without it is not found.
  EXPECT_FALSE(table.get("index.html"));
}

TEST(Assets, CorruptStreamGivesNothing) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  // Bytes that are not a valid brotli stream give an empty result rather than a partial buffer.
  EXPECT_FALSE(brotli_decompress(junk, sizeof junk, 10));
}

TEST(Assets, ContentTypeByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/index-rJsmYliN.js", "text/javascript"},
               {"/a/b.CSS", "text/css"},
               {"/quendaro-mark.svg", "image/svg+xml"},
               {"/x.png", "image/png"},
               {"/noext", "application/octet-stream"},
               {"/dir.js/file", "application/octet-stream"}};
  // The extension is matched without regard to case (".CSS"), and only in the last path component,
  // so "/dir.js/file" has none.
  for (const auto& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
}

TEST(PayloadStore, EachPayloadIsHandedOutToItsReadersOnly) {
  PayloadStore store;
  // The payload is put with 2 readers: two takes return it, the third gets nullptr, an unknown id
  // also gets nullptr, and the store is then empty.
  auto id = store.put(std::make_shared<const std::string>("[1]"), 2);
  EXPECT_EQ(*store.take(id), "[1]");
  EXPECT_EQ(*store.take(id), "[1]");
  EXPECT_EQ(store.take(id), nullptr);
  EXPECT_EQ(store.take(id + 100), nullptr);
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace quendaro
