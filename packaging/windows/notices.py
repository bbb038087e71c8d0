#!/usr/bin/env python3
"""The notices of the Windows zip, found from what its files carry.

Every file of the zip's folder (outside licenses/) must belong to a part of
parts.txt that it is found to carry, and every part found must yield its
notice; otherwise nothing is written and the exit status is 1, with each
fault on standard error. A part is found in a file by the symbols the file
carries (the linker's symbol table, read before the files are stripped); a
part that is the file itself is found by the file's name. Its notice comes
from Debian's records:

  qt:PREFIX        the stanzas of Debian's copyright file of Qt's source whose
                   Files begin with PREFIX, with the texts of their licences
  qt-source:NAME   the licence files Qt's source keeps in src/3rdparty/NAME
  owner            the copyright file of the Debian package that installed
                   the file on this machine, and where that package's source is
  file:PATH        PATH, relative to the zip's folder, which must be there

Every src/3rdparty folder that Debian's copyright file of Qt names must be a
part of parts.txt, so that a library Qt takes in later is looked for too.

Usage: notices.py STAGE PARTS QT_COPYRIGHT QT_LICENSES OUT NM [FILE=ORIGIN...]
  STAGE        the zip's folder, binaries not yet stripped
  PARTS        packaging/windows/parts.txt
  QT_COPYRIGHT Debian's copyright file of Qt's source (libqt6core6's)
  QT_LICENSES  the licence texts of Qt's source (scripts/qt-windows.sh --licenses)
  OUT          the folder the notices go to (licenses/ in STAGE)
  NM           the MinGW nm
  FILE=ORIGIN  where a file of the zip was copied from on this machine
"""

import fnmatch
import os
import re
import shutil
import subprocess
import sys


def read_parts(path):
    parts = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split(" | ")]
            if len(fields) != 4:
                raise SystemExit(f"{path}:{number}: not NAME | FILES | SYMBOLS | NOTICES")
            name, files, symbols, notices = fields
            parts.append({
                "name": name,
                "files": files.split(),
                "symbols": None if symbols == "-" else re.compile(symbols),
                "notices": notices.split(),
                "line": number,
            })
    return parts


def read_dep5(path):
    """The stanzas (Files, Copyright, License) and the stand-alone licence texts."""
    with open(path, encoding="utf-8") as source:
        paragraphs = re.split(r"\n[ \t]*\n", source.read())
    stanzas, texts = [], {}
    for paragraph in paragraphs:
        fields, current = {}, None
        for line in paragraph.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and current:
                fields[current] += "\n" + line
            elif ":" in line:
                current, value = line.split(":", 1)
                fields[current] = value.strip()
        if "Files" in fields:
            licence = fields.get("License", "").split("\n")
            stanzas.append({
                "files": fields["Files"].split(),
                "text": paragraph.strip(),
                "license": licence[0].strip(),
                "own_text": any(line.strip() for line in licence[1:]),
            })
        elif "License" in fields:
            name = fields["License"].split("\n")[0].strip()
            texts[name] = paragraph.strip()
    return stanzas, texts


def licence_names(name):
    """The names of the licences a License field combines."""
    names = [name]
    for piece in re.split(r"\s+(?:or|and)\s+", name):
        names.append(piece.strip())
        names.append(re.sub(r"\s+with\s+.*$", "", piece).strip())
    return [n for i, n in enumerate(names) if n and n not in names[:i]]


def has_text(stanza, texts):
    """Whether the licence of `stanza` is written out: in the stanza, or each
    licence it combines in a paragraph of its own."""
    name = stanza["license"]
    if stanza["own_text"] or name in texts:
        return True
    pieces = re.split(r"\s+(?:or|and)\s+", name)
    return all(p in texts or re.sub(r"\s+with\s+.*$", "", p) in texts for p in pieces)


