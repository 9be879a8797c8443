#!/usr/bin/env python3
"""The Windows release archive, the same bytes for the same files: each entry at the given time
(UTC), with a mode of its kind only (0644, or 0755 for a program), and no other time, owner or
extra field of the files on disk.

    WindowsZip.py ARCHIVE.zip FOLDER EPOCH ENTRY...   (ENTRY relative to FOLDER, in this order)
"""
import os
import sys
import time
import zipfile

archive, folder, epoch, *entries = sys.argv[1:]
when = time.gmtime(max(int(epoch), 315532800))[:6]  # a zip's times start in 1980
with zipfile.ZipFile(archive + ".part", "w") as z:
    for entry in entries:
        path = os.path.join(folder, entry)
        info = zipfile.ZipInfo(entry, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # modes as Unix gives them, which unzip honours
        mode = 0o755 if os.access(path, os.X_OK) else 0o644
        info.external_attr = (0o100000 | mode) << 16
        with open(path, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
os.replace(archive + ".part", archive)
