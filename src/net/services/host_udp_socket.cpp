/*
 * Implements a UDP port for one host address as two sockets on the same port: one bound to the
 * address, and one bound to the wildcard address and tied to the interface. A receive waits on
 * both sockets at once through one shared PendingReceive. Whichever socket first yields a datagram
 * meant for this address, or an error, marks it finished, cancels the other wait and runs the
 * handler. Where each datagram was addressed comes from IP_PKTINFO data read with recvmsg. Sends
 * leave through the interface socket, with the host address given as the source in IP_PKTINFO.
 * Datagrams sent, and those received that this port did not send itself, are also reported to
 * DatagramObserver when one is set.
 */
#include "net/services/host_udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/services/datagram_observer.h"
#include "vesk/netdev.h"

namespace vesk {

// One AsyncReceive: both sockets wait for it, the first datagram for this
// address (or the first error) completes it, and the other wait is
// cancelled.
struct HostUdpSocket::PendingReceive {
  // The caller's storage, not owned here; both waits read into it, so it has to stay valid until
  // the handler has run.
  std::span<uint8_t> buffer;
  ReceiveHandler handler;
  // Set by the first wait to complete. The other wait's callback still runs (with
  // operation_aborted after Cancel), sees this flag and returns, so the handler runs once per
  // receive.
  bool finished = false;
};

namespace {

// A datagram's message header with room for one IP_PKTINFO block: where a
// received datagram was addressed, or the address a sent one leaves from.
struct PktinfoMessage {
  // Points the header at the one iovec and at the object's own control buffer, sized for exactly
  // one in_pktinfo block.
  PktinfoMessage(void* bytes, size_t size, sockaddr_in* peer) : data{bytes, size} {
    header.msg_name = peer;
    header.msg_namelen = sizeof(*peer);
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
  }
  // Copying is deleted because the header holds pointers into this object's own data and control
  // members, and a copy would still point into the original.
  PktinfoMessage(const PktinfoMessage&) = delete;
  PktinfoMessage& operator=(const PktinfoMessage&) = delete;

  iovec data;
  // Aligned for cmsghdr so that the header which CMSG_FIRSTHDR places at its start is properly
  // aligned; zeroed so a send carries no stray bytes.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr header{};
};

// One datagram read from a socket that is ready, with its sender and the
// address it was sent to. False when nothing was waiting after all.
bool ReadDatagram(asio::ip::udp::socket& socket, std::span<uint8_t> buffer, size_t& bytes,
                  sockaddr_in& sender, uint32_t& destination, asio::error_code& error) {
  PktinfoMessage message(buffer.data(), buffer.size(), &sender);
  // MSG_DONTWAIT keeps a spurious readiness wake-up from blocking the I/O thread. EAGAIN,
  // EWOULDBLOCK and EINTR leave `error` unset, so the caller simply waits again.
  ssize_t received = recvmsg(socket.native_handle(), &message.header, MSG_DONTWAIT);
  if (received < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      error = asio::error_code(errno, asio::system_category());
    }
    return false;
  }
  bytes = static_cast<size_t>(received);
  // Stays 0 when no IP_PKTINFO block arrives. On the interface socket such a datagram is passed
  // over, because 0 is neither the own address nor any broadcast address.
  destination = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header != nullptr;
       header = CMSG_NXTHDR(&message.header, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info{};
      // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(header), sizeof(info));
      // ipi_addr is the destination address in the datagram's header, turned to host order to
      // match hostAddress_.to_uint().
      destination = ntohl(info.ipi_addr.s_addr);
    }
  }
  return true;
}

// Splits a host-order number with its most significant byte first, so 0xC0A80105 gives
// 192.168.1.5.
WireEndpoint WireEndpointOf(uint32_t address, uint16_t port) {
  return Ipv4Endpoint(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), port);
}

}  // namespace

// Only the interface socket gets a device name. Reuse is set before bind so the other host
// addresses' sockets can share the port. A failure leaves the socket open, and Open then closes
// both sockets.
ResultCode HostUdpSocket::OpenSocket(asio::ip::udp::socket& socket,
                                     const asio::ip::address_v4& bindAddress,
                                     const std::string& interfaceName, bool allowBroadcast,
                                     int receiveBufferBytes) {
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (error) return VESK_NETDEV_SOCKET_FAILED;
  const int on = 1;
  if (!interfaceName.empty() &&
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                 static_cast<socklen_t>(interfaceName.size())) != 0) {
    return VESK_NETDEV_SOCKET_FAILED;
  }
  if (setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
    return VESK_NETDEV_SOCKET_FAILED;
  }
  socket.set_option(asio::socket_base::reuse_address(true), error);
  if (!error && allowBroadcast) socket.set_option(asio::socket_base::broadcast(true), error);
  if (!error && receiveBufferBytes > 0) {
    socket.set_option(asio::socket_base::receive_buffer_size(receiveBufferBytes), error);
  }
  // Binds to port_, so Open has to store the port before calling this.
  if (!error) socket.bind(asio::ip::udp::endpoint(bindAddress, port_), error);
  return error ? VESK_NETDEV_SOCKET_FAILED : kResultOk;
}