def symbols_of(nm, path):
    """The symbols `path` defines itself: a function it imports from another
    DLL has a thunk of its name beside "__imp_" and the name, and is left out."""
    result = subprocess.run([nm, "--defined-only", path], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    names = {line.split()[-1] for line in result.stdout.splitlines() if line.split()}
    imported = {name[len("__imp_"):] for name in names if name.startswith("__imp_")}
    return sorted(name for name in names
                  if not name.startswith("__imp_") and name not in imported)


def is_binary(path):
    with open(path, "rb") as data:
        return data.read(2) == b"MZ"


def main(argv):
    if len(argv) < 7:
        raise SystemExit(__doc__)
    stage, parts_path, qt_copyright, qt_licenses, out, nm = argv[1:7]
    origins = dict(arg.split("=", 1) for arg in argv[7:])
    parts = read_parts(parts_path)
    stanzas, texts = read_dep5(qt_copyright)
    faults = []

    # Every folder of Qt's own third-party code is looked for.
    named = set()
    for part in parts:
        for notice in part["notices"]:
            match = re.match(r"qt:src/3rdparty/([^/]+)/", notice)
            if match:
                named.add(match.group(1))
    for stanza in stanzas:
        for pattern in stanza["files"]:
            match = re.match(r"src/3rdparty/([^/*]+)/", pattern)
            if match and match.group(1) not in named:
                faults.append(f"Debian's copyright file of Qt names src/3rdparty/{match.group(1)}, "
                              f"which {parts_path} does not look for")
                named.add(match.group(1))

    files = sorted(os.path.relpath(os.path.join(folder, name), stage)
                   for folder, _, names in os.walk(stage) for name in names)
    files = [f for f in files if not f.startswith("licenses" + os.sep)]
    symbols = {}
    for f in files:
        if is_binary(os.path.join(stage, f)):
            symbols[f] = symbols_of(nm, os.path.join(stage, f)) or []

    found = []  # (part, files that carry it)
    covered = set()
    for part in parts:
        carriers = []
        for f in files:
            if not any(fnmatch.fnmatch(f, pattern) for pattern in part["files"]):
                continue
            if part["symbols"] is None or any(
                    part["symbols"].search(symbol) for symbol in symbols.get(f, [])):
                carriers.append(f)
        if carriers:
            found.append((part, carriers))
            covered.update(carriers)
    for f in files:
        if f not in covered:
            faults.append(f"{f} carries no part of {parts_path}: it has no notice")

    os.makedirs(out, exist_ok=True)
    report = []
    used_licences = []
    copied = []
    for part, carriers in found:
        section = [f"== {part['name']}, in {', '.join(carriers)}", ""]
        shown = set()  # stanzas of this part, each once
        for notice in part["notices"]:
            kind, _, value = notice.partition(":")
            if kind == "qt":
                # Documentation is not built into the files.
                matched = [s for s in stanzas if any(
                    p.startswith(value) and "/doc/" not in p for p in s["files"])]
                fresh = [s for s in matched if id(s) not in shown]
                shown.update(id(s) for s in matched)
                if not matched:
                    faults.append(f"{part['name']}: no stanza of Debian's copyright file of Qt "
                                  f"names {value}")
                for stanza in fresh:
                    section += [stanza["text"], ""]
                    names = licence_names(stanza["license"])
                    if not has_text(stanza, texts):
                        faults.append(f"{part['name']}: no text of the licence "
                                      f"{stanza['license']} in Debian's copyright file of Qt")
                    for name in names:
                        if name not in used_licences:
                            used_licences.append(name)
            elif kind == "qt-source":
                folder = os.path.join(qt_licenses, "third-party", value)
                kept = sorted(os.path.join(d, n) for d, _, ns in os.walk(folder) for n in ns
                              if n != "qt_attribution.json") if os.path.isdir(folder) else []
                if not kept:
                    faults.append(f"{part['name']}: Qt's source keeps no licence text in "
                                  f"src/3rdparty/{value}")
                for path in kept:
                    target = os.path.join("qt-third-party", value, os.path.relpath(path, folder))
                    copied.append((path, target))
                    section.append(f"Licence text of src/3rdparty/{value}: "
                                   f"licenses\\{target.replace(os.sep, chr(92))}")
                section.append("")
            elif kind == "owner":
                for f in carriers:
                    origin = origins.get(f)
                    package = None
                    if origin:
                        result = subprocess.run(["dpkg", "-S", origin], capture_output=True,
                                                text=True)
                        if result.returncode == 0:
                            package = result.stdout.split(":")[0].strip()
                    copyright_file = f"/usr/share/doc/{package}/copyright" if package else None
                    if not copyright_file or not os.path.isfile(copyright_file):
                        faults.append(f"{f}: no Debian package with a copyright file installed "
                                      f"it (from {origin or 'nowhere known'})")
                        continue
                    source = subprocess.run(
                        ["dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package],
                        capture_output=True, text=True).stdout.split()
                    target = f"{package}-copyright.txt"
                    if (copyright_file, target) not in copied:
                        copied.append((copyright_file, target))
                    section.append(f"{f}: from Debian's package {package}, notices in "
                                   f"licenses\\{target}")
                    if len(source) == 2:
                        section.append(f"  its source: Debian's source package {source[0]}, "
                                       f"version {source[1]}:")
                        section.append(f"      apt-get source {source[0]}={source[1]}")
                        section.append(f"      https://sources.debian.org/src/{source[0]}/"
                                       f"{source[1]}/")
                section.append("")
            elif kind == "file":
                if not os.path.isfile(os.path.join(stage, value)) or \
                        os.path.getsize(os.path.join(stage, value)) == 0:
                    faults.append(f"{part['name']}: {value} is not in the zip")
                section += [f"Licence: {value.replace('/', chr(92))}", ""]
            else:
                faults.append(f"{parts_path}:{part['line']}: unknown notice {notice}")
        report += section

    # The licence texts the stanzas name; where Debian's file points to the
    # system's copy, that copy goes along.
    report += ["== Licence texts named above (Debian's copyright file of Qt)", ""]
    for name in used_licences:
        text = texts.get(name)
        if text is None:
            continue
        report += [text, ""]
        for common in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.+-]+)", text):
            common = common.rstrip(".")
            path = f"/usr/share/common-licenses/{common}"
            target = os.path.join("common-licenses", common + ".txt")
            if os.path.isfile(path) and (path, target) not in copied:
                copied.append((path, target))
    if faults:
        for fault in faults:
            print(f"notices: {fault}", file=sys.stderr)
        return 1
    for path, target in copied:
        os.makedirs(os.path.dirname(os.path.join(out, target)) or out, exist_ok=True)
        shutil.copyfile(path, os.path.join(out, target))
    with open(os.path.join(out, "notices.txt"), "w", encoding="utf-8") as written:
        written.write("Notices of the parts this folder carries, found from what its files "
                      "carry\n\n")
        written.write("\n".join(report).rstrip() + "\n")
    for part, carriers in found:
        print(f"{part['name']}: {' '.join(carriers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
