#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendaro {

// What the CLIPBOARD owner delivered: the target that answered and its bytes.
struct SelectionData {
  std::string target;
  std::string bytes;
};

// One target the program offers while it owns CLIPBOARD.
struct ClipboardOffer {
  std::string target;
  std::string bytes;
};

inline constexpr std::chrono::milliseconds kSelectionAnswerTimeout{4000};

// A handle of the clipboard library: a reader connection of its own and,
// from the first write on, an owner thread that serves CLIPBOARD for as long
// as the handle lives. Calls on one handle are serialised internally.
class ClipboardHandle {
 public:
  // Absent when no X11 connection can be made.
  static std::optional<ClipboardHandle> open();

  ClipboardHandle(ClipboardHandle&&) noexcept;
  ClipboardHandle& operator=(ClipboardHandle&&) noexcept;
  ~ClipboardHandle();

  // Asks the owner of CLIPBOARD for each target in turn and returns the first
  // one delivered. Each answer is awaited at most `per_target` (for large
  // transfers: each chunk); an owner that disappears ends the wait early.
  std::optional<SelectionData> read(std::span<const std::string_view> targets,
                                    std::chrono::milliseconds per_target = kSelectionAnswerTimeout);
  std::optional<SelectionData> read(std::initializer_list<std::string_view> targets,
                                    std::chrono::milliseconds per_target = kSelectionAnswerTimeout) {
    return read(std::span<const std::string_view>(targets.begin(), targets.size()), per_target);
  }

  // Takes CLIPBOARD and offers exactly these targets (besides TARGETS and
  // TIMESTAMP). Returns once the server confirmed the ownership, without
  // waiting for any other application.
  bool set_contents(std::vector<ClipboardOffer> offers);

  // Offers the RGBA pixels (rows top to bottom, no padding) as image/png.
  bool set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

 private:
  struct Impl;
  explicit ClipboardHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendaro
