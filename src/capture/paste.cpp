#include "capture/paste.hpp"

#include <chrono>

#include "capture/clipboard_writers.hpp"
#include "capture/paste_keys.hpp"
#include "capture/paste_worker.hpp"
#include "history/paths.hpp"
#include "util/fs.hpp"
#include "x11/change_counter.hpp"

namespace quendaro {

Expected<void> paste_clip(PasteContext& ctx, std::uint64_t id, const std::optional<std::string>& action) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<Clip> clip = find_clip(ctx.history, id);
  if (!clip) return Unexpected{std::string(kClipNotFound)};
  const PasteAction how = parse_paste_action(action);
  const bool rich_wanted = how != PasteAction::Plain;

  bool written = false;
  {
    SelfWrittenScope scope(ctx.self_written_change);
    switch (clip->kind) {
      case ClipKind::text: {
        std::optional<std::string> html;
        if (clip->rich && rich_wanted) html = read_clip_html(ctx.history, id);
        written = write_clipboard(clip->text, html);
        break;
      }
      case ClipKind::image: {
        auto bytes = read_file(image_path(ctx.history.images_dir, id));
        if (!bytes) return Unexpected{bytes.error()};
        written =
            write_image_to_clipboard(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        break;
      }
      case ClipKind::file: written = write_files_to_clipboard(clip->file_paths); break;
    }
    scope.record();
  }
  if (!written) return Unexpected{std::string(kClipboardWriteFailed)};

  const std::optional<Focus> target = ctx.take_target();
  ctx.hide_panel(target);

  if (how == PasteAction::Copy || !ctx.auto_paste_enabled()) {
    promote_clip(ctx.history, id, ctx.emit);
    return {};
  }
  auto outcome =
      ctx.run_blocking([target, started, pause = ctx.shortcut_pause] { return auto_paste(target, started, pause); });
  if (!outcome) return Unexpected{outcome.error()};
  promote_clip(ctx.history, id, ctx.emit);
  return *outcome;
}

}  // namespace quendaro
