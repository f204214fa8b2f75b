/*
 * Each thread writes through its own ostream into one Buffer that appends under a mutex. Pause
 * only records the duration and calls OnPause; Now adds the recorded total to time_, so
 * RealWaitUntil takes that total off again before asking time_ how long to really wait.
 */
#include "support/recording_platform.h"

#include <algorithm>

namespace vesk::test {

SharedConsoleText::SharedConsoleText() = default;
SharedConsoleText::~SharedConsoleText() = default;

std::ostream& SharedConsoleText::Stream() {
  std::lock_guard lock(streamsMutex_);
  // A thread's first call creates an empty entry, filled once and kept until destruction, so that
  // thread's formatting state persists between calls.
  std::unique_ptr<std::ostream>& stream = streams_[std::this_thread::get_id()];
  if (!stream) stream = std::make_unique<std::ostream>(&buffer_);
  return *stream;
}

std::string SharedConsoleText::Text() const { return buffer_.Text(); }

std::string SharedConsoleText::Buffer::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

SharedConsoleText::Buffer::int_type SharedConsoleText::Buffer::overflow(int_type ch) {
  // EOF carries no character; not_eof returns a value other than eof, so the stream sees no
  // failure.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  std::lock_guard lock(mutex_);
  text_.push_back(traits_type::to_char_type(ch));
  return ch;
}

std::streamsize SharedConsoleText::Buffer::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lock(mutex_);
  text_.append(s, static_cast<size_t>(n));
  return n;
}

RecordingPlatform::RecordingPlatform(std::string executableFolder, std::string input)
    : folder_(std::move(executableFolder)), in_(std::move(input)) {}

void RecordingPlatform::Pause(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
  }
  if (OnPause) OnPause(duration);
}

// The clock moves by the recorded waits, so code that waits for time to pass
// sees it pass without sleeping.
std::chrono::steady_clock::time_point RecordingPlatform::Now() {
  return time_.Now() + TotalPaused();
}

std::chrono::nanoseconds RecordingPlatform::RealWaitUntil(TimePoint until) {
  const std::chrono::nanoseconds ahead = until - Now();
  {
    std::lock_guard lock(mutex_);
    // ahead is negative for a deadline already past, and longestWait_ starts at zero, so such
    // waits never lower it.
    longestWait_ = std::max(longestWait_, ahead);
    // The set counts a deadline once, however often it is waited for again.
    deadlines_.insert(until);
  }
  // Example: after 300 ms of pauses, a deadline 1 s past Now becomes 1 s past time_'s own now, so
  // the real wait is 1 s.
  return time_.RealWaitUntil(until - TotalPaused());
}

std::chrono::nanoseconds RecordingPlatform::LongestWait() const {
  std::lock_guard lock(mutex_);
  return longestWait_;
}

size_t RecordingPlatform::DeadlinesAsked() const {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

std::vector<std::chrono::milliseconds> RecordingPlatform::Pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

std::chrono::milliseconds RecordingPlatform::TotalPaused() const {
  std::lock_guard lock(mutex_);
  std::chrono::milliseconds total{0};
  for (auto p : pauses_) total += p;
  return total;
}

}  // namespace vesk::test
