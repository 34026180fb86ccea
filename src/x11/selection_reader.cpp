#include "x11/selection_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quendaro {
namespace {

// Larger than any single property a server accepts; small enough that the
// server's byte count (4 × length) cannot overflow.
constexpr std::uint32_t kWholeProperty = 0x0FFFFFFF;
// A hostile owner must not be able to fill memory with an endless INCR stream.
constexpr std::size_t kMaxTransferBytes = std::size_t{512} << 20;
// What an INCR announcement may make us reserve up front; a lying owner gets no more.
constexpr std::size_t kMaxReserveBytes = std::size_t{64} << 20;
constexpr auto kOwnerCheckInterval = std::chrono::milliseconds(100);

struct PropertyReply {
  std::uint32_t type = 0;
  std::string value;
};

std::optional<PropertyReply> take_property(xcb_connection_t* c, std::uint32_t window, std::uint32_t property) {
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty), &error);
  std::optional<PropertyReply> result;
  if (reply && !error) {
    result.emplace();
    result->type = reply->type;
    result->value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  std::free(error);
  return result;
}

}  // namespace

std::optional<SelectionReader> SelectionReader::open() {
  auto session = x11_connect();
  if (!session) return std::nullopt;
  SelectionReader reader;
  reader.session_ = std::move(*session);
  xcb_connection_t* c = reader.session_.connection;
  reader.window_ = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, reader.window_, reader.session_.root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    std::free(error);
    return std::nullopt;
  }
  auto property = reader.atom("QUENDARO_SELECTION");
  auto incr = reader.atom("INCR");
  if (!property || !incr) return std::nullopt;
  reader.property_ = *property;
  reader.incr_atom_ = *incr;
  return reader;
}

std::optional<std::uint32_t> SelectionReader::atom(std::string_view name) {
  if (auto it = atoms_.find(std::string(name)); it != atoms_.end()) return it->second;
  auto value = intern_atom(session_.connection, name);
  if (value) atoms_.emplace(std::string(name), *value);
  return value;
}

std::uint32_t SelectionReader::current_owner() {
  xcb_connection_t* c = session_.connection;
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, session_.clipboard_atom), nullptr);
  const std::uint32_t owner = reply ? reply->owner : XCB_NONE;
  std::free(reply);
  return owner;
}

template <class Accept>
SelectionReader::Wait SelectionReader::wait_for(Accept&& accept, Clock::time_point deadline, std::uint32_t owner) {
  xcb_connection_t* c = session_.connection;
  auto next_owner_check = Clock::now() + kOwnerCheckInterval;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const bool taken = accept(event);
      std::free(event);
      if (taken) return Wait::ok;
    }
    if (xcb_connection_has_error(c)) return Wait::broken;
    const auto now = Clock::now();
    if (now >= deadline) return Wait::timeout;
    if (now >= next_owner_check) {
      // An owner that died or was replaced will never answer: stop early.
      if (current_owner() != owner) return Wait::owner_gone;
      next_owner_check = Clock::now() + kOwnerCheckInterval;
      continue;  // the round trip may have queued events
    }
    const auto until = std::min(deadline, next_owner_check);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::max<long long>(ms, 1)));
  }
}

SelectionAnswer SelectionReader::answer_for(Wait wait) {
  return wait == Wait::timeout ? SelectionAnswer::timed_out : SelectionAnswer::lost;
}

TargetReply SelectionReader::read_incremental(std::uint32_t owner, std::chrono::milliseconds limit,
                                              std::uint32_t announced_size) {
  xcb_connection_t* c = session_.connection;
  std::string data;
  data.reserve(std::min<std::size_t>(announced_size, kMaxReserveBytes));
  for (;;) {
    const auto accept = [&](xcb_generic_event_t* event) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      return notify->window == window_ && notify->atom == property_ && notify->state == XCB_PROPERTY_NEW_VALUE;
    };
    if (const Wait wait = wait_for(accept, Clock::now() + limit, owner); wait != Wait::ok) {
      return {answer_for(wait), {}};
    }
    auto chunk = take_property(c, window_, property_);
    if (!chunk) return {SelectionAnswer::lost, {}};
    if (chunk->value.empty()) return {SelectionAnswer::delivered, std::move(data)};
    if (data.size() + chunk->value.size() > kMaxTransferBytes) return {SelectionAnswer::refused, {}};
    data += chunk->value;
  }
}

