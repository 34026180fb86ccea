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

class SelectionReader;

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

// How the owner of CLIPBOARD answered one request.
enum class SelectionAnswer {
  delivered,
  refused,    // said no, or answered in a form we do not take
  timed_out,  // no answer within the bound
  lost,       // the owner changed or went away, or our connection broke
};

struct TargetReply {
  SelectionAnswer answer = SelectionAnswer::refused;
  std::string bytes;  // only when delivered
};

// The owner's answer to TARGETS; `names` are those of the asked-for targets
// that it lists, in the order they were asked for.
struct OfferedTargets {
  SelectionAnswer answer = SelectionAnswer::refused;
  std::vector<std::string> names;
};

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

  // Asks the owner for one target and says how it answered.
  TargetReply read_target(std::string_view target, std::chrono::milliseconds limit = kSelectionAnswerTimeout);

  // Asks the owner for TARGETS and keeps those of `wanted` it lists. A reply
  // that is not a list of atoms counts as refused.
  OfferedTargets offered_targets(std::span<const std::string_view> wanted, std::chrono::milliseconds limit);

  // Takes CLIPBOARD and offers exactly these targets (besides TARGETS and
  // TIMESTAMP). Returns once the server confirmed the ownership, without
  // waiting for any other application.
  bool set_contents(std::vector<ClipboardOffer> offers);

  // Offers the RGBA pixels (rows top to bottom, no padding) as image/png.
  bool set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

 private:
  struct Impl;
  SelectionReader* reader_locked();
  explicit ClipboardHandle(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quendaro
