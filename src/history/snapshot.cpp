#include "history/snapshot.hpp"

#include <mutex>

#include "history/history.hpp"
#include "history/paths.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace quendaro {
namespace {

void append_opt_uint(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) append_json_uint(out, *value);
  else out.append("null");
}

void append_opt_string(std::string& out, const std::optional<std::string>& value) {
  if (value) append_json_string(out, *value);
  else out.append("null");
}

void append_clip(std::string& out, const Clip& clip) {
  out.append("{\"id\":");
  append_json_uint(out, clip.id);
  out.append(",\"kind\":\"");
  out.append(clip_kind_name(clip.kind));
  out.append("\",\"text\":");
  append_json_string(out, clip.text);
  out.append(clip.truncated ? ",\"truncated\":true" : ",\"truncated\":false");
  out.append(clip.rich ? ",\"rich\":true,\"width\":" : ",\"rich\":false,\"width\":");
  append_opt_uint(out, clip.width);
  out.append(",\"height\":");
  append_opt_uint(out, clip.height);
  out.append(",\"byteSize\":");
  append_opt_uint(out, clip.byte_size);
  out.append(",\"filePaths\":[");
  for (std::size_t i = 0; i < clip.file_paths.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, clip.file_paths[i]);
  }
  out.append("],\"sourceApp\":");
  append_opt_string(out, clip.source_app);
  out.append(",\"sourceBundle\":");
  append_opt_string(out, clip.source_bundle);
  out.append(",\"copiedAt\":");
  append_json_uint(out, clip.copied_at);
  out.append(",\"masked\":");
  append_opt_string(out, clip.masked);
  out.append(",\"linkTitle\":");
  append_opt_string(out, clip.link_title);
  out.append(clip.link_image ? ",\"linkImage\":true,\"ocrText\":" : ",\"linkImage\":false,\"ocrText\":");
  append_opt_string(out, clip.ocr_text);
  out.push_back('}');
}

}  // namespace

std::vector<Clip> history_snapshot(History& history) {
  std::vector<Clip> copies;
  {
    std::lock_guard lock(history.clips_mutex);
    copies.assign(history.clips.begin(), history.clips.end());
  }
  // Cutting happens on the copies, after the lock is released.
  for (Clip& clip : copies) {
    std::size_t keep = utf8_prefix_bytes(clip.text, kClipListTextChars);
    if (keep < clip.text.size()) {
      clip.text.resize(keep);
      clip.truncated = true;
    }
  }
  return copies;
}

std::string write_clip_list_json(std::span<const Clip> clips) {
  std::size_t estimate = 2;
  for (const Clip& clip : clips) estimate += clip.text.size() + 320;
  std::string out;
  out.reserve(estimate + estimate / 8);
  out.push_back('[');
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_clip(out, clips[i]);
  }
  out.push_back(']');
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
    case ClipKind::file:
      break;
  }
}

}  // namespace quendaro
