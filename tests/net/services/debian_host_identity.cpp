/*
 * Moves the caller into new UTS and mount namespaces, bind-mounts a generated hosts file over
 * /etc/hosts, then sets the host name; each failing step returns false with its reason in `why`.
 */
#include "debian_host_identity.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vesk::test {

namespace {

// Reads errno at once, so it must be called right after the failing call, before anything else can
// change errno.
std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool TakeDebianHostIdentity(std::string& why) {
  // This must come first: without its own namespaces, the mount and sethostname below would change
  // the machine's own files and name.
  if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) {
    why = Failure("cannot make UTS and mount namespaces");
    return false;
  }
  // Mounts made from here on stay in this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = Failure("cannot make the mounts private");
    return false;
  }
  const std::string hosts = std::string("127.0.0.1\tlocalhost\n127.0.1.1\t") + kDebianHostName +
                            "\n\n::1\tlocalhost ip6-localhost ip6-loopback\n";
  char path[] = "/tmp/vesk-debian-hosts.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    why = Failure("cannot write a hosts file");
    return false;
  }
  // mkstemp creates the file 0600, so fchmod widens it to 0644; a short write or failed fchmod
  // leaves `written` false, so nothing is mounted.
  bool written = write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size()) &&
                 fchmod(fd, 0644) == 0;
  close(fd);
  bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  if (!mounted) why = Failure("cannot put the hosts file in place");
  unlink(path);  // the mount keeps the file
  if (!mounted) return false;
  if (sethostname(kDebianHostName, std::strlen(kDebianHostName)) != 0) {
    why = Failure("cannot set the host name");
    return false;
  }
  return true;
}

}  // namespace vesk::test
