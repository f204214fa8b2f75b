#pragma once

namespace vesk {

// What the operator's console can do to a run, set up once at the start of
// the program before any other thread exists:
// - standard input, output and error are open (on /dev/null when the program
//   was started without one), so no file or socket the program opens later
//   can take their place and receive console text;
// - SIGPIPE is ignored: when the reader of standard output goes away (a pipe
//   into head, a closed ssh session) console writes fail and are dropped,
//   while the update goes on and its exit status stays the update's;
// - SIGXFSZ is ignored: a write beyond a file size limit fails (and the run
//   history cuts its record back) instead of ending the program;
// - Ctrl-C (SIGINT) and hang-ups (SIGHUP) are received by a watcher thread,
//   never by a handler, and take their usual effect except while an image is
//   being written (ImageWriteScope): there a Ctrl-C prints a warning, a
//   second one stops the write and closes the link, after which the program
//   ends with status 130; a hang-up ends the program only once the write is
//   over.
void InstallConsoleSignals();

// Exit status of a run the operator aborted during an image write (as for a
// program ended by Ctrl-C).
inline constexpr int kAbortedWriteStatus = 130;

}  // namespace vesk
