#!/usr/bin/env python3
"""The plain baseline of an update's import: the ZIP's files, the deletions and
the file map into update.db in one transaction (JSON deflated at level 5, as
the application stores it).  update_import.py ARCHIVE DATABASE SCHEMA FILEMAP"""
import sqlite3
import sys
import zipfile
import zlib

archive, database, schema, filemap = sys.argv[1:5]
db = sqlite3.connect(database)
db.executescript(open(schema).read())
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=NORMAL")
with db:
    directories = set()
    with zipfile.ZipFile(archive) as zip:
        for info in zip.infolist():
            if info.is_dir():
                continue
            data = zip.read(info)
            path = info.filename
            parent = path.rsplit("/", 1)[0] if "/" in path else ""
            compressed = path.endswith(".json")
            if compressed:
                data = zlib.compress(data, 5)
            db.execute("REPLACE INTO tbl_file (path, parent_dir, compressed, size, data) VALUES (?, ?, ?, ?, ?)",
                       (path, parent, int(compressed), len(data), data))
            if parent:
                directories.add(parent)
    map_data = zlib.compress(open(filemap, "rb").read(), 5)
    db.execute("REPLACE INTO tbl_file (path, parent_dir, compressed, size, data) VALUES (?, '', 1, ?, ?)",
               ("ovl-filemap.json", len(map_data), map_data))
    db.execute("DELETE FROM tbl_dir")
    db.executemany("REPLACE INTO tbl_dir VALUES (?, ?)",
                   [(d, d.rsplit("/", 1)[0] if "/" in d else "") for d in directories])
db.close()
