#!/usr/bin/env python3
"""Writes the datagram seeds of the fuzz targets that take RTPS datagrams:
NACK_FRAG, ACKNACK, HEARTBEAT, a datagram of many DATA, DATA_FRAG series.

  fuzz/seeds.py           rewrites fuzz/corpus/DatagramDecoderFuzzer/*.seed.bin
                          and fuzz/corpus/ReliableEndpointsFuzzer/*.bin

ReliableEndpointsFuzzer takes records of [ms to advance][length, 2 octets LE]
[datagram]; its entities are fixed (see the target's opening comment).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

LOCAL = bytes(range(1, 13))
REMOTE_WRITER_PREFIX = b"\x52" * 12
REMOTE_READER_PREFIXES = (b"\x52" * 12, b"\x53" * 12)
REMOTE_WRITER = b"\x00\x00\x01\x02"
LOCAL_READER = b"\x00\x00\x02\x07"
LOCAL_WRITER = b"\x00\x00\x03\x02"
REMOTE_READER = b"\x00\x00\x04\x07"
BEST_EFFORT_WRITER = b"\x00\x00\x05\x02"
BEST_EFFORT_READER = b"\x00\x00\x06\x07"


def header(prefix):
    return b"RTPS\x02\x02\x01\x0f" + prefix


def sub(kind, flags, body):
    return struct.pack("<BBH", kind, flags | 0x01, len(body)) + body


def sn(value):
    return struct.pack("<iI", value >> 32, value & 0xFFFFFFFF)


def info_dst(prefix):
    return sub(0x0E, 0, prefix)


def data(reader, writer, number, payload):
    body = struct.pack("<HH", 0, 16) + reader + writer + sn(number) + b"\x00\x01\x00\x00" + payload
    body += b"\x00" * (-len(body) % 4)
    return sub(0x15, 0x04, body)


def data_frag(reader, writer, number, first, fragment_size, sample_size, payload, count=1):
    body = (struct.pack("<HH", 0, 28) + reader + writer + sn(number)
            + struct.pack("<IHHI", first, count, fragment_size, sample_size) + payload)
    # Not padded: the fragment is as long as the submessage says. One that
    # ends off a four-octet boundary goes last in its datagram.
    return sub(0x16, 0, body)


def heartbeat(reader, writer, first, last, count, final=False):
    return sub(0x07, 0x02 if final else 0, reader + writer + sn(first) + sn(last) + struct.pack("<i", count))


def bitmap(base_bytes, bits):
    num = max(bits) + 1 if bits else 0
    words = [0] * ((num + 31) // 32)
    for bit in bits:
        words[bit // 32] |= 0x80000000 >> (bit % 32)
    return base_bytes + struct.pack("<I", num) + b"".join(struct.pack("<I", w) for w in words)


def acknack(reader, writer, base, bits, count, final=False):
    return sub(0x06, 0x02 if final else 0, reader + writer + bitmap(sn(base), bits) + struct.pack("<i", count))


def nack_frag(reader, writer, number, base, bits, count):
    return sub(0x12, 0, reader + writer + sn(number) + bitmap(struct.pack("<I", base), bits)
               + struct.pack("<i", count))


def records(*steps):
    out = b""
    for advance, datagram in steps:
        out += struct.pack("<BH", advance, len(datagram)) + datagram
    return out


def fragments(number, sample_size, fragment_size, which, reader=LOCAL_READER):
    sample = bytes((i * 7 + number) & 0xFF for i in range(sample_size))
    subs = b""
    for first in which:
        start = (first - 1) * fragment_size
        subs += data_frag(reader, REMOTE_WRITER, number, first, fragment_size, sample_size,
                          sample[start:start + fragment_size])
    return subs


def from_writer(*subs):
    return header(REMOTE_WRITER_PREFIX) + info_dst(LOCAL) + b"".join(subs)


def from_reader(index, *subs):
    return header(REMOTE_READER_PREFIXES[index]) + info_dst(LOCAL) + b"".join(subs)


def stateful_seeds():
    many = from_writer(*[data(LOCAL_READER, REMOTE_WRITER, n, b"sample%02d" % n) for n in range(1, 41)],
                       heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 40, 1))
    return {
        "writer_stream.bin": records(
            (0, from_writer(data(LOCAL_READER, REMOTE_WRITER, 1, b"one"), heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 1, 1))),
            (2, from_writer(fragments(2, 3000, 1000, [1, 3]), heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 2, 2))),
            (3, from_writer(heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 2, 3))),
            (6, from_writer(fragments(2, 3000, 1000, [2]), heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 2, 4, True))),
        ),
        "forged_reassemblies.bin": records(
            (0, from_writer(data(LOCAL_READER, REMOTE_WRITER, 1, b"one"))),
            (1, from_writer(data_frag(LOCAL_READER, REMOTE_WRITER, 50, 65535, 1, 65535, b"x"))),
            (1, from_writer(data_frag(LOCAL_READER, REMOTE_WRITER, 40, 1, 1400, 64 * 1024 * 1024, b"y" * 1400))),
            (2, from_writer(heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 60, 1))),
            (6, from_writer(heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 2, 2))),
        ),
        "layout_restart.bin": records(
            (0, from_writer(data_frag(LOCAL_READER, REMOTE_WRITER, 1, 1, 500, 1000, b"f" * 500))),
            (1, from_writer(fragments(1, 3000, 1000, [1, 2, 3]))),
        ),
        "many_data.bin": records((0, many), (3, from_writer(heartbeat(LOCAL_READER, REMOTE_WRITER, 1, 40, 2)))),
        "best_effort.bin": records(
            (0, from_writer(*[data(BEST_EFFORT_READER, BEST_EFFORT_WRITER, n, b"be%02d" % n) for n in (1, 2, 2, 5, 3)])),
            (1, from_writer(*[data_frag(BEST_EFFORT_READER, BEST_EFFORT_WRITER, n, 1, 1000, 2000, b"b" * 1000)
                              for n in (6, 7, 8, 9)])),
            (1, from_writer(data_frag(BEST_EFFORT_READER, BEST_EFFORT_WRITER, 7, 2, 1000, 2000, b"c" * 1000))),
            (1, from_writer(data(BEST_EFFORT_READER, BEST_EFFORT_WRITER, 7, b"again"))),
        ),
        "reader_requests.bin": records(
            (0, from_reader(0, acknack(REMOTE_READER, LOCAL_WRITER, 1, [0, 1, 2, 3], 1))),
            (3, from_reader(1, nack_frag(REMOTE_READER, LOCAL_WRITER, 3, 1, [0, 1, 2], 1),
                            acknack(REMOTE_READER, LOCAL_WRITER, 3, [0], 2))),
            (3, from_reader(0, acknack(REMOTE_READER, LOCAL_WRITER, 5, [], 3, True))),
            (3, from_reader(1, acknack(REMOTE_READER, LOCAL_WRITER, 5, [], 4, True))),
        ),
    }


def decoder_seeds():
    prefix = bytes(range(1, 13))
    reader = b"\x00\x00\x01\x07"
    writer = b"\x00\x00\x01\x02"
    return {
        "nack_frag.bin": header(prefix) + nack_frag(reader, writer, 3, 2, [0, 2, 5], 1),
        "acknack.bin": header(prefix) + acknack(reader, writer, 4, [0, 1, 40], 2),
        "heartbeat.bin": header(prefix) + heartbeat(reader, writer, 1, 9, 3, True),
        "many_data.bin": header(prefix) + b"".join(
            data(reader, writer, n, b"d%02d" % n) for n in range(1, 101)),
        "frag_series.bin": header(prefix) + b"".join(
            data_frag(reader, writer, 7, first, 100, 400, bytes([first]) * 100) for first in (1, 2, 3, 4)),
    }


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(path, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    write("ReliableEndpointsFuzzer", stateful_seeds())
    write("DatagramDecoderFuzzer", decoder_seeds())
