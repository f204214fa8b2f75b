#pragma once

#include <string>

namespace vesk::test {

// The name of the host that TakeDebianHostIdentity plays.
inline constexpr const char* kDebianHostName = "vesk-lab-pc";

// Gives the calling thread, and the threads it starts afterwards, the
// identity of a freshly installed Debian host: the host name
// kDebianHostName, and an /etc/hosts that maps it to 127.0.1.1 only, as the
// Debian installer writes it. So resolving the host's own name gives the
// loopback, never the address of an interface an instrument is plugged into.
// New UTS and mount namespaces keep the machine's own name and files
// untouched. False with the reason when the namespaces cannot be made.
bool TakeDebianHostIdentity(std::string& why);

}  // namespace vesk::test
