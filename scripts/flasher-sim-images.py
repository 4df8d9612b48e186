#!/usr/bin/env python3
"""The images of a whole update on the flasher's simulator flavour, and its state afterwards.

scripts/flasher-sim-images.py make DIR: writes setting.cfg naming lt.bin, mcu.bin, boot.img and
rootfs.img into DIR, with those images: random bytes, 200 for the LT7911D (its first byte never
0xFF: the GUI test's hold looks for the first page written), 300, 100000 and 200000.

scripts/flasher-sim-images.py check DIR: DIR holds those images and what the simulator flavour
wrote when it ended (initial- and final-lt7911d.bin, final-mcu.bin, final-boot.img,
final-rootfs.img, final-lba0.txt, final-finish.txt); compares them as one whole update leaves
them. Prints one line per check, "ok NAME" or "FAIL NAME"; status 0 when all hold.
"""
import hashlib
import os
import sys


def read(name):
    with open(name, 'rb') as f:
        return f.read()


def sha(b):
    return hashlib.sha256(b).hexdigest()


def padded(image, chunk=65536, sector=512):
    # The drive stores whole 64 KiB chunks but the last, which is whole sectors.
    whole = len(image) // chunk * chunk
    rest = len(image) - whole
    return image + bytes((-rest) % sector if rest else 0)


def make():
    with open('setting.cfg', 'w') as f:
        f.write('lt7911d_fw_bin = lt.bin\nmcu_fw_bin = mcu.bin\n'
                'rv1126_boot_img = boot.img\nrv1126_root_img = rootfs.img\n')
    lt = bytearray(os.urandom(200))
    lt[0] = 0x5A
    for name, data in (('lt.bin', bytes(lt)), ('mcu.bin', os.urandom(300)),
                       ('boot.img', os.urandom(100000)), ('rootfs.img', os.urandom(200000))):
        with open(name, 'wb') as f:
            f.write(data)
    return 0


def check():
    ok = True

    def check(name, got, want):
        nonlocal ok
        same = sha(got) == sha(want)
        print(('ok ' if same else 'FAIL ') + name)
        ok = ok and same

    lt = read('lt.bin')
    initial = read('initial-lt7911d.bin')
    final = read('final-lt7911d.bin')
    key = slice(0x6000, 0x6000 + 286)
    check('lt7911d flash', final,
          lt + b'\xff' * (0x6000 - len(lt)) + initial[key] + b'\xff' * (0x10000 - 0x6000 - 286))
    check('lt7911d key kept', final[key], initial[key])
    check('mcu flash', read('final-mcu.bin'), read('mcu.bin'))
    check('boot image', read('final-boot.img'), padded(read('boot.img')))
    check('rootfs image', read('final-rootfs.img'), padded(read('rootfs.img')))
    check('lba0 log', read('final-lba0.txt'), b'fw_update_start\nfw_update_start\nfw_update_comp\n')
    check('0x12 count', read('final-finish.txt'), b'1\n')
    return 0 if ok else 1


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('make', 'check'):
        print('usage: flasher-sim-images.py make|check DIR', file=sys.stderr)
        return 2
    os.chdir(sys.argv[2])
    return make() if sys.argv[1] == 'make' else check()


if __name__ == '__main__':
    sys.exit(main())
