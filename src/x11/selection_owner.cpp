#include "x11/selection_owner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

namespace quendaro {
namespace {

// Above this a single property is risky (request size limits, xsel cuts
// single transfers), so larger payloads go out in INCR chunks.
constexpr std::size_t kIncrThreshold = 256 * 1024;
constexpr std::size_t kMaxChunk = 1024 * 1024;
constexpr auto kTransferIdleTimeout = std::chrono::seconds(5);
constexpr auto kOfferTimeout = std::chrono::seconds(3);
constexpr auto kStampTimeout = std::chrono::seconds(2);

}  // namespace

struct SelectionOwner::Request {
  std::vector<ClipboardOffer> offers;
  std::mutex mutex;
  std::condition_variable done_signal;
  std::optional<bool> result;
  // The caller stopped waiting and was told the write failed.
  bool abandoned = false;
  // The owner thread went past the last point where it could still give up.
  bool committed = false;
};

struct SelectionOwner::Served {
  std::uint32_t atom;
  std::shared_ptr<const std::string> bytes;
};

struct SelectionOwner::Transfer {
  std::uint32_t requestor;
  std::uint32_t property;
  std::uint32_t type;
  std::shared_ptr<const std::string> bytes;
  std::size_t offset = 0;
  Clock::time_point idle_deadline;
};

std::unique_ptr<SelectionOwner> SelectionOwner::start() {
  auto session = x11_connect();
  if (!session) return nullptr;
  std::unique_ptr<SelectionOwner> owner(new SelectionOwner());
  owner->session_ = std::move(*session);
  xcb_connection_t* c = owner->session_.connection;
  owner->window_ = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, owner->window_, owner->session_.root, 0, 0, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    std::free(error);
    return nullptr;
  }
  auto stamp = intern_atom(c, "QUENDARO_OWNER_STAMP");
  auto incr = intern_atom(c, "INCR");
  auto timestamp = intern_atom(c, "TIMESTAMP");
  if (!stamp || !incr || !timestamp) return nullptr;
  owner->stamp_property_ = *stamp;
  owner->incr_atom_ = *incr;
  owner->timestamp_atom_ = *timestamp;
  // The request size limit (BIG-REQUESTS included) bounds a single ChangeProperty.
  const std::size_t max_request = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  const std::size_t room = max_request > 4096 ? max_request - 1024 : 1024;
  owner->incr_threshold_ = std::min(kIncrThreshold, room);
  owner->chunk_size_ = std::min(kMaxChunk, room);
  owner->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (owner->wake_fd_ < 0) return nullptr;
  owner->thread_ = std::thread([raw = owner.get()] { raw->run(); });
  return owner;
}

SelectionOwner::~SelectionOwner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (auto* event : pending_events_) std::free(event);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool SelectionOwner::healthy() const {
  std::lock_guard lock(mutex_);
  return !broken_;
}

bool SelectionOwner::offer(std::vector<ClipboardOffer> offers) {
  auto request = std::make_shared<Request>();
  request->offers = std::move(offers);
  {
    std::lock_guard lock(mutex_);
    if (broken_ || stopping_) return false;
    requests_.push_back(request);
  }
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) != sizeof one) return false;
  std::unique_lock lock(request->mutex);
  const auto answered = [&] { return request->result.has_value(); };
  if (request->done_signal.wait_for(lock, kOfferTimeout, answered)) return *request->result;
  // A server that stalls (another client's grab) must not let the selection
  // change later behind a caller told that the write failed. Past the commit
  // only one round trip is left, so its answer is waited for.
  if (!request->committed) {
    request->abandoned = true;
    return false;
  }
  request->done_signal.wait_for(lock, kOfferTimeout, answered);
  return request->result.value_or(false);
}

void SelectionOwner::run() {
  xcb_connection_t* c = session_.connection;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    take_requests();
    while (!pending_events_.empty()) {
      xcb_generic_event_t* event = pending_events_.front();
      pending_events_.pop_front();
      handle_event(event);
      std::free(event);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle_event(event);
      std::free(event);
    }
    drop_idle_transfers();
    xcb_flush(c);
    if (xcb_connection_has_error(c)) {
      std::lock_guard lock(mutex_);
      broken_ = true;
      for (auto& request : requests_) {
        std::lock_guard request_lock(request->mutex);
        request->result = false;
        request->done_signal.notify_all();
      }
      requests_.clear();
      return;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    poll(fds, 2, poll_timeout_ms());
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
    }
  }
}

int SelectionOwner::poll_timeout_ms() const {
  if (transfers_.empty()) return -1;
  auto earliest = transfers_.front().idle_deadline;
  for (const auto& transfer : transfers_) earliest = std::min(earliest, transfer.idle_deadline);
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void SelectionOwner::take_requests() {
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(mutex_);
      if (requests_.empty()) return;
      request = requests_.front();
      requests_.pop_front();
    }
    const bool ok = take_ownership(*request);
    std::lock_guard lock(request->mutex);
    request->result = ok;
    request->done_signal.notify_all();
  }
}

