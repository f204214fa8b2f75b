#include "app/console_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "update/image_write_scope.h"

namespace vesk {

namespace {

constexpr char kWriteWarning[] =
    "\nWarning: an image is being written to the instrument; interrupting now can leave the "
    "instrument unusable. Press Ctrl-C again to abort the update.\n";
constexpr char kAbortNotice[] =
    "\nAborting: the update stops after the current block and the link to the instrument is "
    "closed.\n";

// The watcher's lines go straight to the error stream's descriptor: the
// main thread may be in the middle of a progress line on the streams.
void Say(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;  // a console that is gone costs the line, nothing more
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Ends the program as the signal's default action does.
[[noreturn]] void EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);  // only if the default action did not end the program
}

void Watch(sigset_t signals) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    const SignalVerdict verdict = signal == SIGINT ? OperatorInterrupted() : TerminalHungUp();
    switch (verdict) {
      case SignalVerdict::NotWriting:
        EndBySignal(signal);
      case SignalVerdict::Warn:
        Say(kWriteWarning, sizeof(kWriteWarning) - 1);
        break;
      case SignalVerdict::Abort:
        Say(kAbortNotice, sizeof(kAbortNotice) - 1);
        break;
      case SignalVerdict::Held:
        break;
    }
  }
}

// Runs on the thread whose write was interrupted, once its link is closed.
void EndAfterInterruptedWrite(InterruptedWrite write) {
  std::cout.flush();
  if (write.Aborted) {
    std::cerr << "\nUpdate aborted by the operator; the link to the instrument was closed. "
                 "Run the update again before using the instrument."
              << std::endl;
    std::_Exit(kAbortedWriteStatus);
  }
  EndBySignal(SIGHUP);  // the terminal went away while the image was written
}

void KeepStandardStreamsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

void InstallConsoleSignals() {
  KeepStandardStreamsOpen();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  // Blocked in every thread (threads started later inherit the mask), so
  // that only the watcher receives them, synchronously.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  SetAfterInterruptedWrite(EndAfterInterruptedWrite);
  std::thread(Watch, signals).detach();
}

}  // namespace vesk
