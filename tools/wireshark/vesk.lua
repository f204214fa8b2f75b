-- Wireshark dissector for the VESK instruments' network protocols:
--
--   vesk            the Ethernet command protocol on TCP port 5000: the
--                   host's commands (a 32-bit EthCommand identifier, then
--                   its payload) and the instrument's replies (data frames,
--                   each announced by a non-zero flag byte, then a zero flag
--                   byte and the 8191-byte reply with its status word);
--   vesk_discovery  the device list an instrument sends to UDP port 50002;
--   vesk_config     the address-assignment messages on UDP port 50003.
--
-- Use:  wireshark -X lua_script:tools/wireshark/vesk.lua capture.pcapng
--       tshark -X lua_script:tools/wireshark/vesk.lua -r capture.pcapng -V
-- or copy the file into the personal Lua plugins folder
-- (~/.local/lib/wireshark/plugins/).
--
-- All integers of the protocol are little-endian. A request is told from a
-- reply by its direction: towards port 5000 it is a request. Requests and
-- replies are reassembled across TCP segments; each reply is matched with
-- the oldest request of its connection that has not been answered, since
-- the instrument answers commands one at a time and in order.

local COMMAND_PORT = 5000
local DISCOVERY_PORT = 50002
local CONFIG_PORT = 50003

---------------------------------------------------------------------------
-- Ethernet commands and replies
---------------------------------------------------------------------------

-- EthCommand identifiers, named as the host software names them.
local command_names = {
  [1] = "Handshake",
  [2] = "Close",
  [3] = "ReadControllerVersion",
  [4] = "RxInstruction",
  [5] = "ReadDeviceInfo",
  [11] = "ApplyReplyTimeout",
  [20] = "FpgaEnd",
  [21] = "ReadStatusByte",
  [22] = "FpgaStart",
  [23] = "SendDataBlock",
  [24] = "EnterIapMode",
  [25] = "FlashErase",
  [26] = "WriteFlashBlock",
  [27] = "FlashFinish",
  [28] = "RestartIntoIap",
  [29] = "GnssProbe",
  [30] = "GnssPacket",
  [101] = "ServerPackage",
  [102] = "ServerQuery",
  [103] = "DesktopPackage",
  [1000] = "StageQuery",
}

-- Instruction bytes carried by RxInstruction (4).
local instruction_names = {
  [0x0B] = "MCU update prelude",
  [0xF7] = "restart (parameter 0, then 1)",
}

-- Parts of a server package (101): a tag byte, then a file block.
local package_tags = {
  [2] = "ETH_server_Temp",
  [6] = "install_rirazid_lib.sh",
  [7] = "ZIVidize.zip",
  [12] = "IAP_BOOT_RBK.bin",
}
local TEMPORARY_SERVER_TAG = 2  -- a second part follows it

local gnss_flags = { [1] = "more follow", [2] = "last" }

-- Sizes on the wire.
local COMMAND_ID_SIZE = 4
local FLAG_SIZE = 1
local FRAME_TAG_SIZE = 4
local FRAME_HEADER_SIZE = 512
local FRAME_SIZE = 0                         -- payload bytes of a data frame: none in use
local FRAME_KEEP_LENGTH_OFFSET = 100         -- within the frame header
local REPLY_SIZE = 8191                      -- the reply proper: status word, payload
local REPLY_PAYLOAD_OFFSET = 4
local PACKAGE_STATUS_SIZE = 4                -- ServerPackage: status before the reply
local RX_BODY_SIZE = 184
local DEVICE_INFO_SIZE = 24

-- Payload bytes that follow the identifier of commands of fixed length.
local fixed_payload = {
  [1] = 0, [2] = 0, [3] = 0, [5] = 0, [102] = 0, [1000] = 0,
  [4] = 3 + RX_BODY_SIZE,   -- instruction, parameter, body
  [11] = 4,                 -- ReplyTimeoutMs
  [21] = 4,                 -- reply length
  [24] = 2,                 -- IAP entry code
  [27] = 1,                 -- 0x33
  [28] = 4 + RX_BODY_SIZE,  -- DeviceIndex, body
  [29] = 1,                 -- 0x24
}

local vesk = Proto("vesk", "VESK instrument Ethernet protocol")

