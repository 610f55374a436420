#!/usr/bin/env python3
"""Writes a module-definition file for a delay-load import library from the toolchain's own
import library: every function it imports by name, under the name the system DLL exports it by.
Data imports are left out (they cannot be delay-loaded), so a use of one fails the link."""
import re
import subprocess
import sys


def members(objdump, library):
    """Yields (member, {section: bytes}) for every member of the archive."""
    text = subprocess.run([objdump, "-s", "-j", ".idata$6", "-j", ".idata$7", library],
                          check=True, capture_output=True, text=True).stdout
    member, sections, current = None, {}, None
    for line in text.splitlines():
        head = re.match(r"^(\S+):\s+file format", line)
        if head:
            if member:
                yield member, sections
            member, sections, current = head.group(1), {}, None
            continue
        section = re.match(r"^Contents of section (\S+):", line)
        if section:
            current = section.group(1)
            sections[current] = b""
            continue
        row = re.match(r"^ [0-9a-f]{4,} ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if row and current:
            sections[current] += bytes.fromhex(row.group(1).replace(" ", ""))
    if member:
        yield member, sections


def symbols(nm, library):
    """Maps each member to its defined symbols and their kinds."""
    text = subprocess.run([nm, "-g", "--defined-only", library], check=True, capture_output=True,
                          text=True).stdout
    table, member = {}, None
    for line in text.splitlines():
        head = re.match(r"^(\S+):$", line)
        if head:
            member = head.group(1)
            table[member] = {}
            continue
        parts = line.split()
        if member and len(parts) == 3:
            table[member][parts[2]] = parts[1]
    return table


def main():
    objdump, nm, library, dll, output = sys.argv[1:6]
    defined = symbols(nm, library)
    lines = []
    for member, sections in members(objdump, library):
        names = sections.get(".idata$6")
        if not names or len(names) < 3:
            continue  # the head and tail members, or an import by ordinal
        imported = names[2:].split(b"\0", 1)[0].decode("ascii")
        syms = defined.get(member, {})
        thunks = [s for s, kind in syms.items() if kind == "T" and not s.startswith("__imp_")]
        if len(thunks) != 1 or "__imp_" + thunks[0] not in syms:
            continue  # a data import: nothing to call through a thunk
        symbol = thunks[0]
        if not symbol.startswith("_"):
            raise SystemExit(f"{library}: unexpected symbol {symbol}")
        entry = symbol[1:]
        plain = entry.split("@", 1)[0]
        lines.append(entry if plain == imported else f"{entry} == {imported}")
    if not lines:
        raise SystemExit(f"{library}: no functions found")
    with open(output, "w", encoding="ascii") as out:
        out.write(f'LIBRARY "{dll}"\nEXPORTS\n')
        out.write("".join(line + "\n" for line in sorted(set(lines))))


if __name__ == "__main__":
    main()
