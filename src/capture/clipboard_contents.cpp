/*
 * Reads one clipboard change as text, HTML, a file list and whether an image may be offered. A
 * PassReader first asks the owner for its targets, then requests only listed ones. If the owner
 * refused the list it guesses, and once the owner times out or the selection is lost it asks
 * nothing more. Text comes from the first text target that answers, decoded to UTF-8.
 */
#include "capture/clipboard_contents.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "capture/unicode_text.hpp"
#include "history/image_store.hpp"
#include "util/utf8.hpp"
#include "x11/clipboard.hpp"
#include "x11/uri_list.hpp"

namespace quendaro {

std::optional<std::string> decode_clipboard_text(std::string_view target, std::string bytes) {
  // STRING is Latin-1 and is converted; any other text target must already be valid UTF-8 or
  // yields no text.
  if (target == "STRING") return latin1_to_utf8(bytes);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

namespace {

// Every target a pass may ask for, in the order it asks.
constexpr std::string_view kWantedTargets[] = {kTextTargets[0], kTextTargets[1], kTextTargets[2],
                                               kTextTargets[3], kTextTargets[4], kTextTargets[5],
                                               kHtmlTarget,     kUriListTarget,  kImageTarget};
// kWantedTargets spells out six text entries, so the build fails if kTextTargets changes length.
static_assert(std::size(kTextTargets) == 6);

// The requests of one pass: only listed targets, and none after the owner
// stopped answering.
class PassReader {
 public:
  explicit PassReader(ClipboardHandle& handle) : handle_(handle) {
    OfferedTargets offered = handle_.offered_targets(kWantedTargets, kTargetsAnswerTimeout);
    switch (offered.answer) {
      case SelectionAnswer::delivered: listed_ = std::move(offered.names); break;
      // Refused means no target list: every target may be asked, each one a guess.
      case SelectionAnswer::refused: unlisted_ = true; break;
      case SelectionAnswer::timed_out:
      case SelectionAnswer::lost: stopped_ = true; break;
    }
  }

  bool may_ask(std::string_view target) const {
    if (stopped_) return false;
    return unlisted_ || std::find(listed_.begin(), listed_.end(), target) != listed_.end();
  }

  std::optional<std::string> ask(std::string_view target) {
    if (!may_ask(target)) return std::nullopt;
    TargetReply reply = handle_.read_target(target);
    switch (reply.answer) {
      case SelectionAnswer::delivered: return std::move(reply.bytes);
      case SelectionAnswer::refused: break;
      case SelectionAnswer::timed_out:
        // A listed target is still worth its bound; guessing at an owner
        // that does not answer is not.
        if (unlisted_) stopped_ = true;
        break;
      case SelectionAnswer::lost: stopped_ = true; break;
    }
    return std::nullopt;
  }

 private:
  ClipboardHandle& handle_;
  std::vector<std::string> listed_;
  bool unlisted_ = false;
  bool stopped_ = false;
};

}  // namespace

ClipboardContents read_clipboard_contents(ClipboardHandle& handle) {
  PassReader reader(handle);
  ClipboardContents contents;
  for (std::string_view target : kTextTargets) {
    if (auto bytes = reader.ask(target)) {
      // The first target that delivers ends the loop even when its bytes fail to decode, which
      // leaves the text empty.
      contents.text = decode_clipboard_text(target, std::move(*bytes));
      break;
    }
  }
  if (auto html = reader.ask(kHtmlTarget); html && is_valid_utf8(*html)) contents.html = std::move(*html);
  if (auto uris = reader.ask(kUriListTarget)) contents.file_paths = split_uri_list(*uris);
  // No image bytes are read here; the capture loop reads them later through its own handle.
  contents.image_may_be_offered = reader.may_ask(kImageTarget);
  return contents;
}

std::string file_list_text(const std::vector<std::string>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += '\n';
    // Each path shows as its file name when source_file_name finds one, and in full otherwise; the
    // lines are joined with newlines, with none after the last.
    text += source_file_name(paths[i]).value_or(paths[i]);
  }
  return text;
}

std::optional<RgbaImage> decode_png_rgba(std::string_view bytes, std::uint64_t limit) {
  auto image = decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), limit);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace quendaro
