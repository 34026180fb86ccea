#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "x11/clipboard.hpp"
#include "x11/session.hpp"

namespace quendaro {

// Converts CLIPBOARD into a property of a window of its own, with INCR.
// One thread at a time.
class SelectionReader {
 public:
  static std::optional<SelectionReader> open();

  std::optional<SelectionData> read(std::span<const std::string_view> targets, std::chrono::milliseconds per_target);
  TargetReply read_one(std::string_view target, std::chrono::milliseconds limit);
  OfferedTargets offered_targets(std::span<const std::string_view> wanted, std::chrono::milliseconds limit);
  bool healthy() const { return !xcb_connection_has_error(session_.connection); }

 private:
  SelectionReader() = default;
  using Clock = std::chrono::steady_clock;
  enum class Wait { ok, timeout, owner_gone, broken };
  static SelectionAnswer answer_for(Wait wait);

  std::optional<std::uint32_t> atom(std::string_view name);
  std::uint32_t current_owner();
  TargetReply read_target(std::uint32_t target, std::uint32_t owner, std::chrono::milliseconds limit);
  TargetReply read_incremental(std::uint32_t owner, std::chrono::milliseconds limit, std::uint32_t announced_size);
  // Waits until `accept` takes an event, the deadline passes, or the owner changes.
  template <class Accept>
  Wait wait_for(Accept&& accept, Clock::time_point deadline, std::uint32_t owner);

  X11Session session_;
  std::uint32_t window_ = 0;
  std::uint32_t property_ = 0;
  std::uint32_t incr_atom_ = 0;
  std::unordered_map<std::string, std::uint32_t> atoms_;
};

}  // namespace quendaro
