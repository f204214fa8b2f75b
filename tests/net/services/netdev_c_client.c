/* A C program using libvesk-netdev.so through its public header, run in a
 * private network with one peer instrument announcing two devices
 * (identifiers 0x11223344:0x55667788 and 0x11223345:0x55667788, current
 * addresses 192.168.7.2 and 192.168.7.3). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "vesk/netdev.h"

/* Runs the netdev library's public calls against one peer instrument: a device listing is checked
   field by field, then assignment by identifier and by current address, then each entry point is
   called with one pointer argument NULL. Each failed check prints a line and adds to failures, and
   the exit status is 1 if any check failed. The interposed socket() counts every socket the
   library opens, so each refused call can also be checked for opening none. */
static int failures = 0;

/* Every socket the library opens in this process is counted here on its way
 * to the C library: a call refused for a bad argument must open none. */
static int socketsOpened = 0;

/* The first call looks up the next socket definition in symbol search order and keeps it in next.
   The count goes up before the call is forwarded, so a socket call that fails is counted too. */
int socket(int domain, int type, int protocol) {
  static int (*next)(int, int, int) = NULL;
  /* The void pointer from dlsym is written through the function pointer's storage, because ISO C
     defines no conversion between object and function pointers. */
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "socket");
  ++socketsOpened;
  return next(domain, type, protocol);
}

static void Expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* The nine pointer arguments of the three functions, each left NULL once. */
static uint8_t nullCount;
static uint8_t nullRecords[VESK_NETDEV_LIST_BYTES];
static uint8_t nullLocal[4];
static uint8_t nullMask[4];
static const int32_t nullWord = 1;
/* A listed address, so in the calls by address only the NULL argument is left to cause the
   refusal. */
static const uint8_t nullAddress[4] = {192, 168, 7, 2};

static int32_t ListWithoutCount(void) {
  return Device_GetNetworkDeviceList(NULL, nullRecords, nullLocal, nullMask);
}
static int32_t ListWithoutRecords(void) {
  return Device_GetNetworkDeviceList(&nullCount, NULL, nullLocal, nullMask);
}
static int32_t ListWithoutLocalAddress(void) {
  return Device_GetNetworkDeviceList(&nullCount, nullRecords, NULL, nullMask);
}
static int32_t ListWithoutSubnetMask(void) {
  return Device_GetNetworkDeviceList(&nullCount, nullRecords, nullLocal, NULL);
}
static int32_t AssignWithoutFirstWord(void) {
  return Device_SetNetworkDeviceIP(0x11223344u, 0x55667788u, NULL, &nullWord);
}
static int32_t AssignWithoutSecondWord(void) {
  return Device_SetNetworkDeviceIP(0x11223344u, 0x55667788u, &nullWord, NULL);
}
static int32_t AssignAtWithoutAddress(void) {
  return Device_SetNetworkDeviceIP_PM1(NULL, &nullWord, &nullWord);
}
static int32_t AssignAtWithoutFirstWord(void) {
  return Device_SetNetworkDeviceIP_PM1(nullAddress, NULL, &nullWord);
}
static int32_t AssignAtWithoutSecondWord(void) {
  return Device_SetNetworkDeviceIP_PM1(nullAddress, &nullWord, NULL);
}

/* Pairs each call with the label printed when it is not refused, or when it opens a socket anyway. */
static const struct {
  const char* what;
  int32_t (*call)(void);
} kNullArguments[] = {
    {"list without count", ListWithoutCount},
    {"list without records", ListWithoutRecords},
    {"list without local address", ListWithoutLocalAddress},
    {"list without subnet mask", ListWithoutSubnetMask},
    {"assign without first word", AssignWithoutFirstWord},
    {"assign without second word", AssignWithoutSecondWord},
    {"assign by address without address", AssignAtWithoutAddress},
    {"assign by address without first word", AssignAtWithoutFirstWord},
    {"assign by address without second word", AssignAtWithoutSecondWord},
};

/* Reads four bytes as a little-endian value on any host; bytes 44 33 22 11 give 0x11223344. */
static uint32_t Le32(const uint8_t* at) {
  return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) |
         ((uint32_t)at[3] << 24);
}

int main(void) {
  uint8_t count = 0;
  uint8_t records[VESK_NETDEV_LIST_BYTES];
  uint8_t local[4] = {0};
  uint8_t mask[4] = {0};
  const uint8_t hostAddress[4] = {192, 168, 7, 1};
  const uint8_t hostMask[4] = {255, 255, 255, 0};
  int32_t first = 0x0A07A8C0;
  int32_t second = -256;
  const uint8_t listed[4] = {192, 168, 7, 2};
  const uint8_t unlisted[4] = {192, 168, 7, 9};

  /* A non-zero fill, so zeros found past the two records must have been written by the library. */
  memset(records, 0xEE, sizeof records);
  Expect(Device_GetNetworkDeviceList(&count, records, local, mask) == VESK_NETDEV_OK,
         "list succeeds");
  /* Shows the interposer sees the library's sockets; without that, the later checks that no socket
     was opened would pass whatever the library did. */
  Expect(socketsOpened > 0, "the library's sockets are counted");
  Expect(count == 2, "two devices listed");
  /* Records are 32 bytes each, with the low identifier word at offset 0 and the high one at offset
     4, so offset 64 is the first byte after two records. */
  Expect(Le32(records) == 0x11223344u && Le32(records + 4) == 0x55667788u, "first identifier");
  Expect(Le32(records + 32) == 0x11223345u, "second identifier");
  Expect(records[64] == 0 && records[VESK_NETDEV_LIST_BYTES - 1] == 0, "rest of the list cleared");
  Expect(memcmp(local, hostAddress, 4) == 0, "host address of the list");
  Expect(memcmp(mask, hostMask, 4) == 0, "mask of the host address");

  Expect(Device_SetNetworkDeviceIP(0x11223344u, 0x55667788u, &first, &second) == VESK_NETDEV_OK,
         "assignment by identifier succeeds");
  Expect(Device_SetNetworkDeviceIP_PM1(listed, &first, &second) == VESK_NETDEV_OK,
         "assignment by current address succeeds");
  Expect(Device_SetNetworkDeviceIP_PM1(unlisted, &first, &second) == VESK_NETDEV_ADDRESS_NOT_LISTED,
         "unlisted address");
  for (size_t i = 0; i < sizeof kNullArguments / sizeof kNullArguments[0]; ++i) {
    /* Each refused call is judged only by the sockets opened during that call. */
    const int before = socketsOpened;
    int32_t result = kNullArguments[i].call();
    if (result != VESK_NETDEV_INVALID_ARGUMENT) {
      fprintf(stderr, "%s: result %d\n", kNullArguments[i].what, (int)result);
      Expect(0, "a null pointer is refused");
    }
    if (socketsOpened != before) {
      fprintf(stderr, "%s: %d sockets opened\n", kNullArguments[i].what, socketsOpened - before);
      Expect(0, "a call refused for its arguments opens no socket");
    }
  }

  if (failures == 0) printf("all checks passed\n");
  return failures == 0 ? 0 : 1;
}
