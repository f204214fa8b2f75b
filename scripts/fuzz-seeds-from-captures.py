#!/usr/bin/env python3
"""Takes seeds for the fuzz targets of the instrument's replies from the
Ethernet regression fixtures (tests/fixtures/ethernet/*/capture.pcapng.gz,
written by vesk-updater --capture), so that the fuzzers start from what the
instrument really sends:

  fuzz/corpus/ethernet_reply/capture_FIXTURE_N: the option bytes 00 00 00
      (frames dropped, no frame payload), then the first five replies the
      instrument sent on connection N (the handshake's, three more and the
      close's, as ethernet_reply_fuzzer plays them);
  fuzz/corpus/server_query_answer/capture_FIXTURE_N: the reply block the
      device-side server sent to its query (command 102), the Nth of the
      fixture.

Identical seeds are written once. Run it after scripts/record-fixtures.sh:

  scripts/fuzz-seeds-from-captures.py
"""
import glob
import gzip
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
REPLY_BLOCK = 8192       # flag byte and 8191-byte reply
REPLIES_PER_SEED = 5     # handshake, three commands, close
SERVER_QUERY = 102
OPTION_BYTES = b"\x00\x00\x00"


def packets(path):
    """The raw IP packets of a pcapng file of this program (one section,
    little-endian, enhanced packet blocks)."""
    with gzip.open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if kind == 6:  # enhanced packet block
            captured = struct.unpack_from("<I", data, at + 20)[0]
            yield data[at + 28:at + 28 + captured]
        at += length


def host_io(path):
    """The host's writes and reads in order: (connection, 'send'|'receive',
    bytes), a write or read ending at its segment with PSH."""
    connections = {}  # (client address, client port) -> number
    pending = {}
    for ip in packets(path):
        if ip[0] >> 4 != 4 or ip[9] != 6:
            continue
        header = (ip[0] & 0x0F) * 4
        tcp = ip[header:]
        source_port, destination_port = struct.unpack_from(">HH", tcp, 0)
        flags = tcp[13]
        payload = tcp[(tcp[12] >> 4) * 4:]
        to_instrument = destination_port == 5000
        client = (ip[12:16], source_port) if to_instrument else (ip[16:20], destination_port)
        if flags & 0x02 and not flags & 0x10:  # SYN: a new connection
            connections[client] = len(connections)
        key = (connections[client], "send" if to_instrument else "receive")
        if payload:
            pending[key] = pending.get(key, b"") + payload
            if flags & 0x08:  # PSH: the write or read ends here
                yield key[0], key[1], pending.pop(key)


def write_seed(folder, name, seed, written):
    if not seed or seed in written:  # the empty input is tried anyway
        return
    written.add(seed)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(seed)
    print(f"{os.path.relpath(os.path.join(folder, name), ROOT)}: {len(seed)} bytes")


def main():
    reply_folder = os.path.join(ROOT, "fuzz/corpus/ethernet_reply")
    query_folder = os.path.join(ROOT, "fuzz/corpus/server_query_answer")
    for folder in (reply_folder, query_folder):
        for old in glob.glob(os.path.join(folder, "capture_*")):
            os.remove(old)
    written = set()
    for capture in sorted(glob.glob(os.path.join(ROOT, "tests/fixtures/ethernet/*/capture.pcapng.gz"))):
        fixture = os.path.basename(os.path.dirname(capture)).replace("-", "_")
        streams = {}
        queries = 0
        last_command = {}
        for connection, direction, data in host_io(capture):
            if direction == "send":
                if len(data) >= 4 and connection not in last_command:
                    last_command[connection] = struct.unpack_from("<i", data)[0]
                continue
            streams.setdefault(connection, b"")
            if len(streams[connection]) < REPLIES_PER_SEED * REPLY_BLOCK:
                streams[connection] += data
            if last_command.pop(connection, None) == SERVER_QUERY and len(data) == REPLY_BLOCK:
                queries += 1
                # The fuzzer reads the block into a zeroed buffer: the zeros
                # at its end need not be stored.
                write_seed(query_folder, f"capture_{fixture}_{queries}", data.rstrip(b"\0"),
                           written)
        for connection, stream in sorted(streams.items()):
            seed = OPTION_BYTES + stream[:REPLIES_PER_SEED * REPLY_BLOCK]
            write_seed(reply_folder, f"capture_{fixture}_{connection + 1}", seed, written)


if __name__ == "__main__":
    main()