local pf = {
  command = ProtoField.int32("vesk.command", "EthCommand", base.DEC, command_names),
  request_in = ProtoField.framenum("vesk.request_in", "Request in frame", base.NONE, frametype.REQUEST),
  reply_in = ProtoField.framenum("vesk.reply_in", "Reply in frame", base.NONE, frametype.RESPONSE),
  -- RxInstruction (4)
  instruction = ProtoField.uint8("vesk.rx.instruction", "Instruction", base.HEX, instruction_names),
  parameter = ProtoField.uint16("vesk.rx.parameter", "Parameter", base.DEC),
  body = ProtoField.bytes("vesk.rx.body", "Body (184 bytes)"),
  -- ApplyReplyTimeout (11)
  reply_timeout = ProtoField.uint32("vesk.reply_timeout_ms", "ReplyTimeoutMs", base.DEC),
  -- FpgaEnd (20), FpgaStart (22), SendDataBlock (23), WriteFlashBlock (26), GnssPacket (30)
  marker = ProtoField.uint8("vesk.marker", "Marker", base.HEX),
  data_length = ProtoField.uint8("vesk.data_length", "Data length (n)", base.DEC),
  data = ProtoField.bytes("vesk.data", "Data"),
  reply_length = ProtoField.uint32("vesk.reply_length", "Reply length asked (m)", base.DEC),
  -- EnterIapMode (24), FlashFinish (27), GnssProbe (29)
  code = ProtoField.bytes("vesk.code", "Code"),
  -- FlashErase (25)
  image_size = ProtoField.uint32("vesk.flash.size", "Image size", base.DEC),
  image = ProtoField.bytes("vesk.flash.image", "Image"),
  -- WriteFlashBlock (26)
  sequence = ProtoField.uint8("vesk.flash.sequence", "Sequence", base.DEC),
  -- RestartIntoIap (28)
  device_index = ProtoField.uint32("vesk.device_index", "DeviceIndex", base.DEC),
  -- GnssPacket (30)
  gnss_flag = ProtoField.uint8("vesk.gnss.flag", "Packet flag", base.DEC, gnss_flags),
  -- ServerPackage (101)
  package_part = ProtoField.none("vesk.package.part", "Package part"),
  package_tag = ProtoField.uint8("vesk.package.tag", "Tag", base.DEC, package_tags),
  file_length = ProtoField.uint32("vesk.file.length", "File length", base.DEC),
  file = ProtoField.bytes("vesk.file", "File"),
  -- DesktopPackage (103)
  name_length = ProtoField.uint32("vesk.desktop.name_length", "File name length", base.DEC),
  name = ProtoField.string("vesk.desktop.name", "File name"),
  block_length = ProtoField.uint32("vesk.desktop.block_length", "File block length", base.DEC),
  -- Replies
  reply_to = ProtoField.int32("vesk.reply_to", "Reply to", base.DEC, command_names),
  package_status = ProtoField.int32("vesk.package_status", "Package status", base.DEC),
  flag = ProtoField.uint8("vesk.flag", "Flag", base.DEC),
  frame = ProtoField.none("vesk.frame", "Data frame"),
  frame_tag = ProtoField.uint32("vesk.frame.tag", "Tag", base.DEC),
  frame_header = ProtoField.bytes("vesk.frame.header", "Header (512 bytes)"),
  frame_keep_length = ProtoField.uint32("vesk.frame.keep_length", "FrameKeepLength", base.DEC),
  frame_payload = ProtoField.bytes("vesk.frame.payload", "Payload"),
  reply = ProtoField.none("vesk.reply", "Reply"),
  status = ProtoField.int32("vesk.status", "Status", base.DEC),
  payload = ProtoField.bytes("vesk.payload", "Payload (8187 bytes)"),
  controller_version = ProtoField.uint32("vesk.controller_version", "Controller firmware version", base.HEX),
  status_byte = ProtoField.uint8("vesk.status_byte", "Status byte", base.DEC),
  echo = ProtoField.uint8("vesk.echo", "Echo", base.DEC),
  installed_length = ProtoField.uint32("vesk.installed.length", "Installed package name length", base.DEC),
  installed_name = ProtoField.string("vesk.installed.name", "Installed package name"),
  -- DeviceInfo, the reply of ReadDeviceInfo (5)
  device_info = ProtoField.none("vesk.device_info", "DeviceInfo"),
  uid = ProtoField.uint64("vesk.device_info.uid", "Uid", base.HEX),
  model_code = ProtoField.uint16("vesk.device_info.model_code", "ModelCode", base.DEC),
  hardware_code = ProtoField.uint16("vesk.device_info.hardware_code", "HardwareCode", base.HEX),
  mcu_version = ProtoField.uint32("vesk.device_info.mcu_version", "McuVersion", base.HEX),
  fpga_version = ProtoField.uint32("vesk.device_info.fpga_version", "FpgaVersion", base.HEX),
  reserved = ProtoField.uint32("vesk.device_info.reserved", "Reserved", base.HEX),
  unknown = ProtoField.bytes("vesk.unknown", "Unknown command data"),
}
vesk.fields = pf

