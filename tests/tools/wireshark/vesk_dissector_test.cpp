// The Wireshark dissector tools/wireshark/vesk.lua, run by tshark over a
// capture of a short but complete session that the capture writer makes
// here: its decoded fields must be the values written into the session.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "net/capture/pcapng_capture.h"
#include "net/services/config_message.h"
#include "net/services/discovery_datagram.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

// Addresses written into the file only; nothing is sent.
const WireConnection kLink{Ipv4Endpoint(192, 168, 1, 20, 40000),
                           Ipv4Endpoint(192, 168, 1, 100, 5000)};
const WireConnection kServerLink{Ipv4Endpoint(192, 168, 1, 20, 40002),
                                 Ipv4Endpoint(192, 168, 1, 100, 5000)};

std::vector<uint8_t> Le32(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  PutLe32(bytes.data(), value);
  return bytes;
}

std::vector<uint8_t> Counting(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> pieces) {
  std::vector<uint8_t> bytes;
  for (const auto& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

// The reply proper: status word, payload, zeros up to 8191 bytes.
std::vector<uint8_t> Reply(int32_t status, const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> reply(8191);
  PutLe32(reply.data(), static_cast<uint32_t>(status));
  std::copy(payload.begin(), payload.end(), reply.begin() + 4);
  return reply;
}

// One command as the host writes it (identifier, then payload) and its
// reply as the host reads it (flag byte, reply).
void ExchangeOn(PcapngCapture& capture, const WireConnection& link, uint32_t command,
                const std::vector<uint8_t>& payload, const std::vector<uint8_t>& reply) {
  capture.OnSend(link, Le32(command));
  if (!payload.empty()) capture.OnSend(link, payload);
  capture.OnReceive(link, {std::vector<uint8_t>{0}});
  capture.OnReceive(link, reply);
}

void Exchange(PcapngCapture& capture, uint32_t command, const std::vector<uint8_t>& payload,
              const std::vector<uint8_t>& reply) {
  ExchangeOn(capture, kLink, command, payload, reply);
}

void WriteSession(const std::string& path) {
  PcapngCapture capture;
  ASSERT_FALSE(capture.Open(path, "vesk dissector test"));
  capture.OnConnect(kLink);
  Exchange(capture, 1, {}, Reply(0));  // Handshake
  // ReadDeviceInfo: Uid, ModelCode, HardwareCode, McuVersion 0.55.60,
  // FpgaVersion 0.55.22, Reserved.
  Exchange(capture, 5, {},
           Reply(0, Joined({{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01},
                            {0x0C, 0x00},
                            {0x00, 0x20},
                            Le32(0x37 << 8 | 60),
                            Le32(0x37 << 8 | 22),
                            Le32(0)})));
  // WriteFlashBlock: sequence 7, 128 data bytes.
  Exchange(capture, 26, Joined({{7, 128}, Counting(128, 0x40)}), Reply(0));
  // SendDataBlock (an FPGA data block): 100 bytes, one-byte reply asked;
  // the instrument echoes the length.
  Exchange(capture, 23, Joined({{100}, Counting(100, 0x80), Le32(1)}), Reply(0, {100}));
  // ReadStatusByte, its reply preceded by one data frame (flag 1, tag 9,
  // 512-byte header whose FrameKeepLength is 0).
  capture.OnSend(kLink, Le32(21));
  capture.OnSend(kLink, Le32(1));
  capture.OnReceive(kLink, {std::vector<uint8_t>{1}});
  capture.OnReceive(kLink, Joined({Le32(9), std::vector<uint8_t>(512)}));
  capture.OnReceive(kLink, {std::vector<uint8_t>{0}});
  capture.OnReceive(kLink, Reply(0, {6}));
  Exchange(capture, 2, {}, Reply(0));  // Close
  capture.OnClose(kLink, WireSide::Client);

  // The device-side server: its query answered with status 1 and the
  // installed desktop package; a package of a temporary server (tag 2, 100
  // bytes) and a boot image (tag 12, 200 bytes), confirmed with a status
  // word before the reply block; the stage query.
  capture.OnConnect(kServerLink);
  const std::string installed = "DeskView4_1.2.0";
  ExchangeOn(capture, kServerLink, 102, {},
             Reply(1, Joined({Le32(static_cast<uint32_t>(installed.size())),
                              std::vector<uint8_t>(installed.begin(), installed.end())})));
  capture.OnSend(kServerLink, Le32(101));
  capture.OnSend(kServerLink,
                 Joined({{2}, Le32(100), Counting(100, 0), {12}, Le32(200), Counting(200, 0)}));
  capture.OnReceive(kServerLink, Le32(0));
  capture.OnReceive(kServerLink, Joined({{0}, Reply(0)}));
  ExchangeOn(capture, kServerLink, 1000, {}, Reply(3));
  capture.OnClose(kServerLink, WireSide::Server);

  // One device list with one record, from the instrument to the host.
  const uint8_t address[4] = {192, 168, 1, 100};
  capture.OnDatagram(Ipv4Endpoint(192, 168, 1, 100, 50002), Ipv4Endpoint(192, 168, 1, 20, 50002),
                     BuildDiscoveryDatagram(BuildNetDeviceRecord(0x11223344, 0x55667788, address)));
  // The host's settings message: the address 192.168.1.101 and the mask
  // 255.255.255.0, both words in memory order.
  const AddressSettings settings =
      BuildAddressSettings(0x11223344, 0x55667788, 0x6501A8C0, 0x00FFFFFF);
  capture.OnDatagram(Ipv4Endpoint(192, 168, 1, 20, 50003), Ipv4Endpoint(255, 255, 255, 255, 50003),
                     BuildConfigMessage({1, 0x11223344, 0x55667788,
                                         std::vector<uint8_t>(settings.begin(), settings.end())}));
  ASSERT_FALSE(capture.Close());
}

struct CommandRun {
  int status = -1;
  std::string output;
};

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The lines of a tool's output, without the note tshark prints when run by
// root.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (line.rfind("Running as user \"root\"", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// A tool run on the capture keeps whatever it writes for its user (its
// configuration) in a home folder beside the capture.
std::string OwnHome(const std::string& capture) {
  return "HOME='" + capture.substr(0, capture.rfind('/')) + "/home' ";
}

std::string Tshark(const std::string& capture, const std::string& arguments) {
  return OwnHome(capture) + VESK_TSHARK + " -n -X lua_script:" + VESK_DISSECTOR + " -r " + capture +
         " " + arguments;
}

class VeskDissector : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VESK_TSHARK).empty()) GTEST_SKIP() << "tshark is not installed";
    WriteSession(path_);
  }
  test::TempFolder folder_;
  const std::string path_ = folder_.Path() + "/session.pcapng";
};

