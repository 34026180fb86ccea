/*
 * Turns an image file into stored text by running the tesseract recogniser as a child process.
 * recognize_text takes a slot from a shared RecognitionSlots bound and reads the image. It feeds
 * the image to the child's standard input on a detached writer thread while it reads standard
 * output, then gives the slot back. On exit code zero, recognised_text cleans the output line by
 * line through LineCursor, and the result becomes the clip's ocr_text before the history is sent.
 * start_text_recognition runs all of this on a detached thread for each image.
 */
#include "enrich/text_recognition.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "enrich/child_process.hpp"
#include "history/history.hpp"
#include "history/snapshot.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace quendaro {

// Each pass cuts one line off the front of rest_, and blank or all-white lines are skipped, so
// "a\r\n\n  b" yields "a" and then "b". When no "\n" remains, the last piece is taken by emptying
// rest_.
std::optional<std::string_view> LineCursor::next_trimmed_line() {
  while (rest_ && !rest_->empty()) {
    std::string_view line = *rest_;
    const std::size_t end = line.find('\n');
    if (end == std::string_view::npos) {
      rest_.reset();
    } else {
      rest_->remove_prefix(end + 1);
      line = line.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    line = trim_unicode_white_space(line);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

// joined stays empty until the first non-empty line, so output of only white space gives none
// rather than an empty string.
std::optional<std::string> recognised_text(std::string_view output) {
  const std::string decoded = utf8_lossy(output);
  LineCursor cursor(decoded);
  std::optional<std::string> joined;
  while (auto line = cursor.next_trimmed_line()) {
    if (joined)
      *joined += '\n';
    else
      joined.emplace();
    joined->append(*line);
  }
  return joined;
}

void RecognitionSlots::acquire() {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and keeps free_ from going below zero.
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void RecognitionSlots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Exactly one waiter is woken, because exactly one slot was freed.
  freed_.notify_one();
}

RecognitionSlots& recognition_slots() {
  // On a single core, or when the count is unknown, the division gives 0, and the constructor
  // raises it to 1.
  static RecognitionSlots slots(std::thread::hardware_concurrency() / 2);
  return slots;
}

void write_child_stdin(int fd, std::string bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // A write interrupted by a signal is retried. A zero or failed write ends the loop, and the
    // descriptor is closed in every case so the child sees the end of its input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void recognize_text(History& history, const EmitFn& emit, const std::filesystem::path& image_file, std::uint64_t id,
                    RecognitionSlots& slots) {
  std::optional<int> exit_code;
  std::string output;
  slots.acquire();
  // Read only now: a burst of queued recognitions must not hold all their
  // images in memory while they wait.
  auto bytes = read_file(image_file);
  if (!bytes) {
    slots.release();
    return;
  }
  // tesseract's OpenMP threads spin for a core each: several recognisers on a
  // busy desktop then take minutes instead of a second or two. One thread
  // each keeps the bound on recognisers a bound on the cores they use.
  if (auto child = start_child({"tesseract", "stdin", "stdout"}, true, {"OMP_THREAD_LIMIT=1"})) {
    try {
      // Writing on its own thread lets this thread drain stdout at the same time, so a child that
      // fills its output pipe before reading all its input cannot stall both sides.
      std::thread(write_child_stdin, child->stdin_fd, std::move(*bytes)).detach();
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "quendaro: failed to start a thread: %s\n", error.what());
      std::_Exit(1);
    }
    output = read_to_end(child->stdout_fd);
    exit_code = wait_for_exit(child->pid);
  }
  slots.release();
  // exit_code stays empty when the child did not start, and an empty optional is unequal to 0, so
  // that case also returns here.
  if (exit_code != 0) return;

  auto text = recognised_text(output);
  if (!text) return;
  update_clip_enrichment(history, id, [&](Clip& clip) { clip.ocr_text = std::move(*text); });
  emit_history(history, emit);
}

void start_text_recognition(History& history, EmitFn emit, std::filesystem::path image_file, std::uint64_t id) {
  try {
    std::thread([&history, emit = std::move(emit), image_file = std::move(image_file), id] {
      recognize_text(history, emit, image_file, id);
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "quendaro: failed to start text recognition: %s\n", error.what());
    std::_Exit(1);
  }
}

}  // namespace quendaro
