/*
 * Plays the instrument's network side on a private event loop. Start gathers the machine's own
 * IPv4 addresses, opens a socket for the device lists (any port, with an optional source address)
 * and one bound to kConfigPort, sends the first list, arms a receive and then runs io_ on one
 * thread. Announce re-arms itself on a timer. Receive re-arms after each datagram and hands it to
 * Handle. Handle drops the machine's own traffic and other identities, records the type, and
 * answers by type; a confirm schedules a delayed settings report. The mutex lock_ guards the
 * counters and results that the handlers change and the accessors read.
 */
#include "netdev_peer.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/byte_order.h"
#include "net/services/config_message.h"
#include "net/services/discovery_datagram.h"

namespace vesk {

namespace {

// A count the list cannot hold even when the datagram is long enough.
constexpr uint8_t kCountAbove64 = 65;

}  // namespace

// The sockets and timers are built on io_, so io_ must be declared before them in the class, as it
// is.
NetdevPeer::NetdevPeer(NetdevPeerOptions options)
    : options_(std::move(options)),
      listSocket_(io_),
      configSocket_(io_),
      announceTimer_(io_),
      reportTimer_(io_) {}

// Joins the thread before the members it uses are destroyed.
NetdevPeer::~NetdevPeer() { Stop(); }

// Opens the socket, ties it to the interface if one is named, enables broadcast and binds it,
// stopping at the first failure. A failure to tie to the interface gets its own message. Later
// failures share the port message.
bool NetdevPeer::OpenSocket(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& local,
                            std::string& why) {
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error && !options_.interfaceName.empty() &&
      setsockopt(socket.native_handle(), SOL_SOCKET, SO_BINDTODEVICE,
                 options_.interfaceName.c_str(),
                 static_cast<socklen_t>(options_.interfaceName.size())) != 0) {
    why = "cannot tie a socket to " + options_.interfaceName;
    return false;
  }
  // Both sockets may send to the broadcast address: lists by default, and answers unless unicast
  // is set.
  if (!error) socket.set_option(asio::socket_base::broadcast(true), error);
  if (!error) socket.bind(local, error);
  if (error) {
    why = "cannot open UDP port " + local.address().to_string() + ":" +
          std::to_string(local.port()) + ": " + error.message();
    return false;
  }
  return true;
}

bool NetdevPeer::Start(std::string& why) {
  // The instrument hears its own broadcasts; it must not take them for the
  // host's messages.
  ifaddrs* list = nullptr;
  // If listing the interfaces fails, the list stays empty and nothing is filtered as the machine's
  // own traffic.
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      ownAddresses_.push_back(asio::ip::address_v4(ntohl(address->sin_addr.s_addr)));
    }
    freeifaddrs(list);
  }
  asio::error_code error;
  // With no source given, the kernel picks one. Port 0 also leaves the port to the kernel.
  asio::ip::address_v4 listSource = asio::ip::address_v4::any();
  if (!options_.announceFrom.empty())
    listSource = asio::ip::make_address_v4(options_.announceFrom, error);
  if (error) {
    why = "not an IPv4 address: " + options_.announceFrom;
    return false;
  }
  if (!OpenSocket(listSocket_, asio::ip::udp::endpoint(listSource, 0), why) ||
      !OpenSocket(configSocket_, asio::ip::udp::endpoint(asio::ip::address_v4::any(), kConfigPort),
                  why)) {
    return false;
  }
  // With an interval of 0, no list is sent and no timer is armed. The first list is sent on the
  // calling thread, before the event-loop thread exists.
  if (options_.announceInterval.count() > 0) Announce();
  Receive();
  // From here on, every handler runs on thread_. The handlers capture this, so Stop must join the
  // thread before the peer goes away.
  thread_ = std::thread([this] { io_.run(); });
  return true;
}

