#pragma once

// The instrument of a capture, played again: a TCP listener that accepts the
// host's connections in the order the capture holds them, reads each request
// and compares it byte for byte with the recorded one, and answers with the
// recorded bytes (data frames, flag bytes and replies as the host read
// them). Where the instrument closed a connection in the capture (a restart,
// a dropped link) the replay closes it too. The first byte the host sends
// that differs from the recording ends the replay with one line naming the
// connection, the command, the offset and both bytes.
//
// Typical use:
//   WireRecording recording;  ReadCaptureFile("field.pcapng", recording, why);
//   CaptureReplay replay(recording);
//   replay.Listen("192.168.1.100", 5000);
//   ReplayOutcome outcome = replay.Play();   // until the recording is played
//
// Replies go out as soon as the request is complete unless a speed is given:
// then each waits the recorded time between the request and its reply,
// divided by the speed (1: as recorded; 10: ten times faster).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "net/capture/wire_recording.h"

namespace vesk::sim {

struct ReplayOptions {
  // 0: answer at once; otherwise the recorded waits divided by this.
  double Speed = 0;
  // How long, beyond the recorded time, the host may take to connect, to
  // send the next request or to close, before the replay gives up on it.
  std::chrono::milliseconds Patience{30000};
};

struct ReplayOutcome {
  bool Complete = false;   // every recorded connection played, no difference
  std::string Message;     // the mismatch line, or what ended the replay early
  size_t Connections = 0;  // connections accepted
  size_t Commands = 0;     // requests compared whole
};

// Reads a capture file, plain pcapng or gzip-compressed. False with the
// reason in `why` when it cannot be read.
bool ReadCaptureFile(const std::string& path, WireRecording& recording, std::string& why);

class CaptureReplay {
 public:
  explicit CaptureReplay(const WireRecording& recording, ReplayOptions options = {});
  ~CaptureReplay();
  CaptureReplay(const CaptureReplay&) = delete;
  CaptureReplay& operator=(const CaptureReplay&) = delete;

  // Listens on `address` (dotted IPv4 or IPv6 text) and `port` (0: any free
  // port). False, with the reason in `why`, when it cannot.
  bool Listen(const std::string& address, uint16_t port, std::string* why = nullptr);
  uint16_t Port() const { return port_; }

  // Plays the recording on the listener; returns when it is played, at the
  // first difference, or after Stop(), with the listener closed.
  ReplayOutcome Play();

  // Ends Play() within a tenth of a second; safe from any thread.
  void Stop() { stop_ = true; }

 private:
  const WireRecording& recording_;
  ReplayOptions options_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace vesk::sim