local ef = {
  status = ProtoExpert.new("vesk.status.failed", "Instrument status is not 0",
                           expert.group.RESPONSE_CODE, expert.severity.NOTE),
  unknown = ProtoExpert.new("vesk.unknown_command", "Unknown command: the rest of the stream cannot be framed",
                            expert.group.MALFORMED, expert.severity.WARN),
  unanswered = ProtoExpert.new("vesk.unmatched_reply", "Reply without a request",
                               expert.group.SEQUENCE, expert.severity.WARN),
}
vesk.experts = ef

-- A packed firmware version (major << 16 | minor << 8 | patch) as text.
local function version_text(packed)
  return string.format("%d.%d.%d", bit32.rshift(packed, 16), bit32.band(bit32.rshift(packed, 8), 0xFF),
                       bit32.band(packed, 0xFF))
end

local function command_label(id)
  return (command_names[id] or "unknown") .. " (" .. id .. ")"
end

-- The length of the request at `offset`: the total in bytes, or a negative
-- number when more bytes are needed to tell, or nil for an unknown command.
local function request_length(tvb, offset)
  local available = tvb:len() - offset
  if available < COMMAND_ID_SIZE then return -1 end
  local id = tvb(offset, 4):le_int()
  local p = COMMAND_ID_SIZE  -- position within the request
  local function byte_at(at)
    if available < at + 1 then return nil end
    return tvb(offset + at, 1):uint()
  end
  local function word_at(at)
    if available < at + 4 then return nil end
    return tvb(offset + at, 4):le_uint()
  end
  if fixed_payload[id] ~= nil then return p + fixed_payload[id] end
  if id == 20 or id == 26 or id == 30 then  -- marker/sequence/flag, n, n bytes
    local n = byte_at(p + 1)
    if n == nil then return -1 end
    return p + 2 + n
  elseif id == 22 then  -- 0xFF, n, n bytes, reply length
    local n = byte_at(p + 1)
    if n == nil then return -1 end
    return p + 2 + n + 4
  elseif id == 23 then  -- n, n bytes, reply length
    local n = byte_at(p)
    if n == nil then return -1 end
    return p + 1 + n + 4
  elseif id == 25 then  -- size, image
    local size = word_at(p)
    if size == nil then return -1 end
    return p + 4 + size
  elseif id == 101 then  -- parts: tag, length, file; a temporary server has a second part
    while true do
      local tag = byte_at(p)
      local length = word_at(p + 1)
      if tag == nil or length == nil then return -1 end
      p = p + 1 + 4 + length
      if tag ~= TEMPORARY_SERVER_TAG then return p end
      if available < p then return -1 end
    end
  elseif id == 103 then  -- name length, name, block length, block
    for _ = 1, 2 do
      local length = word_at(p)
      if length == nil then return -1 end
      p = p + 4 + length
    end
    return p
  end
  return nil
end

-- Per connection, on the first pass: the requests not yet answered.
local streams = {}
-- Per request or reply, remembered on the first pass for later passes.
local remembered = {}

local tcp_stream_field = Field.new("tcp.stream")

function vesk.init()
  streams = {}
  remembered = {}
end

local function stream_state(pinfo)
  local key = tostring(tcp_stream_field().value)
  local state = streams[key]
  if state == nil then
    state = { waiting = {}, first = 1, last = 0 }
    streams[key] = state
  end
  return state