void NetdevPeer::Stop() {
  // Makes run return. Handlers that are still pending do not run.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<uint8_t> NetdevPeer::ListDatagram() const {
  std::vector<uint8_t> records;
  for (int i = 0; i < options_.recordCount; ++i) {
    uint8_t address[4] = {options_.currentAddress[0], options_.currentAddress[1],
                          options_.currentAddress[2],
                          static_cast<uint8_t>(options_.currentAddress[3] + i)};
    auto record =
        BuildNetDeviceRecord(options_.idLow + static_cast<uint32_t>(i), options_.idHigh, address);
    records.insert(records.end(), record.begin(), record.end());
  }
  std::vector<uint8_t> datagram = BuildDiscoveryDatagram(records);
  switch (options_.listFault) {
    case NetdevPeerOptions::ListFault::kNone:
      break;
    case NetdevPeerOptions::ListFault::kBadCrc:
      // Flips the lowest bit of the final byte and leaves everything else as built.
      datagram.back() ^= 0x01;
      break;
    case NetdevPeerOptions::ListFault::kCountBeyondDatagram:
      // Adds one to the first byte and keeps every other byte and the length as built.
      datagram[0] = static_cast<uint8_t>(datagram[0] + 1);
      break;
    case NetdevPeerOptions::ListFault::kCountAbove64:
      // Long enough for 65 records and with a CRC that matches them, so
      // only the count limit can refuse it.
      {
        std::vector<uint8_t> many(size_t{kCountAbove64} * kNetDeviceRecordBytes, 0xA5);
        datagram = BuildDiscoveryDatagram(many);
      }
      break;
  }
  return datagram;
}

void NetdevPeer::Announce() {
  // Sends to the broadcast address by default. The throwing make_address_v4 overload relies on
  // main having checked announceTo already.
  asio::ip::udp::endpoint to(asio::ip::address_v4::broadcast(), kDiscoveryPort);
  if (!options_.announceTo.empty()) {
    to = asio::ip::udp::endpoint(asio::ip::make_address_v4(options_.announceTo), kDiscoveryPort);
  }
  // Send errors are ignored, so listsSent_ counts attempts rather than deliveries.
  asio::error_code ignored;
  listSocket_.send_to(asio::buffer(ListDatagram()), to, 0, ignored);
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++listsSent_;
  }
  // Re-arms the timer. A wait that ends with an error does not call Announce, so the chain stops.
  announceTimer_.expires_after(options_.announceInterval);
  announceTimer_.async_wait([this](const asio::error_code& error) {
    if (!error) Announce();
  });
}

// buffer_ and sender_ are shared by every receive. Sharing works because the next receive is armed
// only after Handle has returned. An aborted receive ends the chain; any other error just re-arms.
void NetdevPeer::Receive() {
  configSocket_.async_receive_from(asio::buffer(buffer_), sender_,
                                   [this](const asio::error_code& error, size_t size) {
                                     if (error == asio::error::operation_aborted) return;
                                     if (!error) Handle(buffer_.data(), size, sender_);
                                     Receive();
                                   });
}

bool NetdevPeer::IsOwnAddress(const asio::ip::address& address) const {
  for (const auto& own : ownAddresses_) {
    if (own == address) return true;
  }
  return false;
}

