#!/usr/bin/env python3
"""Writes the golden application-info blocks and the earlier-layout database the handheld tests use.

The bytes are put together here by hand from the handheld's own layouts (big-endian words),
independently of the C++ packer, so that a test comparing the two catches a fault in either.

  appinfo_address.bin           a new Address Book's block (638 bytes)
  appinfo_datebook.bin          a new Date Book's block (278 bytes)
  appinfo_todo.bin              a new To Do List's block (280 bytes)
  appinfo_memo.bin              a new Memo Pad's block (280 bytes)
  address_earlier.pdb           an Address Book file as earlier versions wrote it: its block is two
                                bytes short (no reserved word, a 16-bit country word)
  appinfo_address_earlier.bin   the block of that file in the handheld's layout
"""
import struct


def text(s, width=16):
    b = s.encode('cp1252')[:width - 1]
    return b + b'\0' * (width - len(b))


def categories(names, renamed=0):
    """Renamed word, 16 names of 16 bytes, 16 ids, the last id and a pad byte (276 bytes)."""
    names = names + [''] * (16 - len(names))
    ids = list(range(len([n for n in names if n]))) + [0] * 16
    block = struct.pack('>H', renamed) + b''.join(text(n) for n in names)
    block += bytes(ids[:16]) + bytes([len([n for n in names if n]) - 1, 0])
    assert len(block) == 276
    return block


ADDRESS_LABELS = ['Last name', 'First name', 'Company', 'Work', 'Home', 'Fax', 'Other', 'E-mail',
                  'Address', 'City', 'State', 'Zip Code', 'Country', 'Title', 'Custom 1', 'Custom 2',
                  'Custom 3', 'Custom 4', 'Note', 'Main', 'Pager', 'Mobile']
FOUR = ['Unfiled', 'Business', 'Personal', 'QuickList']


def address_tail(labels, changed=0, country=0, sort_by_company=0):
    """Reserved word, changed-labels word, 22 labels, country + pad, sort-by-company + pad."""
    tail = struct.pack('>HI', 0, changed) + b''.join(text(l) for l in labels)
    tail += bytes([country, 0, sort_by_company, 0])
    assert len(tail) == 362
    return tail


def earlier_address_tail(labels, changed, country, sort_by_company):
    """The earlier layout: changed-labels word, labels, 16-bit country, sort byte, pad."""
    tail = struct.pack('>I', changed) + b''.join(text(l) for l in labels)
    tail += struct.pack('>HBB', country, sort_by_company, 0)
    assert len(tail) == 360
    return tail


def write(name, data):
    with open(name, 'wb') as f:
        f.write(data)


write('appinfo_address.bin', categories(FOUR) + address_tail(ADDRESS_LABELS))
# Date Book: the start-of-week byte and its pad.
write('appinfo_datebook.bin', categories(['Unfiled']) + bytes([0, 0]))
# To Do List: the dirty word, the sort-by-priority byte and its pad.
write('appinfo_todo.bin', categories(FOUR[:3]) + struct.pack('>HBB', 0, 0, 0))
# Memo Pad: a reserved word, the sort-alphabetically byte and its pad.
write('appinfo_memo.bin', categories(FOUR[:3]) + struct.pack('>HBB', 0, 0, 0))

# The earlier-layout file: a renamed category, a custom label the handheld changed, a country
# and the company sort, and one record, so that a reader that drops any of them shows it.
labels = list(ADDRESS_LABELS)
labels[14] = 'Birthday'
names = ['Unfiled', 'Business', 'Friends', 'QuickList']
earlier = categories(names, renamed=0x0004) + earlier_address_tail(labels, 1 << 14, 5, 1)
write('appinfo_address_earlier.bin', categories(names, renamed=0x0004) + address_tail(labels, 1 << 14, 5, 1))

# Address record: options word (phone labels 0-4, display phone 1), field flags (name), company
# offset 0, "Çelik" as Windows-1252 text.
record = struct.pack('>IIB', 0x00043210, 0x1, 0) + 'Çelik'.encode('cp1252') + b'\0'
count = 1
list_end = 78 + 8 * count + 2
app_offset = list_end
record_offset = app_offset + len(earlier)
header = text('AddressDB', 32) + struct.pack('>HHIIIIIIIIIIH', 0x0008, 0, 0xBC000000, 0xBC000000, 0, 1,
                                           app_offset, 0, 0x44415441, 0x61646472, 2, 0, count)
assert len(header) == 78
entries = struct.pack('>IB', record_offset, 0x40 | 1) + (1).to_bytes(3, 'big')
write('address_earlier.pdb', header + entries + b'\0\0' + earlier + record)