end

-- A key that names one PDU in both passes: the frame, where the buffer
-- starts within the frame (0 for a reassembled buffer), its length, and the
-- offset of the PDU within it.
local function pdu_key(tvb, pinfo, offset)
  return string.format("%d:%d:%d:%d", pinfo.number, tvb:offset(), tvb:reported_len(), offset)
end

local function add_data(tree, tvb, at, n)
  if n > 0 then tree:add(pf.data, tvb(at, n)) end
end

-- One request, `length` bytes at `offset`; returns its summary.
local function dissect_request(tvb, pinfo, tree, offset, length)
  local id = tvb(offset, 4):le_int()
  local key = pdu_key(tvb, pinfo, offset)
  if not pinfo.visited and remembered[key] == nil then
    local state = stream_state(pinfo)
    state.last = state.last + 1
    local entry = { command = id, request_frame = pinfo.number }
    state.waiting[state.last] = entry
    remembered[key] = entry
  end
  local entry = remembered[key] or {}

  local t = tree:add(vesk, tvb(offset, length), "VESK request: " .. command_label(id))
  t:add_le(pf.command, tvb(offset, 4))
  if entry.reply_frame ~= nil then t:add(pf.reply_in, entry.reply_frame):set_generated() end
  local p = offset + COMMAND_ID_SIZE
  if id == 4 then
    t:add(pf.instruction, tvb(p, 1))
    t:add_le(pf.parameter, tvb(p + 1, 2))
    t:add(pf.body, tvb(p + 3, RX_BODY_SIZE))
  elseif id == 11 then
    t:add_le(pf.reply_timeout, tvb(p, 4))
  elseif id == 20 or id == 22 then
    local n = tvb(p + 1, 1):uint()
    t:add(pf.marker, tvb(p, 1))
    t:add(pf.data_length, tvb(p + 1, 1))
    add_data(t, tvb, p + 2, n)
    if id == 22 then t:add_le(pf.reply_length, tvb(p + 2 + n, 4)) end
  elseif id == 21 then
    t:add_le(pf.reply_length, tvb(p, 4))
  elseif id == 23 then
    local n = tvb(p, 1):uint()
    t:add(pf.data_length, tvb(p, 1))
    add_data(t, tvb, p + 1, n)
    t:add_le(pf.reply_length, tvb(p + 1 + n, 4))
  elseif id == 24 or id == 27 or id == 29 then
    t:add(pf.code, tvb(p, fixed_payload[id]))
  elseif id == 25 then
    local size = tvb(p, 4):le_uint()
    t:add_le(pf.image_size, tvb(p, 4))
    if size > 0 then t:add(pf.image, tvb(p + 4, size)) end
  elseif id == 26 then
    local n = tvb(p + 1, 1):uint()
    t:add(pf.sequence, tvb(p, 1))
    t:add(pf.data_length, tvb(p + 1, 1))
    add_data(t, tvb, p + 2, n)
  elseif id == 28 then
    t:add_le(pf.device_index, tvb(p, 4))
    t:add(pf.body, tvb(p + 4, RX_BODY_SIZE))
  elseif id == 30 then
    local n = tvb(p + 1, 1):uint()
    t:add(pf.gnss_flag, tvb(p, 1))
    t:add(pf.data_length, tvb(p + 1, 1))
    add_data(t, tvb, p + 2, n)
  elseif id == 101 then
    local stop = offset + length
    while p < stop do
      local file_length = tvb(p + 1, 4):le_uint()
      local part = t:add(pf.package_part, tvb(p, 5 + file_length))
      part:add(pf.package_tag, tvb(p, 1))
      part:add_le(pf.file_length, tvb(p + 1, 4))
      if file_length > 0 then part:add(pf.file, tvb(p + 5, file_length)) end
      part:append_text(": " .. (package_tags[tvb(p, 1):uint()] or "unknown") .. ", " .. file_length .. " bytes")
      p = p + 5 + file_length
    end
  elseif id == 103 then
    local name_length = tvb(p, 4):le_uint()
    t:add_le(pf.name_length, tvb(p, 4))
    if name_length > 0 then t:add(pf.name, tvb(p + 4, name_length)) end
    p = p + 4 + name_length
    local block_length = tvb(p, 4):le_uint()
    t:add_le(pf.block_length, tvb(p, 4))
    if block_length >= 4 then
      local file_length = tvb(p + 4, 4):le_uint()
      t:add_le(pf.file_length, tvb(p + 4, 4))
      if block_length > 4 then t:add(pf.file, tvb(p + 8, block_length - 4)) end
      if file_length ~= block_length - 4 then t:append_text(" [file length disagrees with block length]") end
    end
  end
  return "Request " .. command_label(id)