ResultCode HostUdpSocket::Open(const std::string& hostAddress, uint16_t port, bool allowBroadcast,
                               int receiveBufferBytes, Broadcasts broadcasts) {
  // Closing first lets Open be called again on the same object, since opening an already open asio
  // socket fails.
  Close();
  asio::error_code error;
  hostAddress_ = asio::ip::make_address_v4(hostAddress, error);
  if (error) return VESK_NETDEV_SOCKET_FAILED;
  port_ = port;
  broadcasts_ = broadcasts;
  std::optional<HostInterface> found = FindHostInterface(hostAddress);
  if (!found) return VESK_NETDEV_SOCKET_FAILED;
  interface_ = std::move(*found);
  ResultCode opened =
      OpenSocket(addressSocket_, hostAddress_, "", allowBroadcast, receiveBufferBytes);
  if (opened == kResultOk) {
    opened = OpenSocket(interfaceSocket_, asio::ip::address_v4::any(), interface_.name,
                        allowBroadcast, receiveBufferBytes);
  }
  // Either socket failing closes both, so no half-open pair remains.
  if (opened != kResultOk) Close();
  return opened;
}

bool HostUdpSocket::IsForThisAddress(uint32_t destination, uint32_t sender) const {
  uint32_t own = hostAddress_.to_uint();
  if (destination == own) return true;
  if (!IsBroadcastOn(interface_, destination)) return false;  // another host address's
  return broadcasts_ == Broadcasts::kAll || BroadcastOwner(interface_, sender) == own;
}

void HostUdpSocket::AsyncReceive(std::span<uint8_t> buffer, ReceiveHandler handler) {
  auto pending = std::make_shared<PendingReceive>();
  pending->buffer = buffer;
  pending->handler = std::move(handler);
  // The two waits share one PendingReceive through shared_ptr, so it lives until the later of the
  // two callbacks has run.
  WaitOn(addressSocket_, pending);
  WaitOn(interfaceSocket_, pending);
}

void HostUdpSocket::WaitOn(asio::ip::udp::socket& socket,
                           const std::shared_ptr<PendingReceive>& pending) {
  socket.async_wait(asio::socket_base::wait_read, [this, &socket, pending](asio::error_code error) {
    if (pending->finished) return;
    size_t bytes = 0;
    sockaddr_in from{};
    uint32_t destination = 0;
    if (!error) {
      // Woken but nothing read and no error: the wait is armed again.
      if (!ReadDatagram(socket, pending->buffer, bytes, from, destination, error) && !error) {
        WaitOn(socket, pending);  // woken without a datagram
        return;
      }
    }
    asio::ip::udp::endpoint sender(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)),
                                   ntohs(from.sin_port));
    // The socket bound to the address hears only what was sent to it.
    if (!error && &socket == &interfaceSocket_ &&
        !IsForThisAddress(destination, sender.address().to_v4().to_uint())) {
      // The datagram has already been consumed, so the next wait looks at the following one, using
      // the same buffer.
      WaitOn(socket, pending);
      return;
    }
    pending->finished = true;
    // This cancels both sockets; only the other one still has a wait outstanding. Cancelling comes
    // before the handler, so a receive the handler starts is not cancelled.
    Cancel();  // the other socket's wait
    WireObserver* observer = DatagramObserver();
    // Own datagrams heard back were already reported by SendTo, so they are not reported a second
    // time.
    if (!error && observer != nullptr && !IsOwnDatagram(sender)) {
      const uint32_t to = destination != 0 ? destination : hostAddress_.to_uint();
      observer->OnDatagram(WireEndpointOf(sender.address().to_v4().to_uint(), sender.port()),
                           WireEndpointOf(to, port_),
                           pending->buffer.first(std::min(bytes, pending->buffer.size())));
    }
    pending->handler(error, bytes, sender);
  });
}

void HostUdpSocket::Cancel() {
  asio::error_code ignored;
  addressSocket_.cancel(ignored);
  interfaceSocket_.cancel(ignored);
}

ResultCode HostUdpSocket::SendTo(std::span<const uint8_t> bytes,
                                 const asio::ip::udp::endpoint& destination) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(destination.port());
  to.sin_addr.s_addr = htonl(destination.address().to_v4().to_uint());

  // The source address travels as ancillary data, since the socket tied to
  // the interface is bound to the wildcard address.
  PktinfoMessage message(const_cast<uint8_t*>(bytes.data()), bytes.size(), &to);
  // Never null here, since msg_controllen is sized for one in_pktinfo block.
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = htonl(hostAddress_.to_uint());
  std::memcpy(CMSG_DATA(header), &info, sizeof(info));

  ssize_t sent = sendmsg(interfaceSocket_.native_handle(), &message.header, 0);
  // A partial send counts as a failure, and only complete sends are reported to the observer.
  if (sent != static_cast<ssize_t>(bytes.size())) return VESK_NETDEV_SOCKET_FAILED;
  if (WireObserver* observer = DatagramObserver(); observer != nullptr) {
    observer->OnDatagram(
        WireEndpointOf(hostAddress_.to_uint(), port_),
        WireEndpointOf(destination.address().to_v4().to_uint(), destination.port()), bytes);
  }
  return kResultOk;
}

bool HostUdpSocket::IsOwnDatagram(const asio::ip::udp::endpoint& sender) const {
  // Both address and port have to match; another listener on the same port at a different address
  // does not count.
  return sender.address() == asio::ip::address(hostAddress_) && sender.port() == port_;
}

// Errors are ignored. Closing ends pending waits with operation_aborted, which the finished flag
// then handles.
void HostUdpSocket::Close() {
  asio::error_code ignored;
  addressSocket_.close(ignored);
  interfaceSocket_.close(ignored);
}

}  // namespace vesk
