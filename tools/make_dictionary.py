#!/usr/bin/env python3
"""Converts a UTF-8 dictionary table into the merged dictionary resource.

    make_dictionary.py TABLE OUTPUT [--languages CHS,CHT,...]

TABLE holds entries of the form

    ENG=English text
    CODE=translation
    ...

separated by blank lines ('#' lines are comments; escapes \\n \\t \\r \\\\).
Each translation is converted to the ANSI code page of its language. The
conversion stops with a message when a key lacks a translation, a text does
not survive the code-page round trip, or a translation loses an access-key
mark or a format field of its English text. The first entry of the output
has an empty English text and an empty translation for every language, so
the resource lists its languages even for a reader that skips empty texts.
"""
import re
import struct
import sys

# ANSI code page of each language's LANGID (the first row of its code).
CODE_PAGES = {
    "ENG": 1252, "ENU": 1252, "UKR": 1251, "JPN": 932, "RUS": 1251, "DEU": 1252, "ESP": 1252, "FRA": 1252,
    "ITA": 1252, "PTG": 1252, "DAN": 1252, "NLD": 1252, "CHT": 950, "CHS": 936, "FIN": 1252, "HUN": 1250,
    "PLK": 1250, "SVE": 1252, "NOR": 1252, "CSY": 1250, "KOR": 949, "PTB": 1252, "SKY": 1250, "SLV": 1250,
    "ELL": 1253, "TRK": 1254, "THA": 874, "ESL": 1252, "HRV": 1250, "ARA": 1256, "HEB": 1255,
}
HEADER = b"Lingomap merged dictionary file"
VERSION = 0x01000000
FORMAT_FIELD = re.compile(r"%(?:\d+!\w+!|[-+ #0]*\d*(?:\.\d+)?(?:l|ll|h)?[diouxXsScfgeE])")


class TableError(Exception):
  pass


def unescape(text, where):
  out = []
  i = 0
  while i < len(text):
    c = text[i]
    if c == "\\":
      if i + 1 >= len(text) or text[i + 1] not in "ntr\\":
        raise TableError(f"{where}: bad escape")
      out.append({"n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[text[i + 1]])
      i += 2
    else:
      out.append(c)
      i += 1
  return "".join(out)


def read_table(path):
  entries = []  # (english, {code: text}, line)
  current = None
  with open(path, encoding="utf-8") as f:
    for number, raw in enumerate(f, 1):
      line = raw.rstrip("\n")
      where = f"{path}:{number}"
      if line.startswith("#"):
        continue
      if not line.strip():
        current = None
        continue
      if "=" not in line:
        raise TableError(f"{where}: expected CODE=text")
      code, text = line.split("=", 1)
      text = unescape(text, where)
      if code == "ENG":
        current = (text, {}, where)
        entries.append(current)
        continue
      if current is None:
        raise TableError(f"{where}: translation outside an entry")
      if code not in CODE_PAGES:
        raise TableError(f"{where}: unknown language code {code}")
      if code in current[1]:
        raise TableError(f"{where}: second {code} translation of {current[0]!r}")
      current[1][code] = text
  return entries


def access_keys(text):
  return len(re.findall(r"(?<!&)&(?!&)", text.replace("&&", "")))


def encode(text, code, where):
  cp = CODE_PAGES[code]
  try:
    data = text.encode(f"cp{cp}")
  except UnicodeEncodeError as e:
    raise TableError(f"{where}: {code} text {text!r} has no code page {cp} form ({e.reason})")
  if data.decode(f"cp{cp}") != text:
    raise TableError(f"{where}: {code} text {text!r} does not survive code page {cp}")
  return data


def check(entries, expected):
  seen = set()
  for english, translations, where in entries:
    if not english:
      raise TableError(f"{where}: empty English text")
    if english in seen:
      raise TableError(f"{where}: {english!r} appears twice")
    seen.add(english)
    missing = sorted(set(expected) - set(translations))
    extra = sorted(set(translations) - set(expected))
    if missing:
      raise TableError(f"{where}: {english!r} lacks {','.join(missing)}")
    if extra:
      raise TableError(f"{where}: {english!r} has unexpected {','.join(extra)}")
    for code, text in translations.items():
      if not text:
        raise TableError(f"{where}: empty {code} translation of {english!r}")
      if access_keys(text) != access_keys(english):
        raise TableError(f"{where}: {code} translation of {english!r} changes the access-key marks")
      if sorted(FORMAT_FIELD.findall(text)) != sorted(FORMAT_FIELD.findall(english)):
        raise TableError(f"{where}: {code} translation of {english!r} changes the format fields")


def archive_string(data):
  return struct.pack("<I", len(data)) + data


def build(entries, languages):
  codes = sorted(languages, key=str.upper)
  rows = [(b"", {code: b"" for code in codes})]
  for english, translations, where in entries:
    rows.append((encode(english, "ENG", where), {c: encode(t, c, where) for c, t in translations.items()}))
  rows.sort(key=lambda row: row[0])
  out = bytearray(archive_string(HEADER))
  out += struct.pack("<II", VERSION, len(rows))
  for english, translations in rows:
    out += archive_string(english)
    out += struct.pack("<I", len(translations))
    for code in sorted(translations, key=str.upper):
      out += code.encode("ascii") + archive_string(translations[code])
  return bytes(out)


def main(argv):
  args = argv[1:]
  languages = None
  if "--languages" in args:
    i = args.index("--languages")
    languages = [c for c in args[i + 1].split(",") if c]
    del args[i:i + 2]
  if len(args) != 2:
    print(__doc__, file=sys.stderr)
    return 2
  table, output = args
  try:
    entries = read_table(table)
    if not entries:
      raise TableError(f"{table}: no entries")
    expected = languages if languages else sorted(entries[0][1])
    for code in expected:
      if code not in CODE_PAGES:
        raise TableError(f"unknown language code {code}")
    check(entries, expected)
    data = build(entries, expected)
  except TableError as e:
    print(f"make_dictionary: {e}", file=sys.stderr)
    return 1
  with open(output, "wb") as f:
    f.write(data)
  return 0


if __name__ == "__main__":
  sys.exit(main(sys.argv))
