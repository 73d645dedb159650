"""A scanner's side of EtherNet/IP, as much as the status page's tests need:
a session over TCP, Get_Attribute_Single, and Forward Open / Forward Close
of the adapter's input-only connection point 150/100/151."""

import socket
import struct

# Configuration instance 151 with its 4 bytes, then the consumed (150) and
# produced (100) points.
_INPUT_ONLY_PATH = bytes([0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64, 0x80, 0x02, 0, 0, 0, 0])
_CONNECTION_MANAGER = bytes([0x20, 0x06, 0x24, 0x01])


class Scanner:
    def __init__(self, address, port=44818):
        self.sock = socket.create_connection((address, port), timeout=10)
        self.session = 0
        self.local = self.sock.getsockname()

    def _exchange(self, command, data, session=None):
        header = struct.pack("<HHII8sI", command, len(data), self.session if session is None else session,
                             0, b"statuspg", 0)
        self.sock.sendall(header + data)
        reply = b""
        while len(reply) < 24:
            chunk = self.sock.recv(24 - len(reply))
            if not chunk:
                raise ConnectionError("the adapter closed the connection")
            reply += chunk
        _, length, session, status, _, _ = struct.unpack("<HHII8sI", reply)
        body = b""
        while len(body) < length:
            chunk = self.sock.recv(length - len(body))
            if not chunk:
                raise ConnectionError("the adapter closed the connection")
            body += chunk
        return session, status, body

    def register(self):
        session, status, _ = self._exchange(0x0065, struct.pack("<HH", 1, 0), session=0)
        if status != 0:
            raise RuntimeError("RegisterSession refused: 0x%x" % status)
        self.session = session
        return session

    def request(self, mr):
        """One message-router request in SendRRData: (general status, reply data)."""
        cpf = struct.pack("<IHH", 0, 10, 2) + struct.pack("<HH", 0, 0) + struct.pack("<HH", 0xB2, len(mr)) + mr
        _, status, body = self._exchange(0x006F, cpf)
        if status != 0:
            raise RuntimeError("SendRRData refused: 0x%x" % status)
        # interface handle, time-out, item count, null address item, then the data item
        item = body[4 + 2 + 2 + 4:]
        _, length = struct.unpack("<HH", item[:4])
        reply = item[4:4 + length]
        general = reply[2]
        extra_words = reply[3]
        return general, reply[4 + 2 * extra_words:], reply[4:4 + 2 * extra_words]

    def get_attribute_single(self, cls, instance, attribute):
        path = bytes([0x20, cls, 0x24, instance, 0x30, attribute])
        general, data, _ = self.request(bytes([0x0E, len(path) // 2]) + path)
        return general, data

    def forward_open(self, serial, rpi_us=100000):
        """Forward Open of 150/100/151; (general status, extended statuses)."""
        body = bytes([0x0A, 0x0E]) + struct.pack("<IIHHI", 0, 0x7E570000 + serial, serial, 0x1234, 0x55667788)
        body += bytes([0, 0, 0, 0])  # time-out multiplier x4, reserved
        body += struct.pack("<IH", rpi_us, 0x4000 | 0x0800 | 10) + struct.pack("<IH", rpi_us, 0x4000 | 0x0800 | 482)
        body += bytes([0x01, len(_INPUT_ONLY_PATH) // 2]) + _INPUT_ONLY_PATH
        general, _, extended = self.request(bytes([0x54, 2]) + _CONNECTION_MANAGER + body)
        return general, extended

    def forward_close(self, serial):
        body = bytes([0x0A, 0x0E]) + struct.pack("<HHI", serial, 0x1234, 0x55667788)
        body += bytes([len(_INPUT_ONLY_PATH) // 2, 0]) + _INPUT_ONLY_PATH
        general, _, _ = self.request(bytes([0x4E, 2]) + _CONNECTION_MANAGER + body)
        return general

    def close(self):
        self.sock.close()
