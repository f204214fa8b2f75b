/*
 * Encodes and decodes the address-assignment messages and the 24-byte settings payload they carry.
 * A message is a type byte, a little-endian payload length, the two identifier words, the payload,
 * then a CRC over everything before it. BuildConfigMessage writes that layout, and
 * ParseConfigMessage checks the length and CRC before copying fields out. The settings helpers put
 * a status byte and four little-endian words at fixed offsets, so the host's settings are a report
 * with status 0.
 */
#include "net/services/config_message.h"

#include <algorithm>

#include "common/byte_order.h"
#include "net/services/crc32.h"

namespace vesk {

namespace {

// `ConfigMessage` layout.
constexpr size_t kTypeOffset = 0;
// The length field takes bytes 1 to 4, so the identifiers start at 5 and 9 and the payload at 13;
// a 24-byte payload makes a 41-byte message.
constexpr size_t kLengthOffset = 1;
constexpr size_t kIdLowOffset = 5;
constexpr size_t kIdHighOffset = 9;
constexpr size_t kPayloadOffset = 13;
constexpr size_t kCrcBytes = 4;

// `AddressSettings` layout.
constexpr size_t kStatusOffset = 1;
// Each word takes four bytes and the last ends at 24; bytes 0 and 2 to 7 are never written and
// stay 0.
constexpr size_t kSettingsIdLowOffset = 8;
constexpr size_t kSettingsIdHighOffset = 12;
constexpr size_t kFirstWordOffset = 16;
constexpr size_t kSecondWordOffset = 20;

}  // namespace

AddressSettings BuildAddressSettings(uint32_t idLow, uint32_t idHigh, int32_t firstWord,
                                     int32_t secondWord) {
  return BuildReportedSettings(idLow, idHigh, firstWord, secondWord, 0);
}

AddressSettings BuildReportedSettings(uint32_t idLow, uint32_t idHigh, int32_t firstWord,
                                      int32_t secondWord, int8_t status) {
  AddressSettings settings{};
  // The cast keeps the two's-complement bits and ReportedStatus casts back, so a status of -1 is
  // stored as 0xFF and read back as -1.
  settings[kStatusOffset] = static_cast<uint8_t>(status);
  PutLe32(settings.data() + kSettingsIdLowOffset, idLow);
  PutLe32(settings.data() + kSettingsIdHighOffset, idHigh);
  PutLe32(settings.data() + kFirstWordOffset, static_cast<uint32_t>(firstWord));
  PutLe32(settings.data() + kSecondWordOffset, static_cast<uint32_t>(secondWord));
  return settings;
}

int8_t ReportedStatus(const AddressSettings& settings) {
  return static_cast<int8_t>(settings[kStatusOffset]);
}

int32_t SettingsFirstWord(const AddressSettings& settings) {
  return static_cast<int32_t>(GetLe32(settings.data() + kFirstWordOffset));
}

int32_t SettingsSecondWord(const AddressSettings& settings) {
  return static_cast<int32_t>(GetLe32(settings.data() + kSecondWordOffset));
}

std::vector<uint8_t> BuildConfigMessage(const ConfigMessage& message) {
  std::vector<uint8_t> bytes(kPayloadOffset + message.payload.size() + kCrcBytes);
  bytes[kTypeOffset] = message.type;
  PutLe32(bytes.data() + kLengthOffset, static_cast<uint32_t>(message.payload.size()));
  PutLe32(bytes.data() + kIdLowOffset, message.idLow);
  PutLe32(bytes.data() + kIdHighOffset, message.idHigh);
  std::copy(message.payload.begin(), message.payload.end(), bytes.begin() + kPayloadOffset);
  size_t crcOffset = kPayloadOffset + message.payload.size();
  // With a 24-byte payload, crcOffset is 37: the CRC covers bytes 0 to 36 and fills bytes 37 to
  // 40.
  PutLe32(bytes.data() + crcOffset, Crc32(std::span(bytes).first(crcOffset)));
  return bytes;
}

std::optional<ConfigMessage> ParseConfigMessage(std::span<const uint8_t> datagram) {
  // 17 bytes is the smallest message, one with an empty payload.
  if (datagram.size() < kPayloadOffset + kCrcBytes) return std::nullopt;
  uint32_t length = GetLe32(datagram.data() + kLengthOffset);
  // Bytes behind the CRC are left unread, as with a device list. Compared
  // without adding to the field, which a stray datagram may set near 2^32.
  if (length > datagram.size() - kPayloadOffset - kCrcBytes) return std::nullopt;
  // The check above keeps crcOffset + 4 within the datagram, so the CRC read stays inside it.
  size_t crcOffset = kPayloadOffset + length;
  if (Crc32(datagram.first(crcOffset)) != GetLe32(datagram.data() + crcOffset)) {
    return std::nullopt;
  }
  ConfigMessage message;
  message.type = datagram[kTypeOffset];
  message.idLow = GetLe32(datagram.data() + kIdLowOffset);
  message.idHigh = GetLe32(datagram.data() + kIdHighOffset);
  message.payload.assign(datagram.begin() + kPayloadOffset, datagram.begin() + crcOffset);
  return message;
}

}  // namespace vesk
