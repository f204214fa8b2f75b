#pragma once

#include "net/capture/wire_observer.h"

namespace vesk {

// The observer the network services report every datagram they send or
// accept to (vesk-netdev --capture), or none. The exported functions take
// no context of their own, so the observer is one for the process; set it
// before a call and clear it after, never during one.
void SetDatagramObserver(WireObserver* observer);
WireObserver* DatagramObserver();

}  // namespace vesk