// What one packet shows: its Info column and the protocol fields it
// carries; every other field of the list below must be absent.
struct Decoded {
  std::string info;
  std::map<std::string, std::string> fields;
};

TEST_F(VeskDissector, DecodesCommandsRepliesFramesAndDatagramsWithTheirFieldValues) {
  const std::vector<std::string> fields = {"vesk.command",
                                           "vesk.reply_to",
                                           "vesk.status",
                                           "vesk.flag",
                                           "vesk.flash.sequence",
                                           "vesk.data_length",
                                           "vesk.reply_length",
                                           "vesk.echo",
                                           "vesk.status_byte",
                                           "vesk.frame.tag",
                                           "vesk.frame.keep_length",
                                           "vesk.device_info.uid",
                                           "vesk.device_info.model_code",
                                           "vesk.device_info.hardware_code",
                                           "vesk.device_info.mcu_version",
                                           "vesk.device_info.fpga_version",
                                           "vesk.package.tag",
                                           "vesk.file.length",
                                           "vesk.package_status",
                                           "vesk.installed.name",
                                           "vesk_discovery.count",
                                           "vesk_discovery.id_low",
                                           "vesk_discovery.id_high",
                                           "vesk_discovery.current_address",
                                           "vesk_discovery.crc32.status",
                                           "vesk_config.type",
                                           "vesk_config.payload_length",
                                           "vesk_config.id_low",
                                           "vesk_config.id_high",
                                           "vesk_config.settings.status",
                                           "vesk_config.settings.id_low",
                                           "vesk_config.settings.first_word",
                                           "vesk_config.settings.second_word",
                                           "vesk_config.crc32.status"};
  const std::vector<Decoded> expected = {
      {"Request Handshake (1)", {{"vesk.command", "1"}}},
      {"Reply to Handshake (1), status 0",
       {{"vesk.reply_to", "1"}, {"vesk.status", "0"}, {"vesk.flag", "0"}}},
      {"Request ReadDeviceInfo (5)", {{"vesk.command", "5"}}},
      {"Reply to ReadDeviceInfo (5), status 0",
       {{"vesk.reply_to", "5"},
        {"vesk.status", "0"},
        {"vesk.flag", "0"},
        {"vesk.device_info.uid", "0x0123456789abcdef"},
        {"vesk.device_info.model_code", "12"},
        {"vesk.device_info.hardware_code", "0x2000"},
        {"vesk.device_info.mcu_version", "0x0000373c"},
        {"vesk.device_info.fpga_version", "0x00003716"}}},
      {"Request WriteFlashBlock (26)",
       {{"vesk.command", "26"}, {"vesk.flash.sequence", "7"}, {"vesk.data_length", "128"}}},
      {"Reply to WriteFlashBlock (26), status 0",
       {{"vesk.reply_to", "26"}, {"vesk.status", "0"}, {"vesk.flag", "0"}}},
      {"Request SendDataBlock (23)",
       {{"vesk.command", "23"}, {"vesk.data_length", "100"}, {"vesk.reply_length", "1"}}},
      {"Reply to SendDataBlock (23), status 0",
       {{"vesk.reply_to", "23"}, {"vesk.status", "0"}, {"vesk.flag", "0"}, {"vesk.echo", "100"}}},
      {"Request ReadStatusByte (21)", {{"vesk.command", "21"}, {"vesk.reply_length", "1"}}},
      {"Data frame tag 9 to ReadStatusByte (21)",
       {{"vesk.reply_to", "21"},
        {"vesk.flag", "1"},
        {"vesk.frame.tag", "9"},
        {"vesk.frame.keep_length", "0"}}},
      {"Reply to ReadStatusByte (21), status 0",
       {{"vesk.reply_to", "21"},
        {"vesk.status", "0"},
        {"vesk.flag", "0"},
        {"vesk.status_byte", "6"}}},
      {"Request Close (2)", {{"vesk.command", "2"}}},
      {"Reply to Close (2), status 0",
       {{"vesk.reply_to", "2"}, {"vesk.status", "0"}, {"vesk.flag", "0"}}},
      // The device-side server's connection.
      {"Request ServerQuery (102)", {{"vesk.command", "102"}}},
      {"Reply to ServerQuery (102), status 1",
       {{"vesk.reply_to", "102"},
        {"vesk.status", "1"},
        {"vesk.flag", "0"},
        {"vesk.installed.name", "DeskView4_1.2.0"}}},
      {"Request ServerPackage (101)",
       {{"vesk.command", "101"}, {"vesk.package.tag", "2,12"}, {"vesk.file.length", "100,200"}}},
      {"Package status to ServerPackage (101)",
       {{"vesk.reply_to", "101"}, {"vesk.package_status", "0"}}},
      {"Reply to ServerPackage (101), status 0",
       {{"vesk.reply_to", "101"}, {"vesk.status", "0"}, {"vesk.flag", "0"}}},
      {"Request StageQuery (1000)", {{"vesk.command", "1000"}}},
      {"Reply to StageQuery (1000), status 3",
       {{"vesk.reply_to", "1000"}, {"vesk.status", "3"}, {"vesk.flag", "0"}}},
      {"Device list, 1 record",
       {{"vesk_discovery.count", "1"},
        {"vesk_discovery.id_low", "0x11223344"},
        {"vesk_discovery.id_high", "0x55667788"},
        {"vesk_discovery.current_address", "192.168.1.100"},
        {"vesk_discovery.crc32.status", "1"}}},
      {"kSettings (1), device 5566778811223344",
       {{"vesk_config.type", "1"},
        {"vesk_config.payload_length", "24"},
        {"vesk_config.id_low", "0x11223344"},
        {"vesk_config.id_high", "0x55667788"},
        {"vesk_config.settings.status", "0"},
        {"vesk_config.settings.id_low", "0x11223344"},
        {"vesk_config.settings.first_word", "1694607552"},  // 0x6501A8C0
        {"vesk_config.settings.second_word", "16777215"},   // 0x00FFFFFF
        {"vesk_config.crc32.status", "1"}}},
  };

  // One pass, as tshark reads a file by default; only packets that complete
  // a message of the three protocols.
  std::string arguments = "-Y 'vesk || vesk_discovery || vesk_config' -T fields -e _ws.col.Info";
  for (const std::string& field : fields) arguments += " -e " + field;
  const CommandRun run = RunCommand(Tshark(path_, arguments));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), expected.size()) << run.output;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("packet line " + std::to_string(i + 1) + ": " + lines[i]);
    std::vector<std::string> values;
    std::stringstream line(lines[i]);
    for (std::string value; std::getline(line, value, '\t');) values.push_back(value);
    values.resize(fields.size() + 1);
    EXPECT_EQ(values[0], expected[i].info);
    for (size_t f = 0; f < fields.size(); ++f) {
      auto it = expected[i].fields.find(fields[f]);
      EXPECT_EQ(values[f + 1], it == expected[i].fields.end() ? "" : it->second) << fields[f];
    }
  }
}

