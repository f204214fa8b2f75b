// Everything an Ethernet instrument sends back: flag bytes, data frames and
// 8191-byte replies. The input is the instrument's side of one connection,
// sent over a real loopback TCP connection to the real link: the handshake
// reply, then replies to a few commands and to the closing command. The
// instrument ends its side after the input, so no read waits out a deadline.
// The first three bytes are options: byte 0 is unused (kept so that seeds
// keep their layout), bytes 1-2 the frame payload size the caller expects.
// Every reply either arrives whole, with the link still in step, or times
// out and leaves the link out of step; frames are received and dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "fuzz_check.h"
#include "net/ethernet_link.h"

using vesk::fuzz::Require;

namespace {

// Short: a missed read only means the peer stopped early, never a slow peer.
constexpr int32_t kNetTimeoutMs = 1000;
constexpr int kCommandsAfterHandshake = 3;
constexpr size_t kOptionBytes = 3;

// The instrument's side: accepts one connection per input, sends the input,
// ends its side and reads until the link closes.
class LoopbackInstrument {
 public:
  LoopbackInstrument() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(listener_, 4) == 0,
            "a loopback listener can be made");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { Serve(); }).detach();
  }

  uint16_t Port() const { return port_; }

  // Hands the bytes for the next connection over.
  void Offer(std::string stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = std::move(stream);
    pending_ = true;
    changed_.notify_all();
  }

  // Waits until the connection of the last offer has ended.
  void AwaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void Serve() {
    for (;;) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string stream;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pending_; });
        stream = stream_;
      }
      for (size_t sent = 0; sent < stream.size();) {
        ssize_t n = send(connection, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      shutdown(connection, SHUT_WR);
      char sink[4096];
      while (recv(connection, sink, sizeof sink, 0) > 0) {
      }
      close(connection);
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = false;
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stream_;
  bool pending_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LoopbackInstrument* instrument = new LoopbackInstrument;
  if (size < kOptionBytes) return 0;

  static vesk::SteadyClock clock;
  vesk::EthernetLink link(clock);
  const auto frameSize = static_cast<uint32_t>(data[1] | data[2] << 8);
  link.SetDataFrames(frameSize);
  instrument->Offer(
      std::string(reinterpret_cast<const char*>(data) + kOptionBytes, size - kOptionBytes));

  vesk::EthernetEndpoint endpoint;
  endpoint.Address = {127, 0, 0, 1};
  endpoint.Port = instrument->Port();
  vesk::EthReply reply;
  const vesk::ResultCode connected = link.ConnectBus(endpoint, kNetTimeoutMs);
  Require(connected != vesk::kResultEthConnectFailed, "the loopback instrument accepts");
  Require(link.HoldsReceiveArea() == link.MetDataFrame(),
          "the receive area is taken by the handshake reply's frames only");
  for (int command = 0; command < kCommandsAfterHandshake && link.NetError == 0; ++command) {
    const vesk::ResultCode result = link.SendCommand(
        static_cast<int32_t>(vesk::EthCommand::ReadDeviceInfo), {}, reply, kNetTimeoutMs);
    if (reply.Arrived) {
      Require(result == reply.Status(), "an arrived reply gives its status word");
      Require(!link.ReceivingReply() && link.InStep(), "an arrived reply keeps the link in step");
    } else {
      Require(result == vesk::kResultEthReplyTimeout, "a reply that did not arrive times out");
      Require(!link.InStep() && link.NetError != 0, "a reply given up puts the link out of step");
    }
    if (link.MetDataFrame()) Require(link.HoldsReceiveArea(), "frames are read into the area");
  }
  if (link.IsOpen()) link.Close(kNetTimeoutMs);
  link.ShutdownAndClose();
  instrument->AwaitEnd();
  return 0;
}
