#include "history/snapshot.hpp"

#include <mutex>

#include "history/history.hpp"
#include "history/paths.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

void opt_uint(JsonWriter& w, const std::optional<std::uint64_t>& value) {
  if (value)
    w.uint(*value);
  else
    w.raw("null");
}

// Every text in the store is valid UTF-8 (the store makes it so on the way
// in), so the list is written without validating again.
void opt_string(JsonWriter& w, const std::optional<std::string>& value) {
  if (value)
    w.valid_utf8_string(*value);
  else
    w.raw("null");
}

void write_clip(JsonWriter& w, const Clip& clip) {
  w.raw("{\"id\":");
  w.uint(clip.id);
  w.raw(",\"kind\":\"");
  w.raw(clip_kind_name(clip.kind));
  w.raw("\",\"text\":");
  w.valid_utf8_string(clip.text);
  w.raw(clip.truncated ? ",\"truncated\":true" : ",\"truncated\":false");
  w.raw(clip.rich ? ",\"rich\":true,\"width\":" : ",\"rich\":false,\"width\":");
  opt_uint(w, clip.width);
  w.raw(",\"height\":");
  opt_uint(w, clip.height);
  w.raw(",\"byteSize\":");
  opt_uint(w, clip.byte_size);
  w.raw(",\"filePaths\":[");
  for (std::size_t i = 0; i < clip.file_paths.size(); ++i) {
    if (i > 0) w.raw(',');
    w.valid_utf8_string(clip.file_paths[i]);
  }
  w.raw("],\"sourceApp\":");
  opt_string(w, clip.source_app);
  w.raw(",\"sourceBundle\":");
  opt_string(w, clip.source_bundle);
  w.raw(",\"copiedAt\":");
  w.uint(clip.copied_at);
  w.raw(",\"masked\":");
  opt_string(w, clip.masked);
  w.raw(",\"linkTitle\":");
  opt_string(w, clip.link_title);
  w.raw(clip.link_image ? ",\"linkImage\":true,\"ocrText\":" : ",\"linkImage\":false,\"ocrText\":");
  opt_string(w, clip.ocr_text);
  w.raw('}');
}

}  // namespace

// The list holds each text and masked rendering already cut, so the copy
// under the lock is as long as the page's list, whatever the texts' length.
std::vector<Clip> history_snapshot(History& history) { return history.list_copy(); }

void write_clip_list_json(std::span<const Clip> clips, std::string& out) {
  out.clear();
  // Escapes add about a quarter to mixed texts; reserving generously avoids
  // copying a list of tens of megabytes while it grows.
  std::size_t estimate = 2;
  for (const Clip& clip : clips) {
    const std::size_t texts = clip.text.size() + (clip.masked ? clip.masked->size() : 0);
    estimate += texts + texts / 4 + 400;
  }
  out.reserve(estimate);
  JsonWriter w(out);
  w.raw('[');
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (i > 0) w.raw(',');
    write_clip(w, clips[i]);
  }
  w.raw(']');
}

std::string write_clip_list_json(std::span<const Clip> clips) {
  std::string out;
  write_clip_list_json(clips, out);
  return out;
}

void emit_history(History& history, const EmitFn& emit) {
  std::string payload = write_clip_list_json(history_snapshot(history));
  if (emit) emit("clipboard-updated", std::move(payload));
}

bool is_previewable_link(const Clip& clip) {
  if (clip.kind != ClipKind::text || clip.masked) return false;
  const std::string& text = clip.text;
  if (!text.starts_with("https://") && !text.starts_with("http://")) return false;
  return !contains_unicode_white_space(text);
}

void after_clip_stored(History& history, const EmitFn& emit, const AfterStoreHooks& hooks,
                       const std::optional<Clip>& stored) {
  emit_history(history, emit);
  if (!stored) return;
  Settings settings = hooks.settings ? hooks.settings() : Settings{};
  switch (stored->kind) {
    case ClipKind::image:
      if (settings.recognizeText && hooks.start_text_recognition)
        hooks.start_text_recognition(image_path(history.images_dir, stored->id), stored->id);
      break;
    case ClipKind::text:
      if (settings.linkPreviews && is_previewable_link(*stored) && hooks.start_link_preview)
        hooks.start_link_preview(stored->id, stored->text);
      break;
    case ClipKind::file: break;
  }
}

}  // namespace quendaro
