#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/system_platform.h"
#include "support/fast_clock.h"

namespace vesk::test {

// A console stream's text in memory that several threads may write at once
// (the controller writer and its progress display do): each thread gets an
// ostream of its own, so formatting state is never shared, and every write
// into the common text is whole.
class SharedConsoleText {
 public:
  SharedConsoleText();
  ~SharedConsoleText();
  // The calling thread's stream into the text.
  std::ostream& Stream();
  std::string Text() const;

 private:
  class Buffer : public std::streambuf {
   public:
    std::string Text() const;

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    mutable std::mutex mutex_;
    std::string text_;
  };
  Buffer buffer_;
  std::mutex streamsMutex_;
  std::map<std::thread::id, std::unique_ptr<std::ostream>> streams_;
};

// A platform for tests: console streams in memory, waits recorded instead of
// slept, and the executable's folder set by the test. Listing and folder
// checks use the real file system, so tests work on real temporary folders.
//
// Its clock moves with real time (or faster, after RunFaster) and jumps by
// every recorded wait; the Ethernet link of a Bus on this platform runs its
// deadlines on that clock.
class RecordingPlatform : public SystemPlatform {
 public:
  explicit RecordingPlatform(std::string executableFolder = "", std::string input = "");

  // From now on time passes `rate` times as fast as real time (see
  // FastClock); call before the platform is used.
  void RunFaster(int rate = kFastTimeRate) { time_ = FastClock(rate); }

  std::ostream& Out() override { return out_.Stream(); }
  std::ostream& Err() override { return err_.Stream(); }
  std::istream& In() override { return in_; }
  void Pause(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point Now() override;
  std::chrono::nanoseconds RealWaitUntil(TimePoint until) override;
  std::string ExecutableFolder() override { return folder_; }
  std::string ProcessorBrand() override { return brand_; }

  std::string OutText() const { return out_.Text(); }
  std::string ErrText() const { return err_.Text(); }
  std::vector<std::chrono::milliseconds> Pauses() const;
  std::chrono::milliseconds TotalPaused() const;
  // The furthest any wait on this clock (a link's deadline) reached beyond
  // the moment it was asked for: a bound on how long one wait can last,
  // whatever the machine's load.
  std::chrono::nanoseconds LongestWait() const;
  // How many different deadlines waits on this clock were asked for: one
  // per connect attempt or read that had to wait.
  size_t DeadlinesAsked() const;
  void SetProcessorBrand(std::string brand) { brand_ = std::move(brand); }

  // Called at every wait after it was recorded, so that a test can act on
  // the instrument or the files while the updater pauses.
  std::function<void(std::chrono::milliseconds)> OnPause;

 private:
  FastClock time_{1};
  std::string folder_;
  std::string brand_;
  SharedConsoleText out_;
  SharedConsoleText err_;
  std::istringstream in_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
  std::chrono::nanoseconds longestWait_{0};
  std::set<TimePoint> deadlines_;
};

}  // namespace vesk::test