TEST_F(VeskDissector, EveryHeaderChecksumIsCorrectAndTcpAnalysisFindsNothingAmiss) {
  const CommandRun checksums = RunCommand(
      Tshark(path_,
             "-o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE "
             "-T fields -e ip.checksum.status -e tcp.checksum.status -e udp.checksum.status "
             "-e tcp.analysis.flags"));
  ASSERT_EQ(checksums.status, 0) << checksums.output;
  // 1 is "Good"; tcp.analysis.flags would name gaps, retransmissions,
  // full windows and the like.
  size_t tcp = 0, udp = 0;
  for (const std::string& line : Lines(checksums.output)) {
    if (line == "1\t1\t\t") {
      ++tcp;
    } else if (line == "1\t\t1\t") {
      ++udp;
    } else {
      ADD_FAILURE() << "packet with a checksum not Good or with analysis flags: " << line;
    }
  }
  EXPECT_GT(tcp, 40u);
  EXPECT_EQ(udp, 2u);

  // No expert message of warning or error severity; the TCP notes that
  // every connection has (SYN, FIN) are below that.
  const CommandRun expert = RunCommand(Tshark(path_, "-q -z expert,warn"));
  ASSERT_EQ(expert.status, 0) << expert.output;
  EXPECT_TRUE(Lines(expert.output).empty()) << expert.output;
}

TEST_F(VeskDissector, SendDataBlockShowsItsFieldsInTheDetailView) {
  const CommandRun run =
      RunCommand(Tshark(path_, "-2 -O vesk -Y 'vesk.command == 23 || vesk.reply_to == 23'"));
  ASSERT_EQ(run.status, 0) << run.output;
  // Two passes, as in Wireshark's window: requests then name their reply.
  for (const char* text :
       {"Reassembled TCP Segments (109 bytes)", "VESK request: SendDataBlock (23)",
        "EthCommand: SendDataBlock (23)", "Data length (n): 100", "Data: 808182838485",
        "Reply length asked (m): 1", "Reply in frame:",
        "VESK reply to SendDataBlock (23): status 0", "Request in frame:", "Echo: 100"}) {
    EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
}

TEST_F(VeskDissector, StandardToolsOpenTheCapture) {
  if (std::string(VESK_CAPINFOS).empty()) GTEST_SKIP() << "capinfos is not installed";
  const CommandRun run = RunCommand(OwnHome(path_) + VESK_CAPINFOS + " -c -E -T " + path_);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("session.pcapng\trawip\t"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace vesk
