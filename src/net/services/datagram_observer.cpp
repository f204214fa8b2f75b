#include "net/services/datagram_observer.h"

#include <atomic>

namespace vesk {

namespace {

// Read by the listener threads of a discovery call.
std::atomic<WireObserver*> observer{nullptr};

}  // namespace

void SetDatagramObserver(WireObserver* watcher) { observer = watcher; }

WireObserver* DatagramObserver() { return observer; }

}  // namespace vesk