end

-- What the next reply bytes of this connection are: "status" (the package
-- status word of ServerPackage), "frame" or "reply"; with the request they
-- answer.
local function next_reply_piece(tvb, pinfo, offset)
  local key = pdu_key(tvb, pinfo, offset)
  local known = remembered[key]
  if known ~= nil then return known.kind, known.request, known.length end
  local state = stream_state(pinfo)
  local request = state.waiting[state.first]
  local kind
  if request ~= nil and request.command == 101 and not request.package_status_seen then
    kind = "status"
  elseif tvb(offset, 1):uint() ~= 0 then
    kind = "frame"
  else
    kind = "reply"
  end
  local lengths = {
    status = PACKAGE_STATUS_SIZE,
    frame = FLAG_SIZE + FRAME_TAG_SIZE + FRAME_HEADER_SIZE + FRAME_SIZE,
    reply = FLAG_SIZE + REPLY_SIZE,
  }
  return kind, request, lengths[kind]
end

-- On the first pass: the piece has been read whole; it answers `request`.
local function remember_reply_piece(tvb, pinfo, offset, kind, request, length)
  local key = pdu_key(tvb, pinfo, offset)
  if pinfo.visited or remembered[key] ~= nil then return end
  remembered[key] = { kind = kind, request = request, length = length }
  if request == nil then return end
  if kind == "status" then request.package_status_seen = true end
  if kind == "reply" then
    local state = stream_state(pinfo)
    state.waiting[state.first] = nil
    state.first = state.first + 1
    request.reply_frame = pinfo.number
  end
end

local function add_version(tree, field, range)
  tree:add_le(field, range):append_text(" (" .. version_text(range:le_uint()) .. ")")
end

-- The reply proper (8191 bytes at `at`), decoded for the command it answers.
local function dissect_reply_proper(tvb, tree, at, command)
  local status = tvb(at, 4):le_int()
  local item = tree:add_le(pf.status, tvb(at, 4))
  if status ~= 0 then item:add_proto_expert_info(ef.status) end
  local p = at + REPLY_PAYLOAD_OFFSET
  if command == 3 then
    add_version(tree, pf.controller_version, tvb(p + 4, 4))
  elseif command == 5 then
    local info = tree:add(pf.device_info, tvb(p, DEVICE_INFO_SIZE))
    info:add_le(pf.uid, tvb(p, 8))
    info:add_le(pf.model_code, tvb(p + 8, 2))
    info:add_le(pf.hardware_code, tvb(p + 10, 2))
    add_version(info, pf.mcu_version, tvb(p + 12, 4))
    add_version(info, pf.fpga_version, tvb(p + 16, 4))
    info:add_le(pf.reserved, tvb(p + 20, 4))
  elseif command == 21 then
    tree:add(pf.status_byte, tvb(p, 1))
  elseif command == 22 or command == 23 then
    tree:add(pf.echo, tvb(p, 1))
  elseif command == 102 and status == 1 then
    local length = tvb(p, 4):le_uint()
    tree:add_le(pf.installed_length, tvb(p, 4))
    -- The name is taken from within the reply only.
    length = math.min(length, REPLY_SIZE - REPLY_PAYLOAD_OFFSET - 4)
    if length > 0 then tree:add(pf.installed_name, tvb(p + 4, length)) end
  end
  tree:add(pf.payload, tvb(p, REPLY_SIZE - REPLY_PAYLOAD_OFFSET))
  return status
end

