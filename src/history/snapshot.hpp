#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/clip.hpp"
#include "util/events.hpp"
#include "util/settings.hpp"

namespace quendaro {

class History;

// Copies of the list, newest first: the list's texts are already cut to their
// first 2000 code points, with `truncated` set when they were, and so are the
// masked renderings (a huge text's is as long); the page gets a long one's
// start, as it gets a long text's.
std::vector<Clip> history_snapshot(History& history);

// The clip list: a compact JSON array of one sixteen-key object per clip.
// Texts must be valid UTF-8, as every text in History is.
std::string write_clip_list_json(std::span<const Clip> clips);

// The same into `out` (replacing its content), reusing its capacity: a list
// of thousands of long clips is tens of megabytes, and fresh memory of that
// size costs more to fault in than the writing itself.
void write_clip_list_json(std::span<const Clip> clips, std::string& out);

// Sends "clipboard-updated" with the clip list. No store lock is held while
// sending.
void emit_history(History& history, const EmitFn& emit);

// What the after-store step needs from the application.
struct AfterStoreHooks {
  SettingsSnapshotFn settings;
  // Starts text recognition of the image file for clip `id`; returns at once.
  std::function<void(std::filesystem::path image_file, std::uint64_t id)> start_text_recognition;
  // Starts a link preview of `address` for clip `id`; returns at once.
  std::function<void(std::uint64_t id, std::string address)> start_link_preview;
};

// A text clip whose whole text is a web address a preview may be fetched
// for: starts with "https://" or "http://", holds no Unicode white space, and
// is not masked.
bool is_previewable_link(const Clip& clip);

// After every store attempt: sends the history, then for a newly stored clip
// (`stored` set) starts text recognition (image, recognizeText on) or a link
// preview (previewable text, linkPreviews on).
void after_clip_stored(History& history, const EmitFn& emit, const AfterStoreHooks& hooks,
                       const std::optional<Clip>& stored);

}  // namespace quendaro
