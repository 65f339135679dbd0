#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

The seeds are committed; run this again only when an input format of a target changes. Each seed
is a frame or a reply the program really meets, in the layout the target reads (see the comment
at the top of each target).
"""
import pathlib


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(data):
    crc = crc16(data)
    return bytes(data) + bytes([crc & 0xFF, crc >> 8])


def hexbytes(text):
    return bytes.fromhex(text)


# Every frame the monitor sends (protocol/requests.h builds them).
MONITOR_REQUESTS = [hexbytes(t) for t in (
    "01 03 00 00 00 22 C5 D3", "02 03 00 00 00 22 C5 E0", "01 02 01 00 00 10 78 3A",
    "02 02 01 00 00 10 78 09", "01 04 00 00 00 13 B1 C7", "01 05 00 00 00 13 8C 07",
    "01 06 00 61 00 4B 98 23", "01 06 00 57 00 64 39 F1", "01 06 00 5D 00 57 59 E6",
    "01 0F 00 01 FF 00 45 FB", "01 0F 00 10 00 00 54 0E")]
for frame in MONITOR_REQUESTS:
    assert with_crc(frame[:6]) == frame

# Line 1 at 220/221/219 V, no line 2, section 1 battery current -1.2 A, section 2 4.9 A, 25 °C.
MEASUREMENT = with_crc(bytes([0x01, 0x03, 0x22]) + b"".join(
    v.to_bytes(2, "big") for v in (
        220, 221, 219, 0, 0, 0,
        0x800C, 220, 235, 240, 125,
        0x0031, 221, 236, 241, 0,
        25)))
# Line 1 over-voltage, group 1 over-voltage, K1 and 1#RD tripped, modules 1 (on) and 3 (fault)
# listed, line 1 working, section 1 equalising.
STATUS = with_crc(bytes([0x01, 0x02, 0x10,
                         0x41, 0x80, 0, 0, 0, 0, 0x20, 0, 0x05, 0, 0x01, 0, 0x04, 0, 0x05, 0]))
EVERY_ALARM = with_crc(bytes([0x01, 0x02, 0x10]) + bytes([0xFF] * 16))
CELLS = with_crc(bytes([0x01, 0x04, 0x13]) + bytes(
    [125, 126, 0, 255, 130, 99, 100, 101, 121, 122, 123, 124, 127, 128, 129, 131, 132, 9, 10]))
assert (len(MEASUREMENT), len(STATUS), len(CELLS)) == (39, 21, 24)


def chunk(data):
    assert len(data) < 0xFD
    return bytes([len(data)]) + data


SEAL, CLEAR = b"\xFE", b"\xFF"
REPLY_ASSEMBLY = {
    "measurement_whole": chunk(MEASUREMENT),
    "measurement_1_38": chunk(MEASUREMENT[:1]) + chunk(MEASUREMENT[1:]),
    "measurement_21_18": chunk(MEASUREMENT[:21]) + chunk(MEASUREMENT[21:]),
    "status_whole": chunk(STATUS),
    "stray_byte_then_status": chunk(b"\x00") + chunk(STATUS) + CLEAR + chunk(STATUS),
    "cells_then_extra_byte": chunk(CELLS) + b"\xFD" + chunk(b"\x01"),
    "sealed": chunk(STATUS[:19]) + SEAL + CLEAR + chunk(MEASUREMENT[:37]) + SEAL,
}


def decoder_input(ac, groups, cells, length_mode, window, reply):
    return bytes([ac, groups, cells, length_mode, window]) + reply


REPLY_DECODERS = {
    "measurement_line1_one_group": decoder_input(1, 0, 1, 0, 0, MEASUREMENT),
    "measurement_both_two_groups": decoder_input(3, 1, 2, 0, 0, MEASUREMENT),
    "measurement_unknown_settings": decoder_input(0x80, 0x7F, 5, 1, 0, MEASUREMENT[:12]),
    "measurement_one_short": decoder_input(1, 0, 1, 0, 0, MEASUREMENT[:38]),
    "status_both_two_groups": decoder_input(3, 1, 1, 0, 0, STATUS),
    "status_every_alarm_no_ac": decoder_input(0, 0, 1, 0, 0, EVERY_ALARM),
    "cells_nineteen": decoder_input(3, 1, 2, 0, 1, CELLS),
    "cells_unknown_count": decoder_input(1, 0, 0xFB, 3, 0, CELLS),
}


def feed(data, drain=False):
    assert len(data) < 0x40
    return bytes([len(data) | (0x40 if drain else 0)]) + data


DRAIN = feed(b"", drain=True)
REQUEST_PARSER = {
    "monitor_requests": b"".join(feed(f, drain=True) for f in MONITOR_REQUESTS),
    "garbage_then_request": feed(b"\x55\x00\xFF\x01\x03") + feed(MONITOR_REQUESTS[0]) + DRAIN,
    "split_request": feed(MONITOR_REQUESTS[2][:3]) + feed(MONITOR_REQUESTS[2][3:]) + DRAIN,
    "torn_then_whole": feed(MONITOR_REQUESTS[4][:5] + MONITOR_REQUESTS[4]) + DRAIN,
    "queue_overflow": b"\x82\x00\x01" * 20 + DRAIN,
    "reset_mid_frame": feed(MONITOR_REQUESTS[9][:4]) + b"\x80" + feed(MONITOR_REQUESTS[9]),
    "any_frame": b"\x81\x07\x41\x00\x05\x12\x34" + DRAIN,
}


# What a serial device server sends: ser2net's greeting, its confirmations of the line settings
# and of a purge, a reply with IAC doubled; each led by the chunk-length byte.
SERVER_GREETING = hexbytes("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c")
TELNET_DECODER = {
    "ser2net_greeting": b"\x00" + SERVER_GREETING,
    "confirmations": b"\x04" + hexbytes("fffa2c6500002580fff0fffa2c6704fff0fffa2c7003fff0"),
    "reply_with_iac": b"\x02" + MEASUREMENT.replace(b"\xff", b"\xff\xff") + hexbytes("ffffff00"),
    "broken_subnegotiation": b"\x07" + hexbytes("fffa2c01ff01fffa2c") + bytes(70) + hexbytes("fff0"),
    "unended_subnegotiation": b"\x03" + hexbytes("fffa2c0102fffd2cfffb00") + MEASUREMENT,
    "endless_subnegotiation": b"\x1f" + hexbytes("fffa2c") + bytes(1100) + hexbytes("fffd2c"),
}

# What Modbus TCP clients send the server: reads of each block, a write, several frames in one.
MODBUS_REQUESTS = {
    "read_values": hexbytes("000100000006010300000011"),
    "read_state_inputs": hexbytes("000200000006110400640010000300000006ff0200000080"),
    "read_health_then_write": hexbytes("0004000000060103012c00030005000000060106000000e6"),
    "write_registers": hexbytes("000600000009011000000001020001"),
}


def main():
    root = pathlib.Path(__file__).resolve().parent / "corpus"
    for target, seeds in (("fuzz_reply_assembly", REPLY_ASSEMBLY),
                          ("fuzz_reply_decoders", REPLY_DECODERS),
                          ("fuzz_request_parser", REQUEST_PARSER),
                          ("fuzz_telnet_decoder", TELNET_DECODER),
                          ("fuzz_modbus_requests", MODBUS_REQUESTS)):
        folder = root / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