TargetReply SelectionReader::read_target(std::uint32_t target, std::uint32_t owner, std::chrono::milliseconds limit) {
  xcb_connection_t* c = session_.connection;
  // Leftovers of an earlier, abandoned conversion must not pass for this answer.
  xcb_delete_property(c, window_, property_);
  xcb_convert_selection(c, window_, session_.clipboard_atom, target, property_, XCB_CURRENT_TIME);
  if (xcb_flush(c) <= 0) return {SelectionAnswer::lost, {}};

  std::uint32_t answered = XCB_NONE;
  const auto accept = [&](xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
    if (notify->requestor != window_ || notify->selection != session_.clipboard_atom || notify->target != target) {
      return false;
    }
    answered = notify->property;
    return true;
  };
  if (const Wait wait = wait_for(accept, Clock::now() + limit, owner); wait != Wait::ok) {
    return {answer_for(wait), {}};
  }
  // Owners must use the property we named; one that does not is refused.
  if (answered != property_) return {SelectionAnswer::refused, {}};

  auto reply = take_property(c, window_, property_);
  if (!reply) return {SelectionAnswer::lost, {}};
  if (reply->type == XCB_NONE) return {SelectionAnswer::refused, {}};
  if (reply->type == incr_atom_) {
    std::uint32_t size = 0;
    if (reply->value.size() >= 4) std::memcpy(&size, reply->value.data(), 4);
    return read_incremental(owner, limit, size);
  }
  return {SelectionAnswer::delivered, std::move(reply->value)};
}

TargetReply SelectionReader::read_one(std::string_view target, std::chrono::milliseconds limit) {
  const std::uint32_t owner = current_owner();
  if (owner == XCB_NONE) return {SelectionAnswer::lost, {}};
  auto atom_value = atom(target);
  if (!atom_value) return {SelectionAnswer::lost, {}};
  return read_target(*atom_value, owner, limit);
}

OfferedTargets SelectionReader::offered_targets(std::span<const std::string_view> wanted,
                                                std::chrono::milliseconds limit) {
  TargetReply reply = read_one("TARGETS", limit);
  if (reply.answer != SelectionAnswer::delivered) return {reply.answer, {}};
  // A list of 32-bit atoms; anything else is no list.
  if (reply.bytes.empty() || reply.bytes.size() % 4 != 0) return {SelectionAnswer::refused, {}};
  std::vector<std::uint32_t> listed(reply.bytes.size() / 4);
  std::memcpy(listed.data(), reply.bytes.data(), reply.bytes.size());
  OfferedTargets offered{SelectionAnswer::delivered, {}};
  for (std::string_view name : wanted) {
    const auto wanted_atom = atom(name);
    if (wanted_atom && std::find(listed.begin(), listed.end(), *wanted_atom) != listed.end()) {
      offered.names.emplace_back(name);
    }
  }
  return offered;
}

std::optional<SelectionData> SelectionReader::read(std::span<const std::string_view> targets,
                                                   std::chrono::milliseconds per_target) {
  const std::uint32_t owner = current_owner();
  if (owner == XCB_NONE) return std::nullopt;
  for (std::string_view name : targets) {
    auto target = atom(name);
    if (!target) continue;
    auto reply = read_target(*target, owner, per_target);
    if (reply.answer == SelectionAnswer::delivered) return SelectionData{std::string(name), std::move(reply.bytes)};
    if (reply.answer == SelectionAnswer::lost || current_owner() != owner) break;
  }
  return std::nullopt;
}

}  // namespace quendaro
