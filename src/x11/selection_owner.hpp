#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "x11/clipboard.hpp"
#include "x11/session.hpp"

namespace quendaro {

// Serves CLIPBOARD from a thread of its own with a connection of its own:
// TARGETS, TIMESTAMP and the offered targets, INCR for large ones.
class SelectionOwner {
 public:
  // Absent when no connection, window or wake-up descriptor can be made.
  static std::unique_ptr<SelectionOwner> start();
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Hands the offers to the owner thread and waits for the server to confirm
  // the ownership (not for any other client). After false the selection is
  // not taken for these offers later either.
  bool offer(std::vector<ClipboardOffer> offers);
  // False once the connection broke; the handle then starts a new owner.
  bool healthy() const;

 private:
  struct Request;
  struct Served;
  struct Transfer;
  using Clock = std::chrono::steady_clock;

  SelectionOwner() = default;
  void run();
  void handle_event(xcb_generic_event_t* event);
  void take_requests();
  bool take_ownership(Request& request);
  std::optional<std::uint32_t> server_time();
  void answer_request(const xcb_selection_request_event_t& request);
  bool serve_target(const xcb_selection_request_event_t& request, std::uint32_t property);
  void send_next_chunk(Transfer& transfer);
  void end_transfer(std::size_t index);
  void drop_idle_transfers();
  int poll_timeout_ms() const;

  X11Session session_;
  std::uint32_t window_ = 0;
  std::uint32_t stamp_property_ = 0;
  std::uint32_t incr_atom_ = 0;
  std::uint32_t timestamp_atom_ = 0;
  std::uint32_t atom_atom_ = 4;
  std::uint32_t integer_atom_ = 19;
  std::size_t incr_threshold_ = 0;
  std::size_t chunk_size_ = 0;
  int wake_fd_ = -1;

  mutable std::mutex mutex_;  // guards requests_, stopping_, broken_
  std::deque<std::shared_ptr<Request>> requests_;
  bool stopping_ = false;
  bool broken_ = false;

  // Owner-thread state.
  std::vector<Served> served_;
  bool owned_ = false;
  std::uint32_t owned_since_ = 0;
  std::vector<Transfer> transfers_;
  std::deque<xcb_generic_event_t*> pending_events_;
  std::thread thread_;
};

}  // namespace quendaro
