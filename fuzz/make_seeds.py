#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
valid messages of the device's protocols (seed_*), and the inputs of faults
that were found and fixed (regress_*). Run it again after changing one; the
files it writes are kept in the repository. A minimised input a fuzzer found
is kept as it is, as regress_<fault>, beside them."""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

SESSION = 2  # the handle of the first connection after start-up
CONTEXT = bytes(range(0xA0, 0xA8))


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def encap(command, data=b"", session=0, status=0, options=0, context=CONTEXT):
    return u16(command) + u16(len(data)) + u32(session) + u32(status) + context + u32(options) + data


def register_session(version=1, flags=0):
    return encap(0x65, u16(version) + u16(flags))


def cpf(*items):
    out = u16(len(items))
    for type_id, data in items:
        out += u16(type_id) + u16(len(data)) + data
    return out


def sockaddr(port, ip):
    return struct.pack(">HHI", 2, port, ip) + bytes(8)


def send_rr_data(mr, session=SESSION, extra_items=()):
    body = u32(0) + u16(10) + cpf((0x0000, b""), (0x00B2, mr), *extra_items)
    return encap(0x6F, body, session)


def send_unit_data(connection_id, sequence, mr, session=SESSION):
    body = u32(0) + u16(0) + cpf((0x00A1, u32(connection_id)), (0x00B1, u16(sequence) + mr))
    return encap(0x70, body, session)


def logical(segment, value):
    if value <= 0xFF:
        return u8(segment) + u8(value)
    if value <= 0xFFFF:
        return u8(segment | 1) + b"\0" + u16(value)
    return u8(segment | 2) + b"\0" + u32(value)


def app_path(cls, inst=None, attr=None, conn_pt=None):
    p = logical(0x20, cls)
    if inst is not None:
        p += logical(0x24, inst)
    if conn_pt is not None:
        p += logical(0x2C, conn_pt)
    if attr is not None:
        p += logical(0x30, attr)
    return p


def mr_request(service, path, data=b""):
    if len(path) % 2:
        path += b"\0"
    return u8(service) + u8(len(path) // 2) + path + data


GET_ALL, SET_SINGLE, GET_SINGLE, RESET = 0x01, 0x10, 0x0E, 0x05
FORWARD_OPEN, LARGE_FORWARD_OPEN, FORWARD_CLOSE = 0x54, 0x5B, 0x4E

KEY = bytes([0x34, 0x04]) + u16(60000) + u16(12) + u16(65001) + bytes([0x81, 0x02])


def large_ncp(ncp):
    """The 32-bit form of a 16-bit network connection parameter word."""
    return (ncp & 0x1FF) | ((ncp & 0xFE00) << 16)


def forward_open_data(conn_path, large=False, o_t_id=0, t_o_id=0x11223344, serial=0x0101,
                      o_t_rpi=100000, t_o_rpi=100000, o_t_ncp=0x480A, t_o_ncp=0x49E2, trigger=0x01):
    d = u8(0x0A) + u8(0x0E) + u32(o_t_id) + u32(t_o_id) + u16(serial) + u16(0x1337) + u32(0x01020304)
    d += u8(1) + bytes(3) + u32(o_t_rpi)
    d += u32(large_ncp(o_t_ncp)) if large else u16(o_t_ncp)
    d += u32(t_o_rpi)
    d += u32(large_ncp(t_o_ncp)) if large else u16(t_o_ncp)
    d += u8(trigger)
    if len(conn_path) % 2:
        conn_path += b"\0"
    return d + u8(len(conn_path) // 2) + conn_path


def forward_close_data(conn_path, serial=0x0101):
    d = u8(0x0A) + u8(0x0E) + u16(serial) + u16(0x1337) + u32(0x01020304)
    return d + u8(len(conn_path) // 2) + u8(0) + conn_path


# The input-only connection point: configuration 151, output (heartbeat) 150, input 100.
INPUT_ONLY_PATH = KEY + app_path(4, inst=151) + logical(0x2C, 150) + logical(0x2C, 100) + bytes([0x80, 0x02, 0xC0, 0xC1, 0xC2, 0xC3])
# A class-3 connection to the message router.
CLASS3_PATH = KEY + app_path(2, inst=1)

MR_SEEDS = {
    "get_identity_vendor": mr_request(GET_SINGLE, app_path(1, 1, 1)),
    "get_identity_name": mr_request(GET_SINGLE, app_path(1, 1, 7)),
    "get_all_identity": mr_request(GET_ALL, app_path(1, 1)),
    "get_all_identity_class": mr_request(GET_ALL, app_path(1, 0)),
    "reset_identity": mr_request(RESET, app_path(1, 1), u8(0)),
    "get_all_message_router": mr_request(GET_ALL, app_path(2, 1)),
    "get_assembly_100_data": mr_request(GET_SINGLE, app_path(4, 100, 3)),
    "get_assembly_100_size": mr_request(GET_SINGLE, app_path(4, 100, 4)),
    "set_assembly_150_data": mr_request(SET_SINGLE, app_path(4, 150, 3), bytes([1, 2, 3, 4])),
    "get_all_tcpip": mr_request(GET_ALL, app_path(0xF5, 1)),
    "get_tcpip_host_name": mr_request(GET_SINGLE, app_path(0xF5, 1, 6)),
    "set_tcpip_ttl": mr_request(SET_SINGLE, app_path(0xF5, 1, 8), u8(4)),
    "set_tcpip_multicast": mr_request(SET_SINGLE, app_path(0xF5, 1, 9), u8(0) + u8(0) + u16(32) + struct.pack(">I", 0xEFC00100)),
    "set_tcpip_inactivity_timeout": mr_request(SET_SINGLE, app_path(0xF5, 1, 13), u16(60)),
    "get_all_ethernet_link": mr_request(GET_ALL, app_path(0xF6, 1)),
    "get_ethernet_link_mac": mr_request(GET_SINGLE, app_path(0xF6, 1, 3)),
    "get_symbol": mr_request(GET_SINGLE, bytes([0x91, 0x04]) + b"Tag1"),
    "electronic_key_first": mr_request(GET_SINGLE, KEY + app_path(1, 1, 1)),
    "forward_open_input_only": mr_request(FORWARD_OPEN, app_path(6, 1), forward_open_data(INPUT_ONLY_PATH)),
    "forward_open_class3": mr_request(FORWARD_OPEN, app_path(6, 1),
                                      forward_open_data(CLASS3_PATH, o_t_ncp=0x43F4, t_o_ncp=0x43F4, trigger=0xA3)),
    "large_forward_open_input_only": mr_request(LARGE_FORWARD_OPEN, app_path(6, 1),
                                                forward_open_data(INPUT_ONLY_PATH, large=True)),
    "forward_close_input_only": mr_request(FORWARD_CLOSE, app_path(6, 1),
                                           forward_close_data(KEY + app_path(4, inst=151) + logical(0x2C, 150) + logical(0x2C, 100))),
}

TCP_SEEDS = {
    "register_session": register_session(),
    "register_session_version_2": register_session(2),
    "register_twice": register_session() + register_session(),
    "discovery_over_tcp": encap(0x63) + encap(0x04) + encap(0x64),
    "register_get_set_get_all": register_session()
    + send_rr_data(MR_SEEDS["get_identity_vendor"])
    + send_rr_data(MR_SEEDS["set_tcpip_inactivity_timeout"])
    + send_rr_data(MR_SEEDS["get_all_identity"]),
    "register_get_assembly_100": register_session() + send_rr_data(MR_SEEDS["get_assembly_100_data"]),
    "register_forward_open_input_only": register_session() + send_rr_data(
        MR_SEEDS["forward_open_input_only"],
        extra_items=((0x8001, sockaddr(2222, 0x7F000001)),)),
    "register_forward_open_class3": register_session() + send_rr_data(MR_SEEDS["forward_open_class3"]),
    "register_send_unit_data": register_session() + send_unit_data(0x11223344, 1, MR_SEEDS["get_identity_vendor"]),
    # The class-3 connection's O->T id is the first one the adapter hands out.
    "register_class3_send_unit_data": register_session() + send_rr_data(MR_SEEDS["forward_open_class3"])
    + send_unit_data(0x12340013, 1, MR_SEEDS["get_identity_vendor"])
    + send_unit_data(0x12340013, 2, MR_SEEDS["get_all_identity"]),
    "register_unregister": register_session() + encap(0x66, session=SESSION),
    "send_rr_data_unregistered": send_rr_data(MR_SEEDS["get_identity_vendor"]),
    "nop_unknown_and_options": encap(0x00) + encap(0xFF) + encap(0x04, options=1),
    "over_long_then_register": encap(0x04, bytes(2000)) + register_session(),
}


def list_identity(delay_ms=0, options=0):
    return encap(0x63, context=u16(delay_ms) + bytes(6), options=options)


UNICAST, BROADCAST = b"\x01", b"\x00"
UDP_SEEDS = {
    "list_identity_unicast": UNICAST + list_identity(),
    "list_identity_broadcast": BROADCAST + list_identity(),
    "list_identity_broadcast_delay_100": BROADCAST + list_identity(100),
    "list_services": UNICAST + encap(0x04),
    "list_interfaces": UNICAST + encap(0x64),
    "list_services_options": UNICAST + encap(0x04, options=1),
    "register_session_on_udp": UNICAST + register_session(),
}

APP_PATH, PORT_GROUP, PORT_SEG, DATA_SEG, KEY_SEG, MR_REQ = 0, 1, 2, 3, 4, 5
PACKED = 8
EPATH_SEEDS = {
    "app_path_identity": u8(APP_PATH) + app_path(1, 1, 7),
    "app_path_assembly_conn_pt": u8(APP_PATH) + app_path(4, conn_pt=150),
    "app_path_wide": u8(APP_PATH) + app_path(0x20, 300, 70000),
    "app_path_wide_packed": u8(APP_PATH | PACKED) + bytes([0x20, 0x20, 0x25, 0x2C, 0x01, 0x32, 0x70, 0x11, 0x01, 0x00]),
    "app_path_symbol_members": u8(APP_PATH) + bytes([0x91, 0x05]) + b"Motor\0" + bytes([0x28, 0x02, 0x29, 0x00, 0x10, 0x01]),
    "app_path_short_symbol": u8(APP_PATH) + bytes([0x63]) + b"abc",
    "port_group_key_pit_port": u8(PORT_GROUP) + KEY + bytes([0x43, 0x0A, 0x51, 0x01, 0xE8, 0x03, 0x01, 0x00]),
    "port_segment_wide": u8(PORT_SEG) + bytes([0x1F, 0x04, 0x12, 0x00, 10, 0, 0, 1]),
    "port_segment_narrow_packed": u8(PORT_SEG | PACKED) + bytes([0x01, 0x05]),
    "data_segment": u8(DATA_SEG) + bytes([0x80, 0x02, 0x01, 0x00, 0x02, 0x00]),
    "electronic_key": u8(KEY_SEG) + KEY,
    "connection_path_input_only": u8(PORT_GROUP) + INPUT_ONLY_PATH,
    "mr_request_get": u8(MR_REQ) + MR_SEEDS["get_identity_vendor"],
    "mr_request_key_and_data": u8(MR_REQ) + mr_request(SET_SINGLE, KEY + app_path(4, 150, 3), bytes(4)),
}

HEADER, PACKET = b"\x00", b"\x01"
ENCAP_CPF_SEEDS = {
    "header_register_session": HEADER + register_session(),
    "header_send_rr_data": HEADER + send_rr_data(MR_SEEDS["get_identity_vendor"]),
    "header_send_unit_data": HEADER + send_unit_data(7, 1, b"\x0e\x00"),
    "cpf_unconnected": PACKET + cpf((0x0000, b""), (0x00B2, MR_SEEDS["get_identity_vendor"])),
    "cpf_connected": PACKET + cpf((0x00A1, u32(0x11223344)), (0x00B1, u16(0x1234) + b"\x0e\x00")),
    "cpf_io_datagram": PACKET + cpf((0x8002, u32(0x11223344) + u32(5)), (0x00B1, u16(5) + bytes(8))),
    "cpf_socket_addresses": PACKET + cpf((0x0000, b""), (0x00B2, b"\x54\x00"),
                                         (0x8000, sockaddr(2222, 0xEFC00101)), (0x8001, sockaddr(2222, 0x7F000002))),
}


def io_datagram(connection_id, sequence, data, cip_sequence=None):
    body = u16(cip_sequence if cip_sequence is not None else sequence & 0xFFFF) + data
    return cpf((0x8002, u32(connection_id) + u32(sequence)), (0x00B1, body))


def column(kind, value=b"", null=False):
    return u8(kind | (0x80 if null else 0)) + value


def text(t):
    b = t.encode() if isinstance(t, str) else t
    return column(0, u16(len(b)) + b)


def integer(v):
    return column(1, struct.pack("<i", v))


def double(v):
    return column(4, struct.pack("<d", v))


def sensor_row(sensor_type, serial, extra=None):
    cols = {}
    cols[1] = integer(1)
    cols[2] = text("00:11:22:33:44:55")
    cols[3] = text("manuf")
    cols[4] = integer(1700000000)
    cols[5] = integer(42)
    for p in range(6, 12):
        cols[p] = double(1.5 * p)
    cols[12] = integer(3)
    cols[13] = integer(-60)
    for p in (14, 20, 23, 27, 34, 35, 38):
        cols[p] = column(1, u32(0), null=True)
    cols[15] = integer(80)
    for p in (16, 17, 18, 19, 22, 25, 39):
        cols[p] = double(0.25 * p)
    cols[21] = integer(120)
    cols[24] = integer(1)
    cols[26] = integer(0x123)
    cols[28] = text(serial)
    cols[29] = text(sensor_type)
    cols[30] = text("A")
    cols[31] = text("B")
    cols[32] = text("UP")
    cols[33] = text("ch1")
    cols[36] = integer(0)
    cols[37] = integer(11)
    if extra:
        cols.update(extra)
    return u8(39) + b"".join(cols[p] for p in range(1, 40))


SENSOR_SEEDS = {
    "vexora": sensor_row("Vexora", "VX-000123"),
    "performance": sensor_row("Performance", "PF-998877"),
    "lubricator": sensor_row("Lubricator", "LU-1234-5678-90"),
    "breather": sensor_row("Breather", "BR-123456-78"),
    "unknown_type_long_serial": sensor_row("Other", "X" * 300),
    "breather_short_serial_null_values": sensor_row("Breather", "B", {11: column(4, u64(0), null=True),
                                                                      28: column(0, u16(0))}),
}


def symbol_path(name):
    p = bytes([0x91, len(name)]) + name.encode()
    return p + (b"\0" if len(name) % 2 else b"")


READ_TAG, WRITE_TAG, UNCONNECTED_SEND = 0x4C, 0x4D, 0x52
CONN_MGR_PATH = app_path(6, 1)
ROUTE_1_0 = bytes([0x01, 0x00])
LOGIX_MR_PATH = ROUTE_1_0 + app_path(2, 1)


def unconnected_send(message, route=ROUTE_1_0):
    d = u8(0x0A) + u8(0x0E) + u16(len(message)) + message + (b"\0" if len(message) % 2 else b"")
    return mr_request(UNCONNECTED_SEND, CONN_MGR_PATH, d + u8(len(route) // 2) + u8(0) + route)


def rr_request(mr, session, context):
    body = u32(0) + u16(10) + cpf((0x0000, b""), (0x00B2, mr))
    return encap(0x6F, body, session, context=u64(context))


def packet(*requests):
    """Multiple Service Packet data: count, offsets, requests."""
    at = 2 + 2 * len(requests)
    offsets = b""
    for r in requests:
        offsets += u16(at)
        at += len(r)
    return u16(len(requests)) + offsets + b"".join(requests)


SIM_SESSION = 0x1001  # the simulator's first session handle
READ_LEVEL = mr_request(READ_TAG, symbol_path("Level"), u16(1))
WRITE_LEVEL = mr_request(WRITE_TAG, symbol_path("Level"), u16(0xC4) + u16(1) + u32(42))
SIMULATOR_SEEDS = {
    "register": b"\0" + register_session(),
    "read_tag": b"\0" + register_session() + rr_request(READ_LEVEL, SIM_SESSION, 1),
    "read_tag_routed": b"\0" + register_session() + rr_request(unconnected_send(READ_LEVEL), SIM_SESSION, 1),
    "write_tags": b"\0" + register_session() + rr_request(WRITE_LEVEL, SIM_SESSION, 1)
    + rr_request(mr_request(WRITE_TAG, symbol_path("Limited"), u16(0xCA) + u16(1) + struct.pack("<f", 99.0)), SIM_SESSION, 2)
    + rr_request(mr_request(READ_TAG, symbol_path("Table") + bytes([0x28, 0x03]), u16(4)), SIM_SESSION, 3)
    + rr_request(mr_request(READ_TAG, symbol_path("Locked"), u16(1)), SIM_SESSION, 4),
    "large_forward_open_and_close": b"\0" + register_session()
    + rr_request(mr_request(LARGE_FORWARD_OPEN, CONN_MGR_PATH,
                            forward_open_data(LOGIX_MR_PATH, large=True, o_t_ncp=0x43F4, t_o_ncp=0x43F4, trigger=0xA3)),
                 SIM_SESSION, 1)
    + rr_request(mr_request(FORWARD_CLOSE, CONN_MGR_PATH, forward_close_data(LOGIX_MR_PATH)), SIM_SESSION, 2),
    "forward_open_refused_options": b"\3" + register_session()
    + rr_request(mr_request(FORWARD_OPEN, CONN_MGR_PATH,
                            forward_open_data(LOGIX_MR_PATH, o_t_ncp=0x43F4, t_o_ncp=0x43F4, trigger=0xA3)), SIM_SESSION, 1),
    "send_unit_data_unknown_connection": b"\0" + register_session()
    + send_unit_data(0x12345678, 1, READ_LEVEL, session=SIM_SESSION),
    "list_identity_and_unregister": b"\0" + encap(0x63) + register_session() + encap(0x66, session=SIM_SESSION),
    "padded_write_and_masks": b"\4" + register_session()
    + rr_request(mr_request(WRITE_TAG, symbol_path("Run"), u16(0xC1) + u16(1) + b"\0\0"), SIM_SESSION, 1)
    + rr_request(mr_request(0x4E, symbol_path("Level"), u16(4) + u32(0x10) + u32(0xFFFFFFFE)), SIM_SESSION, 2)
    + rr_request(mr_request(0x4E, symbol_path("Run"), u16(1) + b"\1\xff"), SIM_SESSION, 3)
    + rr_request(mr_request(0x4E, symbol_path("Speed"), u16(4) + u32(1) + u32(0xFFFFFFFF)), SIM_SESSION, 4)
    + rr_request(mr_request(0x53, symbol_path("Table"), u16(0xC4) + u16(10) + u32(6) + u32(9)), SIM_SESSION, 5),
    "browse": b"\0" + register_session()
    + rr_request(unconnected_send(mr_request(GET_ALL, app_path(1, 1))), SIM_SESSION, 1)
    + rr_request(mr_request(GET_ALL, app_path(0x64, 1)), SIM_SESSION, 2)
    + rr_request(mr_request(0x55, app_path(0x6B, 0), u16(3) + u16(1) + u16(2) + u16(8)), SIM_SESSION, 3)
    + rr_request(mr_request(0x55, logical(0x20, 0x6B) + b"\x25\0" + u16(4), u16(2) + u16(1) + u16(7)), SIM_SESSION, 4),
    "connected_small_packets": b"\x08" + register_session()
    + rr_request(mr_request(LARGE_FORWARD_OPEN, CONN_MGR_PATH,
                            forward_open_data(LOGIX_MR_PATH, large=True, o_t_ncp=0x4040, t_o_ncp=0x4040, trigger=0xA3)),
                 SIM_SESSION, 1)
    + send_unit_data(0x5100001, 1, mr_request(0x0A, app_path(2, 1),
                                              packet(READ_LEVEL, mr_request(READ_TAG, symbol_path("Table"), u16(10)),
                                                     mr_request(READ_TAG, symbol_path("Table"), u16(10)))),
                     session=SIM_SESSION)
    + send_unit_data(0x5100001, 2, mr_request(0x52, symbol_path("Table"), u16(10) + u32(8)), session=SIM_SESSION),
}


def rr_reply(mr, context, session=0x2000, status=0):
    body = u32(0) + u16(0) + cpf((0x0000, b""), (0x00B2, mr))
    return encap(0x6F, body if status == 0 else u32(0) + u16(0), session, status=status, context=u64(context))


def mr_reply(service, general=0, extended=None, data=b""):
    ext = b"" if extended is None else u16(extended)
    return u8(service | 0x80) + u8(0) + u8(general) + u8(0 if extended is None else 1) + ext + data


def register_reply(session=0x2000):
    return encap(0x65, u16(1) + u16(0), session, context=bytes(8))


def tag_client(connected, count, first, rest, two_tags=False):
    flags = (1 if connected else 0) | ((count - 1) << 1) | (0x10 if two_tags else 0)
    return u8(flags) + first + rest


MULTIPLE_SERVICE_PACKET = 0x0A


def packet_reply(*replies, general=0):
    """A Multiple Service Packet reply: the count, offsets from the count, the replies."""
    offsets, at = b"", 2 + 2 * len(replies)
    for r in replies:
        offsets += u16(at)
        at += len(r)
    return mr_reply(MULTIPLE_SERVICE_PACKET, general, data=u16(len(replies)) + offsets + b"".join(replies))


READ_REPLY_1 = mr_reply(READ_TAG, data=u16(0xC4) + u32(1234))
READ_REPLY_3 = mr_reply(READ_TAG, data=u16(0xC4) + u32(1) + u32(2) + u32(3))
WRITE_REPLY = mr_reply(WRITE_TAG)
TAG_CLIENT_SEEDS = {
    "unconnected_read_write": tag_client(False, 1, register_reply() + rr_reply(READ_REPLY_1, 1),
                                         rr_reply(WRITE_REPLY, 2)),
    "unconnected_read_three": tag_client(False, 3, register_reply() + rr_reply(READ_REPLY_3, 1),
                                         rr_reply(WRITE_REPLY, 2)),
    "read_refused": tag_client(False, 1, register_reply() + rr_reply(mr_reply(READ_TAG, 0x04), 1),
                               rr_reply(mr_reply(WRITE_TAG, 0x05), 2)),
    "routed_read_failed": tag_client(False, 1, register_reply() + rr_reply(mr_reply(UNCONNECTED_SEND, 0x01, 0x0204), 1),
                                     rr_reply(WRITE_REPLY, 2)),
    "large_forward_open_refused": tag_client(True, 1, register_reply()
                                             + rr_reply(mr_reply(LARGE_FORWARD_OPEN, 0x01, 0x0100), 1)
                                             + rr_reply(READ_REPLY_1, 2), rr_reply(WRITE_REPLY, 3)),
    "large_forward_open_unsupported": tag_client(True, 1, register_reply()
                                                 + rr_reply(mr_reply(LARGE_FORWARD_OPEN, 0x08), 1)
                                                 + rr_reply(mr_reply(FORWARD_OPEN, 0x01, 0x0113), 2)
                                                 + rr_reply(READ_REPLY_1, 3), rr_reply(WRITE_REPLY, 4)),
    "register_refused": tag_client(False, 1, encap(0x65, u16(1) + u16(0), 0, status=0x69), b""),
    "encapsulation_status": tag_client(False, 1, register_reply() + rr_reply(b"", 1, status=0x03), b""),
    "packed_reads_and_writes": tag_client(False, 1, register_reply()
                                          + rr_reply(packet_reply(READ_REPLY_1, READ_REPLY_1), 1),
                                          rr_reply(WRITE_REPLY, 2) + rr_reply(WRITE_REPLY, 3), True),
    "packed_mixed_statuses": tag_client(False, 1, register_reply()
                                        + rr_reply(packet_reply(mr_reply(READ_TAG, 0x04), READ_REPLY_1,
                                                                general=0x1E), 1),
                                        rr_reply(packet_reply(WRITE_REPLY, mr_reply(WRITE_TAG, 0xFF, 0x2105),
                                                              general=0x1E), 2), True),
    "packet_refused": tag_client(False, 1, register_reply()
                                 + rr_reply(mr_reply(MULTIPLE_SERVICE_PACKET, 0x08), 1)
                                 + rr_reply(READ_REPLY_1, 2) + rr_reply(READ_REPLY_1, 3),
                                 rr_reply(WRITE_REPLY, 4), True),
    "zero_context_read": tag_client(False, 1, register_reply() + rr_reply(READ_REPLY_1, 0), rr_reply(WRITE_REPLY, 0)),
}


FO, LFO, FC, PATH_ONLY = 0, 1, 2, 3
VIA_CM, AFTER_OPEN = 4, 8
CLASS3_OPEN = forward_open_data(CLASS3_PATH, o_t_ncp=0x43F4, t_o_ncp=0x43F4, trigger=0xA3)
INPUT_ONLY_CLOSE = forward_close_data(INPUT_ONLY_PATH)
FORWARD_OPEN_SEEDS = {
    "forward_open_input_only": u8(FO) + forward_open_data(INPUT_ONLY_PATH),
    "large_forward_open_input_only": u8(LFO) + forward_open_data(INPUT_ONLY_PATH, large=True),
    "forward_open_class3": u8(FO) + CLASS3_OPEN,
    "forward_close_input_only": u8(FC) + INPUT_ONLY_CLOSE,
    "path_input_only": u8(PATH_ONLY) + INPUT_ONLY_PATH,
    "path_class3_with_pit": u8(PATH_ONLY) + bytes([0x43, 0x0A]) + CLASS3_PATH,
    "cm_forward_open_input_only": u8(FO | VIA_CM) + forward_open_data(INPUT_ONLY_PATH),
    "cm_large_forward_open_input_only": u8(LFO | VIA_CM) + forward_open_data(INPUT_ONLY_PATH, large=True),
    "cm_forward_open_class3": u8(FO | VIA_CM) + CLASS3_OPEN,
    "cm_forward_close_after_open": u8(FC | VIA_CM | AFTER_OPEN) + forward_close_data(INPUT_ONLY_PATH),
    "cm_same_forward_open_twice": u8(FO | VIA_CM | AFTER_OPEN) + forward_open_data(INPUT_ONLY_PATH),
}

IO_CONNECTION_ID = 0x12340013  # the O->T id of the first Forward Open after start-up


def run_idle_datagram(sequence, data=bytes(4), run=1, connection_id=IO_CONNECTION_ID):
    d = io_datagram(connection_id, sequence, u32(run) + data)
    return u16(len(d)) + d


IO_SEEDS = {
    "heartbeats": b"".join(run_idle_datagram(n) for n in range(1, 6)),
    "run_then_idle": run_idle_datagram(1, bytes([1, 2, 3, 4])) + run_idle_datagram(2, run=0),
    "stale_and_repeated_sequence": run_idle_datagram(5) + run_idle_datagram(5) + run_idle_datagram(3),
    "unknown_connection": run_idle_datagram(1, connection_id=0x0BADCAFE),
    "short_data": u16(24) + io_datagram(IO_CONNECTION_ID, 1, b"")[:24],
}


# Faults found and fixed. Any service byte 0x80-0xFF was loaded into the
# service-code enumeration, whose values end at 0x5B.
REGRESS = {
    "fuzz_mr_request": {"service_byte_ff": bytes([0xFF, 0x00]),
                        "service_byte_8e": mr_request(0x8E, app_path(1, 1, 1))},
    "fuzz_tcp_session": {"service_byte_ff": register_session() + send_rr_data(bytes([0xFF, 0x00]))},
    "fuzz_epath": {"service_byte_ff": u8(MR_REQ) + bytes([0xFF, 0x00])},
    # A connection path written compressed lost a path that only repeated the
    # class of the one before, or had its path joined to the one before.
    "fuzz_forward_open": {"connection_path_class_only": u8(PATH_ONLY) + bytes([0x20, 0x20, 0x20, 0x20, 0x20, 0x63]),
                          "connection_path_joined": u8(PATH_ONLY) + bytes([0x20, 0x02, 0x20, 0x02, 0x24, 0x01]),
                          # Compression decided by fields the writer leaves out: the path read
                          # back was written differently.
                          "connection_path_unwritten_fields": u8(PATH_ONLY) + bytes([0x20, 0x04, 0x24, 0x97, 0x24, 0x97, 0x2C, 0x60]),
                          "connection_path_unwritten_fields_2": u8(PATH_ONLY) + bytes([0x24, 0x04, 0x20, 0x04, 0x2C, 0xB7, 0x2C, 0x96])},
}


def write(target, seeds, prefix="seed_"):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, prefix + name), "wb") as f:
            f.write(data)


def main():
    write("fuzz_tcp_session", TCP_SEEDS)
    write("fuzz_udp_discovery", UDP_SEEDS)
    write("fuzz_mr_request", MR_SEEDS)
    write("fuzz_epath", EPATH_SEEDS)
    write("fuzz_encap_cpf", ENCAP_CPF_SEEDS)
    write("fuzz_sensor_row", SENSOR_SEEDS)
    write("fuzz_tag_simulator", SIMULATOR_SEEDS)
    write("fuzz_tag_client", TAG_CLIENT_SEEDS)
    write("fuzz_forward_open", FORWARD_OPEN_SEEDS)
    write("fuzz_io_datagram", IO_SEEDS)
    for target, inputs in REGRESS.items():
        write(target, inputs, "regress_")
    return 0


if __name__ == "__main__":
    sys.exit(main())
