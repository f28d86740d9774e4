#!/usr/bin/env python3
"""Writes the golden record and keys files the foundation tests compare against.

The bytes are put together here by hand from the layout (little-endian chunks), independently of
the C++ writer, so that a test comparing the two catches a fault in either.
"""
import struct

def chunk(ctype, size, tag):
    return struct.pack('<hH4s', ctype, size, tag.encode()[:4].ljust(4, b'\0'))

def header(magic, v1, v2, dtype, name, stamp):
    body = struct.pack('<6I', magic, 1, 172, v1, v2, dtype)
    body += name.encode().ljust(20, b'\0')
    body += struct.pack('<6H', *stamp)
    assert len(body) == 56
    return chunk(1, 56, 'HDR') + body

def record(status=0, flags=0):
    return chunk(2, 8, 'REC') + struct.pack('<hHI', status, 0, flags)

def field(slot, fid, ftype, data, change=0, word2=0, word8=0, flags=0):
    desc = struct.pack('<hHhHHHIII', slot, word2, fid, ftype, word8, change, len(data), flags, 0)
    assert len(desc) == 24
    return chunk(3, 24 + len(data), 'FLD') + desc + data

def endr():
    return chunk(4, 0, 'ENDR')

def endf():
    return chunk(99, 0, 'ENDF')

STAMP = (2024, 3, 5, 6, 7, 8)
DATA, KEYS = 0x7073666C, 0x70736B79

with open('record_empty.psd', 'wb') as f:
    f.write(header(DATA, 0, 0, 8, 'Memo', STAMP) + endf())

with open('record_populated.psd', 'wb') as f:
    f.write(header(DATA, 0x52656E20, 7, 2, 'Outlook_Addr_Curren', STAMP))
    f.write(record(1, 0))
    f.write(field(1, 101, 5, struct.pack('<i', 1234)))
    f.write(field(2, 1102, 1, b'Smith\0'))
    f.write(field(3, 1103, 1, b'Jo\0', change=2, word2=7, word8=0xFFFC, flags=1))
    f.write(endr())
    f.write(record(3, 1))
    f.write(field(0, 2, 9, b''))
    f.write(endr())
    f.write(endf())

with open('keys_empty.psk', 'wb') as f:
    f.write(header(KEYS, 0, 0, 1, 'Date_Keys', STAMP) + endf())

with open('keys_populated.psk', 'wb') as f:
    f.write(header(KEYS, 0x52656E20, 3, 1, 'Date_Keys', STAMP))
    # identity, key, name
    f.write(record() + field(4, 2, 13, b'abc', change=1) + field(5, 101, 5, struct.pack('<i', 77))
            + field(103, 2003, 1, b'Lunch\0') + endr())
    # key and exception link, empty name
    f.write(record() + field(5, 101, 5, struct.pack('<i', 5))
            + field(6, 2102, 11, struct.pack('<4H', 2024, 1, 2, 2)) + field(103, 2003, 1, b'\0') + endr())
    # identity with a zero key: no key field
    f.write(record() + field(4, 2, 13, b'xy') + field(103, 2003, 1, b'Zero\0') + endr())
    f.write(endf())
