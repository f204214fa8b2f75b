#pragma once

#include <cstdint>

namespace vesk {

// Every operation that talks to an instrument or decides about an update
// returns one of these. 0 is success; the rest are turned into sentences by
// the entry (DescribeResult) or passed through unchanged where noted.
using ResultCode = int32_t;

inline constexpr ResultCode kResultOk = 0;

// Link and transfer failures.
inline constexpr ResultCode kResultNoLink = -1;
// The device server update's answer when the instrument's server declines
// updates; it shares the number of "no link".
inline constexpr ResultCode kResultServerDeclinesUpdate = -1;
inline constexpr ResultCode kResultTransferFailed = -8;  // also: identity unreadable
inline constexpr ResultCode kResultUsbReadTimeout = -10;
inline constexpr ResultCode kResultFileUnreadable = -20;
inline constexpr ResultCode kResultNotAcknowledged = -21;
inline constexpr ResultCode kResultGnssReplyLength = -23;
inline constexpr ResultCode kResultFpgaEndFailed = -24;
// The operator pressed Ctrl-C twice while an image was being written: the
// procedure stopped between two blocks and closed its link.
inline constexpr ResultCode kResultWriteAborted = -25;
inline constexpr ResultCode kResultNoInstructionPath = -98;

// Refusals inside the component procedures (never retried).
inline constexpr ResultCode kResultNotAllowed = -301;
inline constexpr ResultCode kResultNoReturnAfterRestart = -302;
inline constexpr ResultCode kResultControllerImageUnsigned = -310;

inline constexpr ResultCode kResultLimitsFileMissing = -999;

// Ethernet results that the instruction layer passes through unchanged.
inline constexpr ResultCode kResultEthConnectFailed = 10054;
inline constexpr ResultCode kResultEthReplyTimeout = 10060;
inline constexpr ResultCode kResultEthLinkLoop = 10062;  // never produced here, only passed on

// Policy and component results, each with its sentence.
inline constexpr ResultCode kResultMcuTooOld = -10010;
inline constexpr ResultCode kResultFpgaTooOld = -10011;
inline constexpr ResultCode kResultMcuFpgaTooOld = -10012;
inline constexpr ResultCode kResultNoMcuImage = -10013;
inline constexpr ResultCode kResultNoFpgaImage = -10014;
inline constexpr ResultCode kResultNoMcuFpgaImage = -10015;
inline constexpr ResultCode kResultMcuFailed = -10016;
inline constexpr ResultCode kResultFpgaFailed = -10017;
inline constexpr ResultCode kResultGnssFailed = -10019;
inline constexpr ResultCode kResultNoGnssImage = -10023;
inline constexpr ResultCode kResultNoImages = -10026;
inline constexpr ResultCode kResultControllerTooOld = -10029;
inline constexpr ResultCode kResultNoControllerImage = -10030;
inline constexpr ResultCode kResultControllerUpdateFailed = -10031;

// Results of the options for unattended runs; a run without them never
// produces these.
// --verify: a component was written, but the identity read afterwards does
// not report the version of its image (or cannot be read).
inline constexpr ResultCode kResultNotConfirmed = -10032;
// data/SHA256SUMS refused a file the run would send (its digest differs or
// it is not listed), or the list itself cannot be read or holds a malformed
// line; nothing more is written.
inline constexpr ResultCode kResultManifestRefused = -10033;
// --list: the host's USB devices or network interfaces could not be listed.
inline constexpr ResultCode kResultListingFailed = -10034;

// Component bits used to fold several outcomes into one code.
inline constexpr int kComponentBitMcu = 1;
inline constexpr int kComponentBitFpga = 2;
inline constexpr int kComponentBitGnss = 4;

// A set of failed components (bits above, non-empty) as one code: -10016..-10022.
constexpr ResultCode ComponentFailureCode(int failedBits) { return -10015 - failedBits; }

// A set of missing images as one code: MCU/FPGA alone give -10013..-10015,
// with GNSS missing -10023..-10026; nothing missing gives 0.
constexpr ResultCode MissingImagesCode(int missingBits) {
  if (missingBits == 0) return kResultOk;
  if ((missingBits & kComponentBitGnss) == 0) return -10012 - missingBits;
  return -10019 - missingBits;
}

}  // namespace vesk
