#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/result_code.h"
#include "net/services/local_addresses.h"

namespace vesk {

// A UDP port on one host address: it hears what an instrument sends to that
// address, and the broadcasts that reach the address's interface, and its
// sends leave from that address and port.
//
// Linux hands broadcasts only to sockets bound to the wildcard address, and
// one interface may carry several host addresses, each with a listener of
// its own. So every host address gets two sockets, both sharing the port
// with the other host addresses' sockets (SO_REUSEADDR): one bound to the
// address itself, which the kernel prefers for datagrams sent to exactly
// that address, and one bound to the wildcard address and tied to the
// interface, which hears the interface's broadcasts and tells by IP_PKTINFO
// where each datagram was addressed.
class HostUdpSocket {
 public:
  // Which of the interface's broadcasts this port takes.
  enum class Broadcasts {
    kAll,    // every one: one exchange at a time uses the interface
    kOwned,  // only those from a sender of this address's subnet
             // (BroadcastOwner), when every address listens at once
  };

  explicit HostUdpSocket(asio::io_context& io) : addressSocket_(io), interfaceSocket_(io) {}

  // Opens both sockets on `port`. `receiveBufferBytes` of 0 keeps the
  // system's buffer size. Fails with VESK_NETDEV_SOCKET_FAILED when the
  // address is on no interface or a socket cannot be opened, tied, bound
  // (another program holds the port) or configured.
  ResultCode Open(const std::string& hostAddress, uint16_t port, bool allowBroadcast,
                  int receiveBufferBytes, Broadcasts broadcasts);

  // Called once per AsyncReceive: with the datagram's size and sender, or
  // with an error (operation_aborted after Cancel or Close).
  using ReceiveHandler = std::function<void(const asio::error_code& error, size_t bytes,
                                            const asio::ip::udp::endpoint& sender)>;

  // Receives the next datagram for this host address into `buffer` (longer
  // ones are cut). Datagrams for other addresses are passed over. One
  // receive at a time; the handler runs on the I/O context's thread.
  void AsyncReceive(std::span<uint8_t> buffer, ReceiveHandler handler);

  // Ends a pending receive.
  void Cancel();

  // Sends one datagram from the host address and port to `destination`.
  ResultCode SendTo(std::span<const uint8_t> bytes, const asio::ip::udp::endpoint& destination);

  // True for a datagram this port itself sent: the host hears its own
  // broadcasts on the interface they leave by.
  bool IsOwnDatagram(const asio::ip::udp::endpoint& sender) const;

  void Close();

 private:
  struct PendingReceive;

  ResultCode OpenSocket(asio::ip::udp::socket& socket, const asio::ip::address_v4& bindAddress,
                        const std::string& interfaceName, bool allowBroadcast,
                        int receiveBufferBytes);
  void WaitOn(asio::ip::udp::socket& socket, const std::shared_ptr<PendingReceive>& pending);
  bool IsForThisAddress(uint32_t destination, uint32_t sender) const;

  asio::ip::udp::socket addressSocket_;
  asio::ip::udp::socket interfaceSocket_;
  asio::ip::address_v4 hostAddress_;
  uint16_t port_ = 0;
  HostInterface interface_;
  Broadcasts broadcasts_ = Broadcasts::kAll;
};

}  // namespace vesk
