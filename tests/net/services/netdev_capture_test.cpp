// vesk-netdev --capture, run by netdev_private_run inside a private network
// with a peer instrument at 192.168.7.2 and 192.168.7.3 (the host is
// 192.168.7.1): the datagrams of a discovery and of an address assignment
// are read back from the capture with the program's own reader.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "net/capture/wire_recording.h"
#include "support/temp_folder.h"

namespace vesk {
namespace {

struct CliRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

CliRun RunCli(const test::TempFolder& folder, const std::string& arguments) {
  const std::string command = std::string(VESK_NETDEV_CLI_PATH) + " " + arguments + " > '" +
                              folder.Path() + "/out.txt' 2> '" + folder.Path() + "/err.txt'";
  const int raw = std::system(command.c_str());
  CliRun run;
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = test::ReadWholeFile(folder.Path() + "/out.txt");
  run.Err = test::ReadWholeFile(folder.Path() + "/err.txt");
  return run;
}

std::vector<WireEvent> Datagrams(const std::string& path) {
  WireRecording recording;
  std::string why;
  EXPECT_TRUE(ReadWireRecording(path, recording, why)) << why;
  EXPECT_TRUE(recording.Connections.empty());
  return recording.Events;
}

const WireEndpoint kHost = Ipv4Endpoint(192, 168, 7, 1, 0);

TEST(NetdevCapture, ListRecordsTheDiscoveryDatagramItAccepted) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/list.pcapng";
  const CliRun run = RunCli(folder, "list --capture " + path);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::vector<WireEvent> datagrams = Datagrams(path);
  ASSERT_EQ(datagrams.size(), 1u);
  const WireEvent& list = datagrams[0];
  EXPECT_EQ(list.Kind, WireEventKind::Datagram);
  EXPECT_EQ(list.From.Address, Ipv4Endpoint(192, 168, 7, 2, 0).Address);
  EXPECT_EQ(list.To.Port, 50002);
  // The count byte, two 32-byte records and the CRC.
  ASSERT_EQ(list.Bytes.size(), 1u + 2 * 32 + 4);
  EXPECT_EQ(list.Bytes[0], 2);
}

TEST(NetdevCapture, AssignmentRecordsTheHostsMessagesAndTheDevicesAnswers) {
  test::TempFolder folder;
  const std::string path = folder.Path() + "/assign.pcapng";
  const CliRun run =
      RunCli(folder, "assign --id 0x11223344:0x55667788 --first 1 --second 2 --capture=" + path);
  EXPECT_EQ(run.Out, "Result: 0\n");
  const std::vector<WireEvent> datagrams = Datagrams(path);
  ASSERT_GE(datagrams.size(), 4u);
  // The host's settings message (type 1, 41 bytes) from its address and
  // port 50003, the device's answer (type 3) to it.
  EXPECT_EQ(datagrams[0].From, (Ipv4Endpoint(192, 168, 7, 1, 50003)));
  EXPECT_EQ(datagrams[0].To.Port, 50003);
  ASSERT_EQ(datagrams[0].Bytes.size(), 41u);
  EXPECT_EQ(datagrams[0].Bytes[0], 1);
  EXPECT_EQ(datagrams[1].From.Address, Ipv4Endpoint(192, 168, 7, 2, 0).Address);
  ASSERT_EQ(datagrams[1].Bytes.size(), 17u);
  EXPECT_EQ(datagrams[1].Bytes[0], 3);
  // The whole exchange, each message once (the host hears its own
  // broadcasts, which are not recorded again): H for the host, D for the
  // device, then the message type.
  std::string exchange;
  for (const WireEvent& datagram : datagrams) {
    exchange += datagram.From.Address == kHost.Address ? " H" : " D";
    exchange += std::to_string(datagram.Bytes.at(0));
  }
  EXPECT_EQ(exchange, " H1 D3 H5 D7 D1 H3 D5 H7 H7 H7");
}

TEST(NetdevCapture, CaptureThatCannotBeWrittenCostsOneLineAndChangesNothingElse) {
  test::TempFolder folder;
  const CliRun plain = RunCli(folder, "list");
  const std::string path = folder.Path() + "/no-such-folder/list.pcapng";
  const CliRun captured = RunCli(folder, "list --capture " + path);
  EXPECT_EQ(captured.Out, plain.Out);
  EXPECT_EQ(captured.Status, plain.Status);
  EXPECT_EQ(captured.Err, "Capture not written to " + path + ": No such file or directory\n");
  const CliRun unnamed = RunCli(folder, "list --capture");
  EXPECT_EQ(unnamed.Status, 2);
  EXPECT_EQ(unnamed.Err, "vesk-netdev: --capture needs a file name\n");
}

}  // namespace
}  // namespace vesk
