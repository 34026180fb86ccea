/*
 * A clipboard handle in which one mutex serialises every call, and each call revives a dead reader
 * or owner before delegating to it. The reader exists from open on; the owner starts on the first
 * write. set_image encodes the PNG outside the lock and offers it as the single target image/png.
 */
#include "x11/clipboard.hpp"

#include <mutex>

#include "util/png_encode.hpp"
#include "x11/selection_owner.hpp"
#include "x11/selection_reader.hpp"

namespace quendaro {

// owner stays null until the first set_contents starts one.
struct ClipboardHandle::Impl {
  std::mutex mutex;
  std::optional<SelectionReader> reader;
  std::unique_ptr<SelectionOwner> owner;
};

ClipboardHandle::ClipboardHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here, where Impl is complete, because unique_ptr<Impl> needs the full type
// to destroy it.
ClipboardHandle::ClipboardHandle(ClipboardHandle&&) noexcept = default;
ClipboardHandle& ClipboardHandle::operator=(ClipboardHandle&&) noexcept = default;
ClipboardHandle::~ClipboardHandle() = default;

std::optional<ClipboardHandle> ClipboardHandle::open() {
  auto reader = SelectionReader::open();
  if (!reader) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->reader = std::move(reader);
  return ClipboardHandle(std::move(impl));
}

// Callers hold the mutex. A failed reopen leaves no reader, the caller reports that, and the next
// call tries again.
SelectionReader* ClipboardHandle::reader_locked() {
  // A reader whose connection died (X server restart) is replaced.
  if (!impl_->reader || !impl_->reader->healthy()) impl_->reader = SelectionReader::open();
  return impl_->reader ? &*impl_->reader : nullptr;
}

TargetReply ClipboardHandle::read_target(std::string_view target, std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mutex);
  SelectionReader* reader = reader_locked();
  // Having no reader counts as lost, the same as a broken connection.
  if (!reader) return {SelectionAnswer::lost, {}};
  return reader->read_one(target, limit);
}

OfferedTargets ClipboardHandle::offered_targets(std::span<const std::string_view> wanted,
                                                std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mutex);
  SelectionReader* reader = reader_locked();
  if (!reader) return {SelectionAnswer::lost, {}};
  return reader->offered_targets(wanted, limit);
}

std::optional<SelectionData> ClipboardHandle::read(std::span<const std::string_view> targets,
                                                   std::chrono::milliseconds per_target) {
  std::lock_guard lock(impl_->mutex);
  SelectionReader* reader = reader_locked();
  if (!reader) return std::nullopt;
  return reader->read(targets, per_target);
}

bool ClipboardHandle::set_contents(std::vector<ClipboardOffer> offers) {
  // Empty offers are refused before locking or starting an owner.
  if (offers.empty()) return false;
  std::lock_guard lock(impl_->mutex);
  // The owner is started on the first write and restarted when unhealthy; a failed start returns
  // false and the next write tries again.
  if (!impl_->owner || !impl_->owner->healthy()) impl_->owner = SelectionOwner::start();
  if (!impl_->owner) return false;
  return impl_->owner->offer(std::move(offers));
}

bool ClipboardHandle::set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  auto png = encode_png_rgba(width, height, rgba);
  if (!png) return false;
  std::vector<ClipboardOffer> offers;
  offers.push_back({"image/png", std::move(*png)});
  return set_contents(std::move(offers));
}

}  // namespace quendaro