local function dissect_reply_piece(tvb, pinfo, tree, offset, kind, request, length)
  local command = request and request.command
  local answers = command and (" to " .. command_label(command)) or ""
  local t = tree:add(vesk, tvb(offset, length), "VESK reply" .. answers)
  if command ~= nil then
    t:add(pf.reply_to, command):set_generated()
    t:add(pf.request_in, request.request_frame):set_generated()
  else
    t:add_proto_expert_info(ef.unanswered)
  end
  if kind == "status" then
    t:add_le(pf.package_status, tvb(offset, 4))
    t:append_text(": package status " .. tvb(offset, 4):le_int())
    return "Package status" .. answers
  end
  t:add(pf.flag, tvb(offset, 1))
  if kind == "frame" then
    local at = offset + FLAG_SIZE
    local frame = t:add(pf.frame, tvb(at, length - FLAG_SIZE))
    local tag = tvb(at, 4):le_uint()
    frame:add_le(pf.frame_tag, tvb(at, 4))
    local header = tvb(at + FRAME_TAG_SIZE, FRAME_HEADER_SIZE)
    frame:add(pf.frame_header, header)
    frame:add_le(pf.frame_keep_length, tvb(at + FRAME_TAG_SIZE + FRAME_KEEP_LENGTH_OFFSET, 4))
    if FRAME_SIZE > 0 then frame:add(pf.frame_payload, tvb(at + FRAME_TAG_SIZE + FRAME_HEADER_SIZE, FRAME_SIZE)) end
    frame:append_text(", tag " .. tag)
    t:append_text(": data frame, tag " .. tag)
    return "Data frame tag " .. tag .. answers
  end
  local reply = t:add(pf.reply, tvb(offset + FLAG_SIZE, REPLY_SIZE))
  local status = dissect_reply_proper(tvb, reply, offset + FLAG_SIZE, command)
  t:append_text(": status " .. status)
  return "Reply" .. answers .. ", status " .. status
end

