#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "common/content_check.h"
#include "common/result_code.h"
#include "net/eth_wire.h"

namespace vesk {

// How many one-second answers the desktop package install is waited for at
// most before the wait is given up.
inline constexpr int kDesktopInstallReads = 120;

// Brings the device-side server of an Ethernet instrument up to date: asks
// which kind of device it serves (serverDeviceType: 0 KT, 1 VQ, 2 VQZ, -1000
// no answer), sends the temporary server when the instrument needs that
// step, then the server package data/KT/ZIVidize.zip, reconnecting the bus
// after each, and finally a newer desktop package from data/VQ/ when the
// instrument reports one of the same family installed. The bus must be open
// over ETH; any other link is left alone with 0. The four server files are
// read whole before any package is sent; one that is missing or not a
// regular file ends the update silently (0). A server answer that does not
// arrive whole within its wait is given up with its connection, and the bus
// connects again (handshake included) before the next command, so a late
// answer is never read as the answer of another command. Returns -1 when
// the server declines updates, -20 when a server file is larger than the
// instrument takes or changes while it is read (one line on standard error,
// nothing sent), otherwise 0.
ResultCode UpdateDeviceServer(Bus& bus, int32_t deviceIndex, int32_t& serverDeviceType);

// What a run asks of the server update beyond the plain one.
struct ServerUpdateOptions {
  // Ask the server what it needs and read the files, but send nothing.
  bool DecideOnly = false;
  // Judges each file before anything of it is sent: the four server files
  // together once read, each desktop package when read. A refusal ends the
  // update at once with -10033; nothing more is sent.
  ContentCheck Check;
  // Receives the files sent (or, deciding only, that would be sent), in
  // order, as paths beside the executable ("data/KT/ZIVidize.zip").
  std::vector<std::string>* Sent = nullptr;
};

// The same, with those options.
ResultCode UpdateDeviceServer(Bus& bus, int32_t deviceIndex, int32_t& serverDeviceType,
                              const ServerUpdateOptions& options);

// The server's answer to the server query as its reply block carries it: the
// device-type word, and the installed desktop package's name when the word
// says one is installed (empty otherwise).
struct ServerQueryAnswer {
  int32_t DeviceType = 0;
  std::string InstalledPackage;
};
ServerQueryAnswer ReadServerQueryAnswer(std::span<const uint8_t, kEthReplyBlockSize> block);

}  // namespace vesk
