#pragma once

#include <cstdint>
#include <vector>

#include "bus/bus.h"
#include "common/result_code.h"

namespace vesk {

// What the controller update needs from an open USB link.

// True when the open device presents Cypress's own identity 0x04B4:0x00F1,
// i.e. the controller runs the "cypress" firmware type.
bool UsbShowsCypressIdentity(const Bus& bus);

}  // namespace vesk
