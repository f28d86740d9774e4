#!/usr/bin/env python3
"""Writes the golden control file, field-map file and e-mail resolve list the foundation tests
compare against. The bytes are put together here from the layouts, independently of the C++
writers, so that a test comparing the two catches a fault in either.
"""
import struct

def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)

def text(s):
    b = s.encode('cp1252')
    n = len(b)
    if n < 0xFF:
        return bytes([n]) + b
    if n < 0xFFFF:
        return b'\xff' + struct.pack('<H', n) + b
    return b'\xff\xff\xff' + struct.pack('<I', n) + b

def fourcc(s):
    return struct.unpack('>I', s.encode())[0]

def time_block(*words):
    return struct.pack('<8H', *words)

ZERO_TIME = bytes(16)
CREATED = time_block(2024, 3, 2, 5, 6, 7, 8, 0)  # the tests' clock: Tuesday 2024-03-05 06:07:08
USER_ID, USER, FOLDER = 7, 'Jo Ann', 'JoAnn'
ROOT, PROGRAM = 'C:\\Palm', 'C:\\Program Files\\Quillmere'
IDS = {1: 'date', 2: 'addr', 4: 'todo', 8: 'memo'}

def store(sid, kind, enabled):
    return (u32(sid) + u32(kind) + u32(enabled) + text('') + text('') + u32(1) + u32(0) + u32(0) +
            text('') + u32(0) + u32(0))

def ctrl(ctype, store_code):
    cid = fourcc(IDS[ctype])
    b = u32(172) + u32(ctype) + u32(store_code) + u32(0) + u32(fourcc('Pilt')) + u32(cid) + u32(cid)
    b += u32(1) + u32(0) + u32(1) + u32(0) + u32(0)          # rows 8-12
    b += u32(0) + u32(0) + u32(0)                            # rows 13-15
    b += text('') + text('')                                 # rows 16-17
    b += u32(USER_ID) + text(USER) + text(FOLDER)            # rows 18-20
    b += u32(0) + text('')                                   # rows 21-22
    b += u32(2) + u32(2) + store(0, 0, 1) + store(1, 1, 0)   # rows 23-25
    b += u32(0)                                              # row 26
    b += u32(1) + u32(0) + u32(0) + u32(3)                   # rows 27-30
    b += text('History') + text('HotSync.Log') + u32(5) + text('PalmBackup') + u32(0)  # rows 31-35
    b += u32(0) * 4                                          # rows 36-39
    b += u32(1) + u32(1) + u32(0)                            # rows 40-42
    b += u32(5) + u32(0) + u32(1) + u32(0) + u32(0)          # rows 43-47
    b += u32(0) + text('') + text('')                        # rows 48-50
    b += text(ROOT) + text(PROGRAM)                          # rows 51-52
    b += CREATED + ZERO_TIME                                 # rows 53-54
    b += text('') * 5 + u32(0) * 5                           # rows 55-64
    return b

def control_file():
    path = ROOT + '\\' + FOLDER + '\\Quillmere\\MapFiles\\QMR_Control.Ctl'
    b = u32(172) + u32(USER_ID) + text(USER) + text(FOLDER) + text(path) + ZERO_TIME + u32(0)
    b += ctrl(2, fourcc('Ren ')) + ctrl(1, fourcc('NotC')) + ctrl(8, fourcc('NotC')) + ctrl(4, fourcc('NotC'))
    b += ZERO_TIME + ZERO_TIME + text('') * 5 + u32(0) * 5
    return b

def map_chunk(ctype, size, tag):
    return struct.pack('<IIHH4s', ctype, size, 1 if 4 <= ctype <= 6 else 0, 0, tag.encode().ljust(4, b'\0'))

def field_def(key1, key2, fid, name):
    b = struct.pack('<HHh', key1, key2, fid) + bytes(38) + name.encode().ljust(128, b'\0')
    return b.ljust(172, b'\0')

def map_file():
    b = map_chunk(1, 40, 'KRID') + u32(0x647A6D70) + u32(3) + u32(172) + b'Morlith MapFile\0'
    b += struct.pack('<6H', 2024, 3, 5, 6, 7, 8)
    def desc(code):
        return bytes(20) + u32(code) + bytes(20)
    texts = ['', 'Outlook', '', 'Palm Address', 'Address map']
    body = desc(fourcc('Ren ')) + desc(fourcc('Pilt')) + b''.join(u32(len(t)) for t in texts)
    body += b''.join(t.encode() + b'\0' for t in texts)
    assert len(body) == 113 + 7 + 12 + 11
    b += map_chunk(2, len(body), 'MOBJ') + body
    b += map_chunk(3, 2170, 'MWRL') + b'\x5a' + bytes(2169)
    b += map_chunk(4, 2, 'SRC') + field_def(1, 1, 1301, 'Business Phone') + field_def(1, 2, 1311, 'Home Phone')
    b += map_chunk(5, 3, 'TGT') + field_def(2, 1, 1301, 'Work') + bytes(172) + field_def(2, 3, 1311, 'Home')
    b += map_chunk(6, 2, 'MAP') + struct.pack('<5H', 1, 1, 2, 1, 0) + struct.pack('<5H', 1, 2, 2, 3, 7)
    options = [0] * 104
    options[0] = options[3] = options[14] = 1
    options[15:19] = [1051, 1052, 1053, 1054]
    phones = [1301, 1311, 1356, 1321, 1602, 1386, 1376, 1341, 1306, 1316, 1366, 1326, 1606, 1346, 1351, 1336, 1610]
    options[20:20 + len(phones)] = phones
    options[57], options[58], options[59], options[65] = 30, 90, 0x01000005, 3014
    b += map_chunk(7, 416, 'MOPT') + b''.join(u32(v) for v in options)
    b += map_chunk(99, 0, 'END')
    return b

def resolve_list():
    b = b'QMRE' + u32(172) + text(ROOT + '\\' + FOLDER + '\\Quillmere\\AddrBook\\QMR_Email.dat') + u32(2)
    b += u32(0) + text('00AB') + text('Smith,Ann,Acme') + u32(2)
    b += u32(1) + text('00CD') + text('Lee,Bo,') + u32(1)
    return b

if __name__ == '__main__':
    import os
    here = os.path.dirname(os.path.abspath(__file__))
    for name, data in [('control_new_user.ctl', control_file()), ('map_address.adr', map_file()),
                       ('resolve_two.dat', resolve_list())]:
        with open(os.path.join(here, name), 'wb') as f:
            f.write(data)