function vesk.dissector(tvb, pinfo, tree)
  local length = tvb:len()
  local from_host = pinfo.dst_port == COMMAND_PORT
  local summaries = {}
  local offset = 0
  while offset < length do
    local need, kind, request
    if from_host then
      need = request_length(tvb, offset)
      if need == nil then
        local t = tree:add(vesk, tvb(offset), "VESK request: unknown command " .. tvb(offset, 4):le_int())
        t:add(pf.unknown, tvb(offset)):add_proto_expert_info(ef.unknown)
        summaries[#summaries + 1] = "Unknown command"
        break
      end
    else
      kind, request, need = next_reply_piece(tvb, pinfo, offset)
    end
    if need < 0 then  -- more bytes before the length can be told
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    if offset + need > length then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = offset + need - length
      break
    end
    if from_host then
      summaries[#summaries + 1] = dissect_request(tvb, pinfo, tree, offset, need)
    else
      remember_reply_piece(tvb, pinfo, offset, kind, request, need)
      summaries[#summaries + 1] = dissect_reply_piece(tvb, pinfo, tree, offset, kind, request, need)
    end
    offset = offset + need
  end
  if #summaries > 0 then
    pinfo.cols.protocol = "VESK"
    pinfo.cols.info = table.concat(summaries, "; ")
  end
  return length
end

DissectorTable.get("tcp.port"):add(COMMAND_PORT, vesk)

---------------------------------------------------------------------------
-- CRC-32 of the datagrams (IEEE 802.3, as zlib computes it)
---------------------------------------------------------------------------

local crc_table = {}
for i = 0, 255 do
  local c = i
  for _ = 1, 8 do
    if bit32.band(c, 1) ~= 0 then c = bit32.bxor(0xEDB88320, bit32.rshift(c, 1)) else c = bit32.rshift(c, 1) end
  end
  crc_table[i] = c
end

local function crc32(range)
  local c = 0xFFFFFFFF
  local bytes = range:bytes()
  for i = 0, bytes:len() - 1 do
    c = bit32.bxor(crc_table[bit32.band(bit32.bxor(c, bytes:get_index(i)), 0xFF)], bit32.rshift(c, 8))
  end
  return bit32.bnot(c)
end

local function add_crc(tree, field, status_field, crc_range, covered, bad_expert)
  local stored = crc_range:le_uint()
  local computed = crc32(covered)
  local item = tree:add_le(field, crc_range)
  if stored == computed then
    item:append_text(" [correct]")
    tree:add(status_field, 1):set_generated()
  else
    item:append_text(string.format(" [incorrect, should be 0x%08x]", computed))
    tree:add(status_field, 0):set_generated()
    item:add_proto_expert_info(bad_expert)
  end
end

local crc_status = { [0] = "Bad", [1] = "Good" }

---------------------------------------------------------------------------
-- Device list datagrams, UDP port 50002
---------------------------------------------------------------------------

local RECORD_BYTES = 32
local MAX_RECORDS = 64

local discovery = Proto("vesk_discovery", "VESK device list (DiscoveryDatagram)")
local df = {
  count = ProtoField.uint8("vesk_discovery.count", "count", base.DEC),
  record = ProtoField.none("vesk_discovery.record", "NetDeviceRecord"),
  id_low = ProtoField.uint32("vesk_discovery.id_low", "Device identifier, low word", base.HEX),
  id_high = ProtoField.uint32("vesk_discovery.id_high", "Device identifier, high word", base.HEX),
  current_address = ProtoField.ipv4("vesk_discovery.current_address", "Current IPv4 address"),
  uninterpreted = ProtoField.bytes("vesk_discovery.uninterpreted", "Not interpreted"),
  crc = ProtoField.uint32("vesk_discovery.crc32", "CRC-32 of the records", base.HEX),
  crc_status = ProtoField.uint8("vesk_discovery.crc32.status", "CRC-32 status", base.DEC, crc_status),
}
discovery.fields = df
local discovery_experts = {
  crc = ProtoExpert.new("vesk_discovery.crc32.bad", "CRC-32 does not match: the host ignores this datagram",
                        expert.group.CHECKSUM, expert.severity.ERROR),
  size = ProtoExpert.new("vesk_discovery.size", "Count does not fit the datagram: the host ignores it",
                         expert.group.MALFORMED, expert.severity.ERROR),
}
discovery.experts = discovery_experts

function discovery.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "VESK list"
  local t = tree:add(discovery, tvb())
  if tvb:len() < 1 then return 0 end
  local count = tvb(0, 1):uint()
  t:add(df.count, tvb(0, 1))
  local records = RECORD_BYTES * count
  if count > MAX_RECORDS or tvb:len() < 1 + records + 4 then
    t:add_proto_expert_info(discovery_experts.size)
    pinfo.cols.info = "Device list, " .. count .. " records (does not fit)"
    return tvb:len()
  end
  for i = 0, count - 1 do
    local at = 1 + RECORD_BYTES * i
    local r = t:add(df.record, tvb(at, RECORD_BYTES))
    r:add_le(df.id_low, tvb(at, 4))
    r:add_le(df.id_high, tvb(at + 4, 4))
    r:add(df.uninterpreted, tvb(at + 8, 12))
    r:add(df.current_address, tvb(at + 20, 4))
    r:add(df.uninterpreted, tvb(at + 24, 8))
    r:append_text(string.format(" %d: identifier %08x%08x at %s", i + 1, tvb(at + 4, 4):le_uint(),
                                tvb(at, 4):le_uint(), tostring(tvb(at + 20, 4):ipv4())))
  end
  add_crc(t, df.crc, df.crc_status, tvb(1 + records, 4), tvb(1, records), discovery_experts.crc)
  pinfo.cols.info = "Device list, " .. count .. " record" .. (count == 1 and "" or "s")
  return tvb:len()
end

DissectorTable.get("udp.port"):add(DISCOVERY_PORT, discovery)

---------------------------------------------------------------------------
-- Address-assignment messages, UDP port 50003
---------------------------------------------------------------------------

-- ConfigMessageType: each answer has the type of the message it answers plus 2.
local config_types = {
  [1] = "kSettings",
  [3] = "kSettingsAck",
  [5] = "kConfirm",
  [7] = "kConfirmAck",
}
local HEADER_BYTES = 13  -- type, payload length, identifier words
local ADDRESS_SETTINGS_BYTES = 24

local config = Proto("vesk_config", "VESK address assignment (ConfigMessage)")
local cf = {
  type = ProtoField.uint8("vesk_config.type", "type", base.DEC, config_types),
  length = ProtoField.uint32("vesk_config.payload_length", "Payload length", base.DEC),
  id_low = ProtoField.uint32("vesk_config.id_low", "idLow", base.HEX),
  id_high = ProtoField.uint32("vesk_config.id_high", "idHigh", base.HEX),
  payload = ProtoField.bytes("vesk_config.payload", "payload"),
  settings = ProtoField.none("vesk_config.settings", "AddressSettings"),
  leading = ProtoField.uint8("vesk_config.settings.leading", "Leading byte", base.DEC),
  status = ProtoField.int8("vesk_config.settings.status", "status", base.DEC),
  reserved = ProtoField.bytes("vesk_config.settings.reserved", "Reserved"),
  settings_id_low = ProtoField.uint32("vesk_config.settings.id_low", "idLow", base.HEX),
  settings_id_high = ProtoField.uint32("vesk_config.settings.id_high", "idHigh", base.HEX),
  first_word = ProtoField.int32("vesk_config.settings.first_word", "firstWord", base.DEC),
  second_word = ProtoField.int32("vesk_config.settings.second_word", "secondWord", base.DEC),
  crc = ProtoField.uint32("vesk_config.crc32", "CRC-32", base.HEX),
  crc_status = ProtoField.uint8("vesk_config.crc32.status", "CRC-32 status", base.DEC, crc_status),
}
config.fields = cf
local config_experts = {
  crc = ProtoExpert.new("vesk_config.crc32.bad", "CRC-32 does not match: the message is ignored",
                        expert.group.CHECKSUM, expert.severity.ERROR),
  size = ProtoExpert.new("vesk_config.size", "Payload length does not fit the datagram: the message is ignored",
                         expert.group.MALFORMED, expert.severity.ERROR),
}
config.experts = config_experts

-- A settings word that holds an IPv4 address in memory order shows it too.
local function word_as_address(range)
  return string.format(" (%d.%d.%d.%d)", range(0, 1):uint(), range(1, 1):uint(), range(2, 1):uint(),
                       range(3, 1):uint())
end

function config.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "VESK config"
  local t = tree:add(config, tvb())
  if tvb:len() < HEADER_BYTES + 4 then
    t:add_proto_expert_info(config_experts.size)
    return tvb:len()
  end
  local message_type = tvb(0, 1):uint()
  local n = tvb(1, 4):le_uint()
  t:add(cf.type, tvb(0, 1))
  t:add_le(cf.length, tvb(1, 4))
  t:add_le(cf.id_low, tvb(5, 4))
  t:add_le(cf.id_high, tvb(9, 4))
  if n ~= tvb:len() - HEADER_BYTES - 4 then
    t:add_proto_expert_info(config_experts.size)
    pinfo.cols.info = (config_types[message_type] or "unknown type") .. " (payload length does not fit)"
    return tvb:len()
  end
  if n > 0 then
    local payload = tvb(HEADER_BYTES, n)
    t:add(cf.payload, payload)
    if message_type == 1 and n >= ADDRESS_SETTINGS_BYTES then
      local s = t:add(cf.settings, tvb(HEADER_BYTES, ADDRESS_SETTINGS_BYTES))
      local at = HEADER_BYTES
      s:add(cf.leading, tvb(at, 1))
      s:add(cf.status, tvb(at + 1, 1))
      s:add(cf.reserved, tvb(at + 2, 6))
      s:add_le(cf.settings_id_low, tvb(at + 8, 4))
      s:add_le(cf.settings_id_high, tvb(at + 12, 4))
      s:add_le(cf.first_word, tvb(at + 16, 4)):append_text(word_as_address(tvb(at + 16, 4)))
      s:add_le(cf.second_word, tvb(at + 20, 4)):append_text(word_as_address(tvb(at + 20, 4)))
    end
  end
  add_crc(t, cf.crc, cf.crc_status, tvb(HEADER_BYTES + n, 4), tvb(0, HEADER_BYTES + n), config_experts.crc)
  pinfo.cols.info = string.format("%s (%d), device %08x%08x", config_types[message_type] or "unknown type",
                                  message_type, tvb(9, 4):le_uint(), tvb(5, 4):le_uint())
  return tvb:len()
end

DissectorTable.get("udp.port"):add(CONFIG_PORT, config)
