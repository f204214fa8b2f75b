#pragma once

namespace vesk {

// While an image is being written into the instrument, the operator's
// console must not break the write off half-way: an instrument left with
// half an image may not start again. So during a write a Ctrl-C only warns,
// a second Ctrl-C asks the writing procedure to stop at its next block and
// close its link cleanly, and a hang-up of the terminal is held until the
// write is over. Outside writes both signals take their usual effect.
//
// The procedures mark the stretch from their link's opening to its closing
// with an ImageWriteScope and poll WriteAbortRequested() between blocks. The
// program's signal watcher reports the operator's signals through
// OperatorInterrupted() and TerminalHungUp(); none of these is called from a
// signal handler (the watcher receives the signals synchronously).

class ImageWriteScope {
 public:
  ImageWriteScope();
  // The last scope to close runs the after-write action when an abort or a
  // hang-up came in while it was open.
  ~ImageWriteScope();
  ImageWriteScope(const ImageWriteScope&) = delete;
  ImageWriteScope& operator=(const ImageWriteScope&) = delete;
};

// True from the second Ctrl-C of a write until that write is over.
bool WriteAbortRequested();

// What the watcher should make of a signal.
enum class SignalVerdict {
  NotWriting,  // no image is being written: the signal takes its usual effect
  Warn,        // first Ctrl-C of a write: tell the operator, the write goes on
  Abort,       // second Ctrl-C: the procedure stops and closes its link
  Held,        // a hang-up, or a further Ctrl-C: acted on once the write is over
};
SignalVerdict OperatorInterrupted();
SignalVerdict TerminalHungUp();

// How the write that was interrupted ended.
struct InterruptedWrite {
  bool Aborted = false;  // two Ctrl-C: the write was broken off
  bool HungUp = false;   // the terminal went away during it
};

// What happens once the last image write has closed its link after an abort
// or a hang-up came in during it: the program installs an action that ends
// the program. Without one (tests), the state is cleared and the run goes on.
using AfterInterruptedWrite = void (*)(InterruptedWrite);
void SetAfterInterruptedWrite(AfterInterruptedWrite action);

}  // namespace vesk
