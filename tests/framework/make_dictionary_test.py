#!/usr/bin/env python3
"""The dictionary converter: what it accepts, what it refuses and why."""
import os
import struct
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]

GOOD = "ENG=&Apply\nDEU=&Übernehmen\nRUS=&Применить\n\nENG=Size: %d KB\nDEU=Größe: %d KB\nRUS=Размер: %d КБ\n"

# (table, languages option, expected message part); None: accepted.
CASES = [
    (GOOD, None, None),
    (GOOD, "DEU,RUS", None),
    (GOOD, "DEU,RUS,FRA", "lacks FRA"),
    ("ENG=&Apply\nDEU=Übernehmen\nRUS=&Применить\n", None, "access-key"),
    ("ENG=&Apply\nDEU=Über&neh&men\nRUS=&Применить\n", None, "access-key"),
    ("ENG=Size: %d KB\nDEU=Größe: KB\nRUS=Размер: %d КБ\n", None, "format fields"),
    ("ENG=Size: %d KB\nDEU=Größe: %s KB\nRUS=Размер: %d КБ\n", None, "format fields"),
    ("ENG=Close\nDEU=Schließen\nRUS=Zavřít ž\n", None, "code page 1251"),
    ("ENG=Close\nDEU=Schließen\nRUS=\n", None, "empty RUS"),
    ("ENG=Close\nDEU=Schließen\nXYZ=x\n", None, "unknown language code XYZ"),
    ("ENG=Close\nDEU=Schließen\nDEU=Zu\n", None, "second DEU"),
    ("ENG=Close\nDEU=Schließen\n\nENG=Close\nDEU=Zu\n", None, "appears twice"),
    ("ENG=Bad\\q\nDEU=x\n", None, "bad escape"),
]


def run(table, languages):
  with tempfile.TemporaryDirectory() as d:
    src = os.path.join(d, "t.txt")
    out = os.path.join(d, "t.bin")
    with open(src, "w", encoding="utf-8") as f:
      f.write(table)
    cmd = [sys.executable, TOOL, src, out] + (["--languages", languages] if languages else [])
    p = subprocess.run(cmd, capture_output=True, text=True)
    data = open(out, "rb").read() if p.returncode == 0 else None
    return p.returncode, p.stderr, data


def s(b):
  return struct.pack("<I", len(b)) + b


failures = 0
for table, languages, message in CASES:
  rc, err, data = run(table, languages)
  ok = (rc == 0) if message is None else (rc == 1 and message in err)
  if not ok:
    failures += 1
    print(f"FAIL {table!r} {languages}: rc={rc} {err.strip()}")

# Exact bytes: the listing entry first, English texts in byte order, codes in
# order, each translation in its own code page.
rc, err, data = run(GOOD, None)
expected = (s(b"Lingomap merged dictionary file") + struct.pack("<II", 0x01000000, 3) +
            s(b"") + struct.pack("<I", 2) + b"DEU" + s(b"") + b"RUS" + s(b"") +
            s(b"&Apply") + struct.pack("<I", 2) + b"DEU" + s("&Übernehmen".encode("cp1252")) +
            b"RUS" + s("&Применить".encode("cp1251")) +
            s(b"Size: %d KB") + struct.pack("<I", 2) + b"DEU" + s("Größe: %d KB".encode("cp1252")) +
            b"RUS" + s("Размер: %d КБ".encode("cp1251")))
if data != expected:
  failures += 1
  print("FAIL exact bytes")
print("failures:", failures)
sys.exit(1 if failures else 0)
