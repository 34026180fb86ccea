/*
 * Tests the settings record's two JSON forms (one compact line and an indented file text), the
 * parser of settings documents, the history-limit clamp, and the file reader and saver. Parsing is
 * strict and refuses the whole document on any fault. The file reader turns every fault into the
 * full default record and leaves the file as it was. Saving makes missing folders private, writes
 * a temporary file, then renames it over the target. Each test builds its own files inside a
 * TempDir, so the tests do not share disk state.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "util/settings.hpp"

namespace quendaro {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Keys follow the field order with no spaces; the whole text is 253 bytes.
constexpr std::string_view kDefaultCompact =
    R"({"shortcut":"CommandOrControl+Shift+V","launchAtLogin":false,"autoPaste":true,)"
    R"("captureImages":true,"showPreview":true,"historyLimit":1000,"copyScreenshots":false,)"
    R"("linkPreviews":false,"recognizeText":true,"maskSensitive":true,"showInScreenSharing":false})";

TEST(SettingsForms, DefaultCompactFormIsExact) {
  EXPECT_EQ(write_settings_json(Settings{}), kDefaultCompact);
  EXPECT_EQ(write_settings_json(Settings{}).size(), 253u);
}

TEST(SettingsForms, FileFormHasTwoSpaceIndentAndNoFinalLineFeed) {
  Settings s;
  s.shortcut = "Ctrl+\"Q\"\\é\x01";
  // The largest 64-bit value is written as it is, so serialising does not clamp.
  s.historyLimit = 18446744073709551615ull;
  std::string text = settings_file_text(s);
  EXPECT_TRUE(text.starts_with("{\n  \"shortcut\": \"Ctrl+\\\"Q\\\"\\\\é\\u0001\",\n  \"launchAtLogin\": false,\n"));
  EXPECT_NE(text.find("\n  \"historyLimit\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"showInScreenSharing\": false\n}"));
  // Eleven fields take one line each, and the two braces take two more. That makes 13 lines with
  // 12 line feeds and none after the closing brace.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);  // 13 lines
  // Both forms read back to the same record.
  EXPECT_EQ(*parse_settings_document(text), s);
  EXPECT_EQ(*parse_settings_document(write_settings_json(s)), s);
}

TEST(SettingsForms, ClampKeepsLimitWithinTwentyToTenThousand) {
  struct Case {
    std::uint64_t in, out;
  } cases[] = {{0, 20}, {19, 20}, {20, 20}, {1000, 1000}, {10000, 10000}, {10001, 10000}, {~0ull, 10000}};
  for (auto c : cases) EXPECT_EQ(clamp_history_limit(c.in), c.out) << c.in;
}

// Unknown keys are skipped, including nested objects. An array fills the fields by position, and
// missing elements keep their defaults. Surrounding whitespace is allowed, and a parsed
// historyLimit is not clamped, so 5 stays 5.
TEST(SettingsDocument, AcceptedDocuments) {
  Settings limit50;
  limit50.historyLimit = 50;
  Settings from_array;
  from_array.shortcut = "Alt+X";
  from_array.launchAtLogin = true;
  from_array.autoPaste = false;
  Settings limit5;
  limit5.historyLimit = 5;
  Settings huge;
  huge.historyLimit = 18446744073709551615ull;
  struct Case {
    const char* doc;
    Settings want;
  } cases[] = {
      {R"({"historyLimit": 50, "theme": "dark"})", limit50},
      {R"({"Theme": null, "HistoryLimit": "x"})", Settings{}},  // unknown keys skipped whatever their value
      {"{}", Settings{}},
      {"[]", Settings{}},
      {R"(["Alt+X", true, false])", from_array},
      {" \t\r\n{\"historyLimit\":5}\n ", limit5},
      {R"({"historyLimit":18446744073709551615})", huge},
      {R"({"historyLimit":50,"nested":{"a":1,"b":2}})", limit50},
  };
  for (const auto& c : cases) {
    auto parsed = parse_settings_document(c.doc);
    ASSERT_TRUE(parsed) << c.doc << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.want) << c.doc;
  }
}

TEST(SettingsDocument, RefusedDocuments) {
  // Twelve elements, one more than the eleven fields, so the array is refused.
  const std::string twelve = R"(["a",false,true,true,true,1000,false,false,true,true,false,true])";
  // Refused documents include empty or blank text, a byte-order mark, bad UTF-8 and a duplicate
  // key, even inside an ignored object. So are null for a known field, a number written with a
  // fraction or exponent, and -1 or 2^64. Further cases are a quoted number, 1 for a boolean, a
  // trailing comma or trailing text, and any top level that is not an object or an array of
  // strings and booleans.
  const char* cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "not json",
      "{\"shortcut\": \"\xff\xfe\"}",
      "\xff{}",
      twelve.c_str(),
      R"({"historyLimit": 50, "historyLimit": 60})",
      R"({"theme": 1, "x": {"a": 1, "a": 2}})",
      R"({"autoPaste": null})",
      R"({"shortcut": null})",
      R"({"historyLimit": 1000.0})",
      R"({"historyLimit": 1e3})",
      R"({"historyLimit": -1})",
      R"({"historyLimit": 18446744073709551616})",
      R"({"historyLimit": "1000"})",
      R"({"autoPaste": 1})",
      R"({"historyLimit": 50,})",
      R"({"historyLimit": 50} x)",
      R"({"historyLimit": 50}{})",
      R"("CommandOrControl+Shift+V")",
      "42",
      "null",
      "true",
      R"([1])",
  };
  for (const char* doc : cases) EXPECT_FALSE(parse_settings_document(doc)) << doc;
}

TEST(SettingsDocument, ErrorTextsNameTheExpectation) {
  using nlohmann::json;
  // A string at the top level fails with a message that names the expected struct.
  EXPECT_NE(settings_from_json(json("x")).error().find("struct Settings"), std::string::npos);
  EXPECT_NE(settings_from_json(json::array({"a", false, true, true, true, 1, false, false, true, true, false, 1}))
                .error()
                .find("fewer elements in array"),
            std::string::npos);
  EXPECT_NE(settings_from_json(json{{"autoPaste", nullptr}}).error().find("expected a boolean"), std::string::npos);
  // Values read before the failure are not kept: the caller gets only the error.
  EXPECT_FALSE(settings_from_json(json{{"historyLimit", 50}, {"autoPaste", 1}}));
}

// Even when an earlier field such as shortcut Alt+X is valid, the reader returns the whole default
// record, not a partial one. It leaves the file's bytes unchanged and creates no temporary file.
TEST(SettingsFile, EveryBadFileGivesTheWholeDefaultAndStaysUntouched) {
  TempDir dir;
  auto path = dir / "settings.json";
  const std::string twelve = R"(["Alt+X",true,false,false,false,50,true,true,false,false,true,false])";
  const std::string docs[] = {
      "",
      std::string("{\"shortcut\": \"\xC3\x28\", \"historyLimit\": 50}"),
      "{not json",
      twelve,
      R"({"shortcut": "Alt+X", "shortcut": "Alt+Y"})",
      R"({"shortcut": "Alt+X", "autoPaste": null})",
      R"({"shortcut": "Alt+X", "historyLimit": 1000.0})",
      R"({"shortcut": "Alt+X", "historyLimit": -1})",
  };
  for (const auto& doc : docs) {
    write_bytes(path, doc);
    EXPECT_EQ(read_settings_file(path), Settings{}) << doc;
    EXPECT_EQ(read_bytes(path), doc);
    EXPECT_FALSE(std::filesystem::exists(settings_temp_path(path)));
  }
}

// The file's historyLimit is kept as written, even 0 or 10001. A value above 2^53 - 1 becomes
// 10000, and a missing key gives the default 1000.
TEST(SettingsFile, HistoryLimitFromTheFileIsTakenAsWrittenUnlessThePageCannotHoldIt) {
  TempDir dir;
  const auto path = dir / "settings.json";
  struct Case {
    const char* doc;
    std::uint64_t limit;
  } cases[] = {
      {R"({"historyLimit": 0})", 0},
      {R"({"historyLimit": 5})", 5},
      {R"({"historyLimit": 10001})", 10001},
      {R"({"historyLimit": 9007199254740991})", 9007199254740991},  // 2^53 - 1: exact as a double
      {R"({"historyLimit": 9007199254740992})", 10000},
      {R"({"historyLimit": 18446744073709551615})", 10000},
      {R"({"autoPaste": false})", 1000},
  };
  for (const auto& c : cases) {
    write_bytes(path, c.doc);
    EXPECT_EQ(read_settings_file(path).historyLimit, c.limit) << c.doc;
    EXPECT_EQ(read_bytes(path), c.doc);
  }
}

// Runs read_settings_file in a child with bounded memory and time: a reader
// that waits on a FIFO or reads a device without end fails here instead of
// hanging the test. True when the child read the defaults.
bool reads_defaults_within_bounds(const std::filesystem::path& path) {
  // The child caps its address space at 512 MiB and sets a 20-second alarm. An endless read then
  // dies by signal or memory failure, so WIFEXITED is false and the result is false.
  pid_t child = ::fork();
  if (child == 0) {
    struct rlimit memory {
      // 512 << 20 is 536870912 bytes, used as both the soft and the hard limit.
      512ull << 20, 512ull << 20
    };
    ::setrlimit(RLIMIT_AS, &memory);
    ::alarm(20);
    ::_exit(read_settings_file(path) == Settings{} ? 0 : 1);
  }
  int status = 0;
  // A failed fork or a failed wait counts as a failure rather than a pass.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SettingsFile, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  const auto fifo = dir / "fifo" / "settings.json";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(reads_defaults_within_bounds(fifo)) << "a FIFO with no writer";

  const auto zero = dir / "zero" / "settings.json";
  std::filesystem::create_directories(zero.parent_path());
  std::filesystem::create_symlink("/dev/zero", zero);
  EXPECT_TRUE(reads_defaults_within_bounds(zero)) << "a link to /dev/zero";

  // Valid JSON, but past the cap.
  const auto big = dir / "settings.json";
  // The 20-byte document plus 2^20 + 1 spaces is 1048597 bytes and gives defaults. Plus 2^20 - 64
  // spaces it is 1048532 bytes and is read, so the cap lies between those sizes.
  write_bytes(big, R"({"historyLimit": 50})" + std::string((1u << 20) + 1, ' '));
  EXPECT_EQ(read_settings_file(big), Settings{});
  write_bytes(big, R"({"historyLimit": 50})" + std::string((1u << 20) - 64, ' '));
  EXPECT_EQ(read_settings_file(big).historyLimit, 50u);
}

// A missing path and a directory in the file's place both give defaults instead of an error.
TEST(SettingsFile, MissingOrUnreadableFileGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(read_settings_file(dir / "settings.json"), Settings{});
  std::filesystem::create_directory(dir / "settings.json");
  EXPECT_EQ(read_settings_file(dir / "settings.json"), Settings{});
}

// The extension is replaced with .json.tmp, so a name without an extension still gets
// settings.json.tmp.
TEST(SettingsFile, TempPathReplacesTheExtension) {
  EXPECT_EQ(settings_temp_path("/c/app/settings.json"), std::filesystem::path("/c/app/settings.json.tmp"));
  EXPECT_EQ(settings_temp_path("/c/app/settings"), std::filesystem::path("/c/app/settings.json.tmp"));
}

// Both missing folders are created with mode 0700. The file holds the indented file form, and the
// temporary file is gone after the rename.
TEST(SettingsFile, SaveCreatesPrivateConfigFolderAndWritesFileForm) {
  TempDir dir;
  auto folder = dir / "config" / "app.quendaro";
  auto path = folder / "settings.json";
  Settings s;
  s.historyLimit = 42;
  s.linkPreviews = true;
  auto saved = save_settings_file(path, s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_bytes(path), settings_file_text(s));
  EXPECT_EQ(read_settings_file(path), s);
  EXPECT_FALSE(std::filesystem::exists(settings_temp_path(path)));
  for (const auto& made : {dir / "config", folder}) {
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // An existing folder keeps its mode; the file is replaced whole.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  s.historyLimit = 43;
  ASSERT_TRUE(save_settings_file(path, s));
  EXPECT_EQ(read_settings_file(path).historyLimit, 43u);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The target is a directory, so the rename fails after the temporary file is written. That file
// stays behind with the full file text, and the directory's contents are untouched.
TEST(SettingsFile, FailedRenameReturnsErrorAndLeavesOldContentAndTempFile) {
  TempDir dir;
  auto path = dir / "settings.json";
  std::filesystem::create_directory(path);
  write_bytes(path / "keep", "old");
  auto saved = save_settings_file(path, Settings{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(read_bytes(path / "keep"), "old");
  EXPECT_EQ(read_bytes(settings_temp_path(path)), settings_file_text(Settings{}));
}

// A directory at the temporary name makes the write fail before any rename, so the old settings
// remain.
TEST(SettingsFile, FailedTempWriteLeavesOldFileUntouched) {
  TempDir dir;
  auto path = dir / "settings.json";
  write_bytes(path, "{\"historyLimit\": 77}");
  std::filesystem::create_directory(settings_temp_path(path));
  auto saved = save_settings_file(path, Settings{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(read_bytes(path), "{\"historyLimit\": 77}");
}

// A link at the temporary name is not followed: the linked file keeps its bytes and the saved file
// is regular.
TEST(SettingsFile, SaveNeverWritesThroughALinkAtTheTemporaryName) {
  TempDir dir;
  auto path = dir / "settings.json";
  write_bytes(dir / "victim", "the user's file");
  std::filesystem::create_symlink(dir / "victim", settings_temp_path(path));
  auto saved = save_settings_file(path, Settings{});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_bytes(dir / "victim"), "the user's file");
  EXPECT_EQ(read_bytes(path), settings_file_text(Settings{}));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// A linked config folder is refused with the exact message "a symbolic link", and nothing lands in
// the link's target.
TEST(SettingsFile, ConfigFolderThatIsALinkIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "app");
  auto saved = save_settings_file(dir / "app" / "settings.json", Settings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "a symbolic link");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
}

// A regular file in the folder chain makes folder creation fail with a non-empty error.
TEST(SettingsFile, UncreatableConfigFolderIsAnError) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  auto saved = save_settings_file(dir / "file" / "sub" / "settings.json", Settings{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

}  // namespace
}  // namespace quendaro
