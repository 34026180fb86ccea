// URI lists both ways: the splitter for reads and the encoder for writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture/clipboard_writers.hpp"
#include "x11/uri_list.hpp"

namespace quendaro {
namespace {

TEST(SplitUriList, KeepsDecodedPathsOfFileLines) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"file:///home/u/My%20File.txt", {"/home/u/My File.txt"}},
      {"file:///a\r\nfile:///b\r\n", {"/a", "/b"}},
      {"file:///a\nfile:///b", {"/a", "/b"}},
      {"file:///a\r\r\n", {"/a\r"}},  // only one trailing CR is removed
      {"# comment\nhttps://example.com/x\nfile://host/share/x", {"host/share/x"}},
      {"file://", {""}},
      {"file:/", {}},
      {"FILE:///upper", {}},
      {"file:///%C3%BC%2f%zz%4", {"/ü/%zz%4"}},     // malformed escapes stay as written
      {"file:///bad%FF\nfile:///good", {"/good"}},  // invalid UTF-8 after decoding: dropped
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) {
    // Labels each failure with its input, since all cases share one test.
    SCOPED_TRACE(c.list);
    EXPECT_EQ(split_uri_list(c.list), c.paths);
  }
}

TEST(FileUri, PercentEncodesExactlyTheUnsafeBytes) {
  EXPECT_EQ(file_uri_for_path("/tmp/a b.txt"), "file:///tmp/a%20b.txt");
  EXPECT_EQ(file_uri_for_path("/tmp/ü.txt"), "file:///tmp/%C3%BC.txt");
  EXPECT_EQ(file_uri_for_path("/x/!$&'()*+,-.:=@_~"), "file:///x/!$&'()*+,-.:=@_~");
  // The explicit length of 21 is the slash plus twenty bytes, each of which must become an
  // uppercase %XX escape.
  EXPECT_EQ(file_uri_for_path(std::string("/\"#%;<>?[\\]^`{|}\x01\x1f\x7f\x80\xff", 21)),
            "file:///%22%23%25%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D%01%1F%7F%80%FF");
  // What the splitter reads back is the path we wrote.
  const std::string odd = "/dir/a b%c#d?ü";
  // The path holds a literal "%c", so the encoder must escape "%" for the decoder to give back the
  // same text.
  EXPECT_EQ(split_uri_list(file_uri_for_path(odd)), std::vector<std::string>{odd});
}

TEST(FileUri, ListResolvesLinksAndSkipsMissingFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quendaro-uri-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "real");
  std::ofstream(dir / "real" / "f.txt") << "x";
  std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
  // Expected URIs use the resolved directory, because the temp directory may itself sit behind a
  // link.
  const std::string real = std::filesystem::canonical(dir).string();
  const std::vector<std::string> paths = {(dir / "alias" / "f.txt").string(), (dir / "missing").string(),
                                          (dir / "real" / "." / ".." / "real" / "f.txt").string()};
  // Both spellings reach the same real file and both stay, joined by CRLF with no trailing CRLF,
  // while the missing path is left out.
  EXPECT_EQ(uri_list_for_paths(paths), "file://" + real + "/real/f.txt\r\nfile://" + real + "/real/f.txt");
  const std::vector<std::string> none = {(dir / "missing").string()};
  EXPECT_EQ(uri_list_for_paths(none), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quendaro
