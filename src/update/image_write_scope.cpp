/*
 * Keeps one process-wide record, behind a mutex, of how many image-write scopes are open and which
 * signals came in while they were. Scopes raise and lower the count, and the signal watcher's
 * calls check it. The last scope to close reads and clears the record, then runs the installed
 * action.
 */
#include "update/image_write_scope.h"

#include <atomic>
#include <mutex>

namespace vesk {

namespace {

struct WriteState {
  std::mutex Mutex;
  int OpenScopes = 0;
  int Interrupts = 0;  // Ctrl-C received during the current write
  bool HungUp = false;
  AfterInterruptedWrite After = nullptr;
};

WriteState& State() {
  static WriteState state;
  return state;
}

// Polled by the procedures after every block, so it is an atomic apart from
// the lock.
std::atomic<bool> abortRequested{false};

}  // namespace

ImageWriteScope::ImageWriteScope() {
  WriteState& state = State();
  std::lock_guard lock(state.Mutex);
  ++state.OpenScopes;
}

ImageWriteScope::~ImageWriteScope() {
  WriteState& state = State();
  InterruptedWrite ended;
  AfterInterruptedWrite after = nullptr;
  {
    std::lock_guard lock(state.Mutex);
    // Only the closing that brings the count to zero reports and resets; earlier closings leave
    // the interrupts and the abort flag standing.
    if (--state.OpenScopes > 0) return;
    ended.Aborted = abortRequested.load();
    ended.HungUp = state.HungUp;
    after = state.After;
    state.Interrupts = 0;
    state.HungUp = false;
    abortRequested = false;
  }
  // The action runs after the lock is released, so it can call SetAfterInterruptedWrite without
  // deadlocking on the non-recursive mutex.
  if ((ended.Aborted || ended.HungUp) && after != nullptr) after(ended);
}

bool WriteAbortRequested() { return abortRequested.load(); }

SignalVerdict OperatorInterrupted() {
  WriteState& state = State();
  std::lock_guard lock(state.Mutex);
  if (state.OpenScopes == 0) return SignalVerdict::NotWriting;
  // The first Ctrl-C gives Warn, the second sets the flag and gives Abort, and the third or later
  // gives Held, until the last scope resets the count.
  switch (++state.Interrupts) {
    case 1:
      return SignalVerdict::Warn;
    case 2:
      abortRequested = true;
      return SignalVerdict::Abort;
    default:
      return SignalVerdict::Held;
  }
}

SignalVerdict TerminalHungUp() {
  WriteState& state = State();
  std::lock_guard lock(state.Mutex);
  if (state.OpenScopes == 0) return SignalVerdict::NotWriting;
  state.HungUp = true;
  return SignalVerdict::Held;
}

void SetAfterInterruptedWrite(AfterInterruptedWrite action) {
  WriteState& state = State();
  std::lock_guard lock(state.Mutex);
  state.After = action;
}

}  // namespace vesk
