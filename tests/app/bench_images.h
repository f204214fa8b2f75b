#pragma once

// The images of a T70_R4 update that the tests of the bench and production
// line options write, with their digests as sha256sum prints them.

#include <cstdint>
#include <vector>

#include "support/controller_image.h"
#include "support/test_pattern.h"

namespace vesk::test {

// The images of a T70_R4 update and their digests, as sha256sum prints them.
inline const char kMcuName[] = "T70_R4_0.55.61.bin";
inline const std::vector<uint8_t> kMcu = Pattern(16384 + 1000, 1);
inline const char kMcuSha[] = "0da248e88f707b14380b240d38ca3956ccec5c2ffbf64a73ca3d3156411eb5bb";
inline const char kFpgaName[] = "T70_R4_0.55.30.rpd";
inline const std::vector<uint8_t> kFpga = Pattern(1000, 2);
inline const char kFpgaSha[] = "b453ad90f3d30faf2b4bf5f0a5216196f1af4b52a448bf007ad1ed9ea6cccad6";
inline const char kGnssName[] = "GNSS_2.1.bin";
inline const std::vector<uint8_t> kGnss = Pattern(10240 + 400, 5);
inline const char kGnssSha[] = "8d223fd22dda424d6fde4c805d52c41029fab00735d91167c116463f73254a63";
inline const char kControllerName[] = "FX3_vesk_0.55.62.img";
inline const std::vector<uint8_t> kController = ControllerImage(3000, 0);
inline const char kControllerSha[] =
    "1a7c6119cfb4845f58b6fbcc07c7bdbdcf8330065cfc073298bec5fe1ec0312c";

}  // namespace vesk::test