void NetdevPeer::Handle(const uint8_t* bytes, size_t size, const asio::ip::udp::endpoint& sender) {
  if (IsOwnAddress(sender.address())) return;
  auto message = ParseConfigMessage(std::span<const uint8_t>(bytes, size));
  // Messages that do not parse, and messages for another identity, are dropped without being
  // recorded.
  if (!message || message->idLow != options_.idLow || message->idHigh != options_.idHigh) return;
  std::unique_lock<std::mutex> guard(lock_);
  // The type is recorded before the silent check, so ReceivedTypes still lists requests that a
  // silent peer never answers.
  received_.push_back(message->type);
  if (options_.silent) return;
  switch (static_cast<ConfigMessageType>(message->type)) {
    case ConfigMessageType::kSettings:
      // The counter also counts ignored requests. With ignoredSettingsRequests set to 2, the first
      // two requests get no answer and the third does. The words are stored only for an answered
      // request whose payload holds a full settings block.
      if (++settingsRequests_ <= options_.ignoredSettingsRequests) return;
      if (message->payload.size() >= kAddressSettingsBytes) {
        AddressSettings settings{};
        std::copy_n(message->payload.begin(), kAddressSettingsBytes, settings.begin());
        appliedWords_ = std::make_pair(SettingsFirstWord(settings), SettingsSecondWord(settings));
      }
      // The lock is released before sending. Answer only reads options_ and uses the socket.
      guard.unlock();
      Answer(static_cast<uint8_t>(ConfigMessageType::kSettingsAck), {}, sender);
      return;
    case ConfigMessageType::kConfirm:
      if (++confirmRequests_ <= options_.ignoredConfirmRequests) return;
      guard.unlock();
      Answer(static_cast<uint8_t>(ConfigMessageType::kConfirmAck), {}, sender);
      // The confirm is acknowledged right away. The settings report follows after reportDelay, at
      // most once per exchange.
      ScheduleReport(sender);
      return;
    case ConfigMessageType::kSettingsAck:
      guard.unlock();
      Answer(static_cast<uint8_t>(ConfigMessageType::kConfirm), {}, sender);
      return;
    case ConfigMessageType::kConfirmAck:
      // The host has closed the exchange; a later one starts afresh.
      reportScheduled_ = false;
      return;
    default:
      return;
  }
}

// While a report is pending or sent, a repeated confirm does not restart the timer. Only a
// ConfirmAck clears the flag.
void NetdevPeer::ScheduleReport(const asio::ip::udp::endpoint& sender) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (reportScheduled_) return;
    reportScheduled_ = true;
  }
  reportTimer_.expires_after(options_.reportDelay);
  // sender is captured by value because the caller passes sender_, which the next receive
  // overwrites before the timer fires.
  reportTimer_.async_wait([this, sender](const asio::error_code& error) {
    if (error) return;
    // Stays at zero when no settings request has been answered.
    std::pair<int32_t, int32_t> words{0, 0};
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (appliedWords_) words = *appliedWords_;
    }
    AddressSettings settings = BuildReportedSettings(options_.idLow, options_.idHigh, words.first,
                                                     words.second, options_.finalStatus);
    std::vector<uint8_t> payload(settings.begin(), settings.end());
    for (size_t i = 0; i < options_.extraPayloadBytes; ++i) {
      // The filler counts up from 0xE0 and wraps at the byte limit, so the 33rd byte is 0x00.
      payload.push_back(static_cast<uint8_t>(0xE0 + i));
    }
    Answer(static_cast<uint8_t>(ConfigMessageType::kSettings), std::move(payload), sender);
  });
}

// Writes answerIdLow when it is set, otherwise the played low identifier word. The answer goes to
// the broadcast address on kConfigPort unless unicast is set. Send errors are ignored.
void NetdevPeer::Answer(uint8_t type, std::vector<uint8_t> payload,
                        const asio::ip::udp::endpoint& sender) {
  ConfigMessage message{type, options_.answerIdLow.value_or(options_.idLow), options_.idHigh,
                        std::move(payload)};
  asio::ip::udp::endpoint to =
      options_.unicastAnswers
          ? sender
          : asio::ip::udp::endpoint(asio::ip::address_v4::broadcast(), kConfigPort);
  asio::error_code ignored;
  configSocket_.send_to(asio::buffer(BuildConfigMessage(message)), to, 0, ignored);
}

// Returns a copy taken under the lock, so the caller gets a consistent snapshot while the thread
// keeps appending.
std::vector<uint8_t> NetdevPeer::ReceivedTypes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

std::optional<std::pair<int32_t, int32_t>> NetdevPeer::AppliedWords() const {
  std::lock_guard<std::mutex> guard(lock_);
  return appliedWords_;
}

int NetdevPeer::ListsSent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return listsSent_;
}

}  // namespace vesk
