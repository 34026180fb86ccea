#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/events.hpp"

namespace quendaro {

class History;

// Walks the lines of recognised text: a line ends at "\n" (a "\r" right
// before it belongs to the line end), a last line without "\n" counts.
// Expects valid UTF-8.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}
  // The next line trimmed of Unicode white space that is not empty, or none
  // at the end.
  std::optional<std::string_view> next_trimmed_line();

 private:
  std::optional<std::string_view> rest_;
};

// The text stored for a recogniser's output: decoded as UTF-8 (invalid
// sequences become U+FFFD), the non-empty trimmed lines joined by "\n";
// none when no line remains.
std::optional<std::string> recognised_text(std::string_view output);

// Bounds how many recognisers run at once: a burst of copied images must not
// start dozens of them side by side. Threads beyond the bound wait their turn.
class RecognitionSlots {
 public:
  explicit RecognitionSlots(std::size_t capacity) : free_(capacity > 0 ? capacity : 1) {}
  void acquire();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

// The process-wide bound: half the cores, at least one. Each recogniser runs
// with one engine thread (OMP_THREAD_LIMIT=1) unless the environment sets
// another limit.
RecognitionSlots& recognition_slots();

// Runs "tesseract stdin stdout" over the image file of clip `id`, stores the
// cleaned text as the clip's ocr_text and sends the history (also when the
// clip is gone by then). Every failure ends it silently. The body of a
// recognition thread; blocks until the recogniser is done.
void recognize_text(History& history, const EmitFn& emit, const std::filesystem::path& image_file, std::uint64_t id,
                    RecognitionSlots& slots = recognition_slots());

// Feeds `bytes` to the recogniser's standard input and closes it. Errors
// (the reader gone early, for one) end the writing and are not reported.
void write_child_stdin(int fd, std::string bytes);

// Runs recognize_text on a detached thread of its own. A thread that cannot
// be started ends the program.
void start_text_recognition(History& history, EmitFn emit, std::filesystem::path image_file, std::uint64_t id);

}  // namespace quendaro