std::optional<std::uint32_t> SelectionOwner::server_time() {
  // A zero-length append still produces a PropertyNotify carrying the server time.
  xcb_connection_t* c = session_.connection;
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window_, stamp_property_, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c);
  const auto deadline = Clock::now() + kStampTimeout;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window_ &&
          notify->atom == stamp_property_) {
        const std::uint32_t time = notify->time;
        std::free(event);
        return time;
      }
      pending_events_.push_back(event);  // served after ownership is settled
    }
    const auto now = Clock::now();
    if (xcb_connection_has_error(c) || now >= deadline) return std::nullopt;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
  }
}

bool SelectionOwner::take_ownership(Request& request) {
  xcb_connection_t* c = session_.connection;
  std::vector<Served> served;
  for (auto& offer : request.offers) {
    auto atom = intern_atom(c, offer.target);
    if (!atom) return false;
    served.push_back({*atom, std::make_shared<const std::string>(std::move(offer.bytes))});
  }
  auto time = server_time();
  if (!time) return false;
  {
    std::lock_guard lock(request.mutex);
    if (request.abandoned) return false;
    request.committed = true;
  }
  xcb_set_selection_owner(c, window_, session_.clipboard_atom, *time);
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, session_.clipboard_atom), nullptr);
  const bool owned = reply && reply->owner == window_;
  std::free(reply);
  if (!owned) return false;
  served_ = std::move(served);
  owned_ = true;
  owned_since_ = *time;
  return true;
}

void SelectionOwner::handle_event(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case 0: {
      // A requestor window that vanished mid-transfer (BadWindow) ends its transfer.
      auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
      for (std::size_t i = transfers_.size(); i-- > 0;) {
        if (transfers_[i].requestor == error->resource_id) transfers_.erase(transfers_.begin() + i);
      }
      break;
    }
    case XCB_SELECTION_REQUEST: answer_request(*reinterpret_cast<xcb_selection_request_event_t*>(event)); break;
    case XCB_SELECTION_CLEAR: {
      auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      if (clear->selection == session_.clipboard_atom && clear->time >= owned_since_) {
        owned_ = false;
        served_.clear();  // transfers in flight keep their own reference
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->state != XCB_PROPERTY_DELETE) break;
      for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].requestor == notify->window && transfers_[i].property == notify->atom) {
          send_next_chunk(transfers_[i]);
          if (transfers_[i].offset == SIZE_MAX) end_transfer(i);
          break;
        }
      }
      break;
    }
    default: break;
  }
}

void SelectionOwner::answer_request(const xcb_selection_request_event_t& request) {
  // Obsolete clients name no property: the target doubles as the property.
  const std::uint32_t property = request.property != XCB_NONE ? request.property : request.target;
  const bool ours = owned_ && request.selection == session_.clipboard_atom && request.owner == window_ &&
                    (request.time == XCB_CURRENT_TIME || request.time >= owned_since_);
  const bool served = ours && serve_target(request, property);

  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = served ? property : XCB_NONE;
  char buffer[32] = {};
  std::memcpy(buffer, &notify, sizeof notify);
  xcb_send_event(session_.connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
  xcb_flush(session_.connection);
}

bool SelectionOwner::serve_target(const xcb_selection_request_event_t& request, std::uint32_t property) {
  xcb_connection_t* c = session_.connection;
  if (request.target == session_.targets_atom) {
    std::vector<std::uint32_t> atoms = {session_.targets_atom, timestamp_atom_};
    for (const auto& served : served_) atoms.push_back(served.atom);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, atom_atom_, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    return true;
  }
  if (request.target == timestamp_atom_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, integer_atom_, 32, 1, &owned_since_);
    return true;
  }
  auto found = std::find_if(served_.begin(), served_.end(), [&](const Served& s) { return s.atom == request.target; });
  if (found == served_.end()) return false;
  const std::string& bytes = *found->bytes;
  if (bytes.size() <= incr_threshold_) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
    return true;
  }
  // INCR: the requestor's deletes of the property drive the chunks, so we
  // must see its PropertyNotify events before it sees our announcement.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
  const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_atom_, 32, 1, &size);
  std::erase_if(transfers_,
                [&](const Transfer& t) { return t.requestor == request.requestor && t.property == property; });
  transfers_.push_back(
      {request.requestor, property, request.target, found->bytes, 0, Clock::now() + kTransferIdleTimeout});
  return true;
}

void SelectionOwner::send_next_chunk(Transfer& transfer) {
  const std::string& bytes = *transfer.bytes;
  const std::size_t length = std::min(chunk_size_, bytes.size() - transfer.offset);
  xcb_change_property(session_.connection, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, transfer.type,
                      8, static_cast<std::uint32_t>(length), bytes.data() + transfer.offset);
  xcb_flush(session_.connection);
  // The zero-length chunk ends the transfer; SIZE_MAX marks it as sent.
  transfer.offset = length == 0 ? SIZE_MAX : transfer.offset + length;
  transfer.idle_deadline = Clock::now() + kTransferIdleTimeout;
}

void SelectionOwner::end_transfer(std::size_t index) {
  const std::uint32_t requestor = transfers_[index].requestor;
  transfers_.erase(transfers_.begin() + index);
  const bool still_used =
      std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
  if (!still_used) {
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(session_.connection, requestor, XCB_CW_EVENT_MASK, &none);
  }
}

void SelectionOwner::drop_idle_transfers() {
  const auto now = Clock::now();
  for (std::size_t i = transfers_.size(); i-- > 0;) {
    if (transfers_[i].idle_deadline <= now) end_transfer(i);
  }
}

}  // namespace quendaro
