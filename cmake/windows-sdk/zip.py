# SPDX-License-Identifier: MIT
"""Zips a folder so that the same files give the same archive, byte for byte, whoever packs them
and whenever: its entries under the folder's name in sorted order, each with one fixed time
(SOURCE_DATE_EPOCH when set) and its mode alone, with no owner, access time or other extra field
that would carry the packer's.

    zip.py ARCHIVE.zip FOLDER
"""
import os
import sys
import time
import zipfile

archive, folder = sys.argv[1:3]
top = os.path.basename(os.path.normpath(folder))
# Zip's times are local times without a zone: this one is the same everywhere.
stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "946684800")))[:6]

names = []
for root, _, files in os.walk(folder):
    for name in files:
        names.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))

with zipfile.ZipFile(archive + ".part", "w") as z:
    for name in sorted(names):
        path = os.path.join(folder, name)
        entry = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
        entry.create_system = 3
        mode = 0o755 if os.stat(path).st_mode & 0o111 else 0o644
        entry.external_attr = (0o100000 | mode) << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
os.replace(archive + ".part", archive)
