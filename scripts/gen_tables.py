#!/usr/bin/env python3
"""Generates the row arrays of the win32k system-call and export-ordinal name tables.

Reads the public listings in tables/data/, applies the product's own rows from
tables/data/product-rows.tsv over them, checks every table against what the product states
about it (counts, key sets, name families, first and last names, how the numberings relate)
and only then writes tables/generated/. Any failed check stops the run before anything is
written.

  scripts/gen_tables.py            regenerate tables/generated/
  scripts/gen_tables.py --check    regenerate into a temporary folder, check, and compare with
                                   the committed files (exit 1 on any difference)
  scripts/gen_tables.py --report   also list the rows where the product differs from a listing
"""

import argparse
import difflib
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tables", "data")
OUT = os.path.join(ROOT, "tables", "generated")

NAMESPACE = "utils::tables"
ROW_HEADER = "tables/names/name_table.h"
MAX_KEY = 0xFFFFFFFF

LISTINGS = {
    "win32k-667": "win32k-x86-winxp-sp1-sp3.tsv",
    "win32k-665": "win32k-x86-win2003-sp1-sp2.tsv",
    "win32k-772": "win32k-x86-vista-sp0-sp2.tsv",
    "win32k-825": "win32k-x86-win7-sp0-sp1.tsv",
    "oleaut32": "oleaut32-ordinals.tsv",
    "ws2_32": "ws2_32-ordinals.tsv",
    "msvbvm60": "msvbvm60-ordinals.tsv",
}


class CheckFailed(Exception):
    pass


def fail(message):
    raise CheckFailed(message)


def expect(condition, message):
    if not condition:
        fail(message)


# ---------------------------------------------------------------------------------------------
# Input

def read_tsv(path, columns):
    with open(path, "r", encoding="ascii", newline="") as f:
        lines = f.read().split("\n")
    expect(lines and lines[-1] == "", f"{path}: must end with a line feed")
    header, rows = None, []
    for number, line in enumerate(lines[:-1], 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        expect(len(fields) == len(columns), f"{path}:{number}: expected {len(columns)} columns")
        if header is None:
            expect(fields == columns, f"{path}:{number}: header must be {columns}")
            header = fields
            continue
        rows.append((number, fields))
    expect(header is not None, f"{path}: no header")
    return rows


def parse_key(text, where):
    expect(re.fullmatch(r"0|[1-9][0-9]*", text) is not None, f"{where}: bad key {text!r}")
    value = int(text)
    expect(value <= MAX_KEY, f"{where}: key {value} is above 32 bits")
    return value


def load_listing(table):
    name = LISTINGS[table]
    path = os.path.join(DATA, name)
    columns = ["index", "syscall_number", "name"] if table.startswith("win32k") else ["ordinal", "name"]
    rows = {}
    last = -1
    for number, fields in read_tsv(path, columns):
        where = f"{name}:{number}"
        key = parse_key(fields[0], where)
        expect(key > last, f"{where}: keys must ascend")
        last = key
        if table.startswith("win32k"):
            expect(int(fields[1], 16) == 0x1000 + key, f"{where}: system-call number does not match the index")
        expect(fields[-1] != "", f"{where}: empty name")
        rows[key] = fields[-1]
    expect(len(set(rows.values())) == len(rows), f"{name}: a name occurs twice")
    return rows


def apply_product_rows(tables):
    """Applies product-rows.tsv in file order; returns the rows that changed a listing."""
    changes = []
    path = os.path.join(DATA, "product-rows.tsv")
    for number, (table, key_text, name) in read_tsv(path, ["table", "key", "name"]):
        where = f"product-rows.tsv:{number}"
        expect(table in tables, f"{where}: unknown table {table!r}")
        rows = tables[table]
        if name == "-":
            first_text, _, last_text = key_text.partition("-")
            first = parse_key(first_text, where)
            last = parse_key(last_text, where) if last_text else first
            expect(first <= last, f"{where}: empty range")
            for key in sorted(k for k in rows if first <= k <= last):
                changes.append((table, key, rows.pop(key), None))
        else:
            key = parse_key(key_text, where)
            expect(re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*", name) is not None, f"{where}: bad name {name!r}")
            if rows.get(key) != name:
                changes.append((table, key, rows.get(key), name))
            rows[key] = name
    return changes


# ---------------------------------------------------------------------------------------------
# Checks shared by the tables

def ranges(text):
    """'0-3, 7, 9-10' -> [0, 1, 2, 3, 7, 9, 10]"""
    keys = []
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        keys.extend(range(int(first), int(last or first) + 1))
    return keys


def check_rows(label, rows, first, last):
    keys = sorted(rows)
    got_first = [(k, rows[k]) for k in keys[:len(first)]]
    got_last = [(k, rows[k]) for k in keys[-len(last):]]
    expect(got_first == first, f"{label}: first rows {got_first}, expected {first}")
    expect(got_last == last, f"{label}: last rows {got_last}, expected {last}")


def check_names_at(label, rows, names):
    for key, name in names.items():
        expect(rows.get(key) == name, f"{label}: {key} is {rows.get(key)!r}, expected {name!r}")


def check_unique(label, rows):
    seen = {}
    for key in sorted(rows):
        name = rows[key]
        expect(name != "", f"{label}: empty name at {key}")
        expect(name not in seen, f"{label}: {name} at {seen.get(name)} and {key}")
        seen[name] = key


def check_lengths(label, rows, shortest, longest):
    lengths = [len(n) for n in rows.values()]
    expect(min(lengths) == shortest, f"{label}: shortest name has {min(lengths)} characters, expected {shortest}")
    expect(max(lengths) == longest, f"{label}: longest name has {max(lengths)} characters, expected {longest}")


def family_keys(rows, test):
    return sorted(k for k, n in rows.items() if test(n))


# ---------------------------------------------------------------------------------------------
# win32k system-call tables

def gdi(name):
    return name.startswith("NtGdi")


def user(name):
    return name.startswith("NtUser")


def other(name):
    return not gdi(name) and not user(name)


FAMILY = {"NtGdi": gdi, "NtUser": user, "other": other}


def check_layout(label, rows, slots, layout):
    expect(sorted(rows)[-1] < slots, f"{label}: index beyond {slots - 1}")
    covered = 0
    for first, last, family, first_name, last_name in layout:
        expect(first == covered, f"{label}: layout gap before {first}")
        covered = last + 1
        span = range(first, last + 1)
        if family is None:
            expect(all(i not in rows for i in span), f"{label}: {first}-{last} must have no row")
            continue
        for i in span:
            expect(i in rows, f"{label}: {i} has no row")
            expect(FAMILY[family](rows[i]), f"{label}: {i} {rows[i]} is not {family}")
        expect(rows[first] == first_name, f"{label}: {first} is {rows[first]}, expected {first_name}")
        if last_name is not None:
            expect(rows[last] == last_name, f"{label}: {last} is {rows[last]}, expected {last_name}")
    expect(covered == slots, f"{label}: layout covers {covered} of {slots} slots")


def check_win32k_table(label, rows, shape):
    slots = shape["slots"]
    expect(len(rows) == shape["rows"], f"{label}: {len(rows)} rows, expected {shape['rows']}")
    absent = [i for i in range(slots) if i not in rows]
    expect(absent == shape["absent"], f"{label}: indices without a row {absent}, expected {shape['absent']}")
    check_unique(label, rows)
    for family, count in (("NtGdi", shape["gdi"]), ("NtUser", shape["user"]), ("other", len(shape["others"]))):
        got = len(family_keys(rows, FAMILY[family]))
        expect(got == count, f"{label}: {got} {family} names, expected {count}")
    expect(family_keys(rows, other) == sorted(shape["others"]), f"{label}: other names at {family_keys(rows, other)}")
    check_names_at(label, rows, shape["others"])
    check_rows(label, rows, shape["first"], shape["last"])
    check_layout(label, rows, slots, shape["layout"])
    ddi = len(family_keys(rows, lambda n: n.startswith("NtGdiDdDDI")))
    expect(ddi == shape["ddi"], f"{label}: {ddi} NtGdiDdDDI names, expected {shape['ddi']}")
    check_names_at(label, rows, shape.get("names", {}))


WIN32K = {
    "win32k-667": {
        "slots": 667, "rows": 666, "absent": [300], "gdi": 370, "user": 295, "ddi": 0,
        "others": {257: "GreSelectBitmap"},
        "first": [(0, "NtGdiAbortDoc"), (1, "NtGdiAbortPath"), (2, "NtGdiAddFontResourceW")],
        "last": [(664, "NtGdiBRUSHOBJ_DeleteRbrush"), (665, "NtGdiUnmapMemFont"), (666, "NtGdiDrawStream")],
        "layout": [
            (0, 256, "NtGdi", "NtGdiAbortDoc", "NtGdiScaleWindowExtEx"),
            (257, 257, "other", "GreSelectBitmap", None),
            (258, 299, "NtGdi", "NtGdiSelectBrush", "NtGdiUnloadPrinterDriver"),
            (300, 300, None, None, None),
            (301, 303, "NtGdi", "NtGdiUnrealizeObject", "NtGdiWidenPath"),
            (304, 598, "NtUser", "NtUserActivateKeyboardLayout", "NtUserCtxDisplayIOCtl"),
            (599, 666, "NtGdi", "NtGdiEngAssociateSurface", "NtGdiDrawStream"),
        ],
    },
    "win32k-665": {
        "slots": 665, "rows": 664, "absent": [299], "gdi": 370, "user": 292, "ddi": 0,
        "others": {256: "GreSelectBitmap", 664: "DxEngGetRedirectionBitmap"},
        "first": [(0, "NtGdiAbortDoc"), (1, "NtGdiAbortPath"), (2, "NtGdiAddFontResourceW")],
        "last": [(662, "NtGdiDrawStream"), (663, "NtGdiMakeObjectXferable"), (664, "DxEngGetRedirectionBitmap")],
        "layout": [
            (0, 255, "NtGdi", "NtGdiAbortDoc", "NtGdiScaleWindowExtEx"),
            (256, 256, "other", "GreSelectBitmap", None),
            (257, 298, "NtGdi", "NtGdiSelectBrush", "NtGdiUnloadPrinterDriver"),
            (299, 299, None, None, None),
            (300, 302, "NtGdi", "NtGdiUnrealizeObject", "NtGdiWidenPath"),
            (303, 594, "NtUser", "NtUserActivateKeyboardLayout", "NtUserCtxDisplayIOCtl"),
            (595, 663, "NtGdi", "NtGdiEngAssociateSurface", "NtGdiMakeObjectXferable"),
            (664, 664, "other", "DxEngGetRedirectionBitmap", None),
        ],
    },
    "win32k-772": {
        "slots": 772, "rows": 770, "absent": [308, 309], "gdi": 444, "user": 320, "ddi": 56,
        "others": {228: "SURFACE::bUnMap", 265: "GreSelectBitmap", 615: "DxgStubCreateSurfaceObject",
                   758: "DxgStubEnableDirectDrawRedirection", 759: "DxgStubDeleteDirectDrawObject",
                   763: "DestroyPhysicalMonitor"},
        "first": [(0, "NtGdiAbortDoc"), (1, "NtGdiAbortPath"), (2, "NtGdiAddFontResourceW")],
        "last": [(769, "NtGdiDDCCIGetTimingReport"), (770, "NtUserSetMirrorRendering"),
                 (771, "NtUserShowSystemCursor")],
        "names": {12: "NtGdiBeginPath", 209: "NtGdiGetSuggestedOPMProtectedOutputArraySize"},
        "layout": [
            (0, 227, "NtGdi", "NtGdiAbortDoc", "NtGdiIcmBrushInfo"),
            (228, 228, "other", "SURFACE::bUnMap", None),
            (229, 264, "NtGdi", "NtGdiInitSpool", "NtGdiScaleWindowExtEx"),
            (265, 265, "other", "GreSelectBitmap", None),
            (266, 307, "NtGdi", "NtGdiSelectBrush", "NtGdiTransparentBlt"),
            (308, 309, None, None, None),
            (310, 312, "NtGdi", "NtGdiUnrealizeObject", "NtGdiWidenPath"),
            (313, 614, "NtUser", "NtUserActivateKeyboardLayout", "NtUserWaitMessage"),
            (615, 615, "other", "DxgStubCreateSurfaceObject", None),
            (616, 631, "NtUser", "NtUserWindowFromPhysicalPoint", "NtUserGetWindowMinimizeRect"),
            (632, 757, "NtGdi", "NtGdiEngAssociateSurface", "NtGdiDdDDISharedPrimaryUnLockNotification"),
            (758, 758, "other", "DxgStubEnableDirectDrawRedirection", None),
            (759, 759, "other", "DxgStubDeleteDirectDrawObject", None),
            (760, 762, "NtGdi", "NtGdiGetNumberOfPhysicalMonitors", "NtGdiGetPhysicalMonitorDescription"),
            (763, 763, "other", "DestroyPhysicalMonitor", None),
            (764, 769, "NtGdi", "NtGdiDDCCIGetVCPFeature", "NtGdiDDCCIGetTimingReport"),
            (770, 771, "NtUser", "NtUserSetMirrorRendering", "NtUserShowSystemCursor"),
        ],
    },
    "win32k-825": {
        "slots": 825, "rows": 823, "absent": [309, 310], "gdi": 460, "user": 357, "ddi": 67,
        "others": {207: "DxgStubContextCreate", 230: "IsIMMEnabledSystem", 267: "GreSelectBitmap",
                   802: "DxgStubEnableDirectDrawRedirection", 803: "DxgStubDeleteDirectDrawObject",
                   807: "DestroyPhysicalMonitor"},
        "first": [(0, "NtGdiAbortDoc"), (1, "NtGdiAbortPath"), (2, "NtGdiAddFontResourceW")],
        "last": [(822, "NtUserMagGetContextInformation"), (823, "NtUserHwndQueryRedirectionInfo"),
                 (824, "NtUserHwndSetRedirectionInfo")],
        "names": {12: "NtGdiBeginGdiRendering", 211: "NtGdiGetSuggestedOPMProtectedOutputArraySize",
                  819: "NtUserShowSystemCursor"},
        "layout": [
            (0, 206, "NtGdi", "NtGdiAbortDoc", "NtGdiGetServerMetaFileBits"),
            (207, 207, "other", "DxgStubContextCreate", None),
            (208, 229, "NtGdi", "NtGdiGetStats", "NtGdiIcmBrushInfo"),
            (230, 230, "other", "IsIMMEnabledSystem", None),
            (231, 266, "NtGdi", "NtGdiInitSpool", "NtGdiScaleWindowExtEx"),
            (267, 267, "other", "GreSelectBitmap", None),
            (268, 308, "NtGdi", "NtGdiSelectBrush", "NtGdiTransparentBlt"),
            (309, 310, None, None, None),
            (311, 313, "NtGdi", "NtGdiUnrealizeObject", "NtGdiWidenPath"),
            (314, 663, "NtUser", "NtUserActivateKeyboardLayout", "NtUserGetGestureConfig"),
            (664, 801, "NtGdi", "NtGdiEngAssociateSurface", "NtGdiDdDDICheckSharedResourceAccess"),
            (802, 802, "other", "DxgStubEnableDirectDrawRedirection", None),
            (803, 803, "other", "DxgStubDeleteDirectDrawObject", None),
            (804, 806, "NtGdi", "NtGdiGetNumberOfPhysicalMonitors", "NtGdiGetPhysicalMonitorDescription"),
            (807, 807, "other", "DestroyPhysicalMonitor", None),
            (808, 817, "NtGdi", "NtGdiDDCCIGetVCPFeature", "NtGdiDdQueryVisRgnUniqueness"),
            (818, 824, "NtUser", "NtUserSetMirrorRendering", "NtUserHwndSetRedirectionInfo"),
        ],
    },
}

ONLY_772 = {
    "DxgStubCreateSurfaceObject", "NtGdiConsoleTextOut", "NtGdiDwmGetDirtyRgn", "NtGdiDwmGetSurfaceData",
    "NtGdiEnumFontChunk", "NtGdiEnumFontClose", "NtGdiEnumFontOpen", "NtGdiGetSpoolMessage",
    "NtGdiSetupPublicCFONT", "NtUserCheckImeHotKey", "NtUserDwmGetDxRgn", "NtUserDwmHintDxUpdate",
    "NtUserResolveDesktop", "NtUserSetConsoleReserveKeys", "NtUserSetInformationProcess", "SURFACE::bUnMap",
}

# Names only the 825-slot numbering holds, by kind: (kind, count, its exact names, or else a test
# that picks them, names it must include).
ONLY_825_KINDS = [
    ("touch input", 5, {"NtUserGetTouchInputInfo", "NtUserSendTouchInput", "NtUserIsTouchWindow",
                        "NtUserModifyWindowTouchCapability", "NtUserEndTouchOperation"}, None, set()),
    ("gestures", 6, {"NtUserGetGestureInfo", "NtUserGetGestureConfig", "NtUserSetGestureConfig",
                     "NtUserGetGestureExtArgs", "NtUserInjectGesture", "NtUserManageGestureHandlerWindow"},
     None, set()),
    ("display configuration", 5, {"NtUserQueryDisplayConfig", "NtUserSetDisplayConfig",
                                  "NtUserGetDisplayConfigBufferSizes", "NtUserDisplayConfigGetDeviceInfo",
                                  "NtUserDisplayConfigSetDeviceInfo"}, None, set()),
    ("surface bindings", 11, None,
     lambda n: n.startswith("NtUserSfm") or n == "NtGdiSfmGetNotificationTokens",
     {"NtUserSfmDxBindSwapChain", "NtUserSfmGetLogicalSurfaceBinding", "NtGdiSfmGetNotificationTokens"}),
    ("display-driver calls", 11, None, lambda n: n.startswith("NtGdiDdDDI"),
     {"NtGdiDdDDICreateKeyedMutex", "NtGdiDdDDIConfigureSharedResource"}),
    ("window composition and display affinity", 5, None,
     lambda n: "WindowComposition" in n or "DisplayAffinity" in n,
     {"NtUserSetWindowCompositionAttribute", "NtUserSetWindowDisplayAffinity"}),
    ("magnifier", 3, {"NtUserMagControl", "NtUserMagGetContextInformation", "NtUserMagSetContextInformation"},
     None, set()),
    ("fonts", 3, {"NtGdiEnumFonts", "NtGdiGetFontFileData", "NtGdiGetFontFileInfo"}, None, set()),
    ("full-screen sprites", 3, {"NtGdiDdCreateFullscreenSprite", "NtGdiDdNotifyFullscreenSpriteUpdate",
                                "NtGdiDdDestroyFullscreenSprite"}, None, set()),
    ("window redirection", 2, {"NtUserHwndQueryRedirectionInfo", "NtUserHwndSetRedirectionInfo"}, None, set()),
]
ONLY_825_OTHERS = 15
ONLY_825_OTHERS_INCLUDE = {"NtGdiBeginGdiRendering", "NtGdiHLSurfGetInformation", "NtUserChangeWindowMessageFilterEx",
                           "NtUserCalculatePopupWindowPosition", "DxgStubContextCreate", "IsIMMEnabledSystem"}


def check_older_pair(t667, t665):
    for label, rows in (("win32k-667", t667), ("win32k-665", t665)):
        for key, name in rows.items():
            expect(re.fullmatch(r"[A-Za-z0-9_]+", name) is not None, f"{label}: {key} {name!r} has a bad character")
        check_lengths(label, rows, 9, 35)
        shortest = sorted(n for n in rows.values() if len(n) == 9)
        longest = sorted(n for n in rows.values() if len(n) == 35)
        expect(shortest == ["NtGdiInit"], f"{label}: shortest names {shortest}")
        expect(longest == ["NtGdiGetOutlineTextMetricsInternalW", "NtUserUpdatePerUserSystemParameters"],
               f"{label}: longest names {longest}")

    # The 665-slot numbering is the 667-slot one, slot for slot, less four services, one renamed,
    # two appended.
    derived = [t667.get(i) for i in range(667)]
    removed = {150: "NtGdiFlushUserBatch", 482: "NtUserQueryUserCounters", 514: "NtUserSetDbgTag",
               532: "NtUserSetRipFlags"}
    check_names_at("win32k-667", t667, removed)
    check_names_at("win32k-667", t667, {387: "NtUserGetClassInfo"})
    for i in sorted(removed, reverse=True):
        del derived[i]
    derived = ["NtUserGetClassInfoEx" if n == "NtUserGetClassInfo" else n for n in derived]
    derived += ["NtGdiMakeObjectXferable", "DxEngGetRedirectionBitmap"]
    actual = [t665.get(i) for i in range(665)]
    for i, (want, got) in enumerate(zip(derived, actual)):
        expect(want == got, f"win32k-665: {i} is {got!r}, the 667-slot numbering gives {want!r}")
    expect(len(derived) == len(actual), "win32k-665: slot count does not follow from the 667-slot numbering")

    index665 = {n: k for k, n in t665.items()}
    shifts = [(0, 149, 0), (151, 481, 1), (483, 513, 2), (515, 531, 3), (533, 666, 4)]
    for first, last, shift in shifts:
        for i in range(first, last + 1):
            name = t667.get(i)
            if name is None or name == "NtUserGetClassInfo":
                continue
            expect(index665.get(name) == i - shift, f"win32k-665: {name} is not at {i - shift}")
    expect(t665.get(386) == "NtUserGetClassInfoEx", "win32k-665: 386 must be NtUserGetClassInfoEx")


def check_later_pair(t772, t825):
    for label, rows, longest_at in (("win32k-772", t772, 209), ("win32k-825", t825, 211)):
        for key, name in rows.items():
            allowed = r"[A-Za-z0-9_:]+" if name == "SURFACE::bUnMap" else r"[A-Za-z0-9_]+"
            expect(re.fullmatch(allowed, name) is not None, f"{label}: {key} {name!r} has a bad character")
        longest = max(len(n) for n in rows.values())
        expect(longest == 44, f"{label}: longest name has {longest} characters, expected 44")
        at = [k for k, n in rows.items() if len(n) == 44]
        expect(at == [longest_at] and rows[longest_at] == "NtGdiGetSuggestedOPMProtectedOutputArraySize",
               f"{label}: longest name at {at}")

    names772, names825 = set(t772.values()), set(t825.values())
    both = names772 & names825
    expect(len(both) == 754, f"later numberings share {len(both)} names, expected 754")
    expect(names772 - names825 == ONLY_772, f"names only in 772: {sorted(names772 - names825)}")
    only825 = names825 - names772
    expect(len(only825) == 69, f"{len(only825)} names only in 825, expected 69")
    rest = set(only825)
    for kind, count, exact, test, include in ONLY_825_KINDS:
        members = exact if exact is not None else {n for n in only825 if test(n)}
        expect(len(members) == count, f"825-only {kind}: {len(members)} names, expected {count}")
        expect(members <= only825, f"825-only {kind}: not all only in 825: {sorted(members - only825)}")
        expect(include <= members, f"825-only {kind}: missing {sorted(include - members)}")
        expect(not (members - rest), f"825-only {kind}: names counted twice: {sorted(members - rest)}")
        rest -= members
    expect(len(rest) == ONLY_825_OTHERS, f"825-only others: {len(rest)} names, expected {ONLY_825_OTHERS}")
    expect(ONLY_825_OTHERS_INCLUDE <= rest, f"825-only others: missing {sorted(ONLY_825_OTHERS_INCLUDE - rest)}")
    expect(len({n for n in only825 if "KeyedMutex" in n}) == 5, "825-only: expected five keyed-mutex calls")
    expect(len({n for n in only825 if n.startswith("NtUserSfm")}) == 10, "825-only: expected ten NtUserSfm names")

    for i in range(12):
        expect(t772.get(i) == t825.get(i), f"later numberings differ at {i}")
    expect(t772[12] == "NtGdiBeginPath" and t825[12] == "NtGdiBeginGdiRendering", "later numberings at 12")
    index772 = {n: k for k, n in t772.items()}
    index825 = {n: k for k, n in t825.items()}
    shifts = [index825[n] - index772[n] for n in both]
    expect(min(shifts) >= 0 and max(shifts) == 48, f"shared names move by {min(shifts)}..{max(shifts)}, expected 0..48")
    same = sum(1 for s in shifts if s == 0)
    expect(same == 58, f"{same} shared names keep their index, expected 58")
    expect(index772["DestroyPhysicalMonitor"] == 763 and index825["DestroyPhysicalMonitor"] == 807,
           "DestroyPhysicalMonitor at 763 and 807")


def check_all_numberings(t667, t665, t772, t825):
    for label, rows, at in (("win32k-667", t667, 257), ("win32k-665", t665, 256),
                            ("win32k-772", t772, 265), ("win32k-825", t825, 267)):
        where = [k for k, n in rows.items() if n == "GreSelectBitmap"]
        expect(where == [at], f"{label}: GreSelectBitmap at {where}, expected {at}")
    older = set(t667.values()) | set(t665.values())
    later772, later825 = set(t772.values()), set(t825.values())
    new = (later772 & later825) - older
    expect(len(new) == 109, f"{len(new)} names in both later numberings and in neither older one, expected 109")
    ddi = {n for n in new if n.startswith("NtGdiDdDDI")}
    ddcci = {n for n in new if n.startswith("NtGdiDDCCI")}
    expect(len(ddi) == 56 and len(ddcci) == 6, f"new names: {len(ddi)} NtGdiDdDDI, {len(ddcci)} NtGdiDDCCI")
    for name in ("NtGdiCreateOPMProtectedOutputs", "NtGdiGetCertificate", "NtGdiGetPhysicalMonitors",
                 "DestroyPhysicalMonitor", "DxgStubEnableDirectDrawRedirection", "DxgStubDeleteDirectDrawObject",
                 "NtUserAddClipboardFormatListener", "NtUserSetProcessDPIAware", "NtUserDwmStartRedirection"):
        expect(name in new, f"{name} must be new in both later numberings")
    gone = older - later772 - later825
    expect(len(gone) == 14, f"{len(gone)} older names in neither later numbering, expected 14")
    for name in ("NtGdiInit", "NtGdiUnloadPrinterDriver", "NtUserCreateDesktop"):
        expect(name in gone, f"{name} must be in neither later numbering")
    expect("NtUserCreateDesktopEx" in later772 and "NtUserCreateDesktopEx" in later825,
           "NtUserCreateDesktopEx must be in both later numberings")


# ---------------------------------------------------------------------------------------------
# Export-ordinal tables

def check_ordinal_names(label, rows, shortest, longest):
    for key, name in rows.items():
        expect(re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) is not None, f"{label}: {key} {name!r} is not a name")
    check_unique(label, rows)
    check_lengths(label, rows, shortest, longest)


def check_families(label, rows, families, none_names):
    """families: (description, test, count, ordinals, first, last) in the order they are tried."""
    assigned = {}
    for key, name in rows.items():
        matches = [f[0] for f in families if f[1](name)]
        expect(len(matches) <= 1, f"{label}: {name} is in families {matches}")
        assigned[key] = matches[0] if matches else None
    for description, _, count, ordinals, first, last in families:
        keys = sorted(k for k, f in assigned.items() if f == description)
        expect(len(keys) == count, f"{label}: {len(keys)} names {description}, expected {count}")
        expect(keys == ranges(ordinals), f"{label}: names {description} at {keys}")
        expect((keys[0], rows[keys[0]]) == first, f"{label}: first {description} is {keys[0]} {rows[keys[0]]}")
        expect((keys[-1], rows[keys[-1]]) == last, f"{label}: last {description} is {keys[-1]} {rows[keys[-1]]}")
    rest = {k: rows[k] for k, f in assigned.items() if f is None}
    expect(rest == none_names, f"{label}: names outside the families differ: "
           f"{sorted(set(rest.items()) ^ set(none_names.items()))}")


def prefix(*prefixes):
    return lambda n: n.startswith(prefixes)


OLE_FAMILIES = [
    ('beginning "Var", not "Variant"', lambda n: n.startswith("Var") and not n.startswith("Variant"), 285,
     "46-56, 58-66, 68-76, 78-143, 152-159, 167-169, 172-179, 181-182, 187-199, 203-282, 298-299, 303-319, "
     "329-331, 333-349, 360-379, 425-441", (46, "VarParseNumFromStr"), (441, "VarUI8FromDec")),
    ('beginning "SafeArray"', prefix("SafeArray"), 29, "15-27, 36-45, 57, 67, 77, 148, 411-412",
     (15, "SafeArrayCreate"), (412, "SafeArrayCopyData")),
    ('beginning "SysAlloc", "SysReAlloc", "SysFree" or "SysString"',
     prefix("SysAlloc", "SysReAlloc", "SysFree", "SysString"), 8, "2-7, 149-150",
     (2, "SysAllocString"), (150, "SysAllocStringByteLen")),
    ('beginning "Variant"', prefix("Variant"), 8, "8-13, 147, 185", (8, "VariantInit"),
     (185, "VariantTimeToSystemTime")),
    ('beginning "BSTR_"', prefix("BSTR_"), 4, "283-286", (283, "BSTR_UserSize"), (286, "BSTR_UserFree")),
    ('beginning "VARIANT_"', prefix("VARIANT_"), 4, "287-290", (287, "VARIANT_UserSize"), (290, "VARIANT_UserFree")),
    ('beginning "LPSAFEARRAY_"', prefix("LPSAFEARRAY_"), 7, "291-297", (291, "LPSAFEARRAY_UserSize"),
     (297, "LPSAFEARRAY_Unmarshal")),
]

OLE_OTHERS = {
    14: "DosDateTimeToVariantTime", 28: "DispGetParam", 29: "DispGetIDsOfNames", 30: "DispInvoke",
    31: "CreateDispTypeInfo", 32: "CreateStdDispatch", 33: "RegisterActiveObject", 34: "RevokeActiveObject",
    35: "GetActiveObject", 144: "DllCanUnloadNow", 145: "DllGetClassObject", 146: "DispCallFunc",
    151: "DllRegisterServer", 160: "CreateTypeLib", 161: "LoadTypeLib", 162: "LoadRegTypeLib",
    163: "RegisterTypeLib", 164: "QueryPathOfRegTypeLib", 165: "LHashValOfNameSys", 166: "LHashValOfNameSysA",
    170: "OaBuildVersion", 171: "ClearCustData", 180: "CreateTypeLib2", 183: "LoadTypeLibEx",
    184: "SystemTimeToVariantTime", 186: "UnRegisterTypeLib", 200: "GetErrorInfo", 201: "SetErrorInfo",
    202: "CreateErrorInfo", 300: "DllUnregisterServer", 301: "OACreateTypeLib2", 322: "GetRecordInfoFromGuids",
    323: "GetRecordInfoFromTypeInfo", 325: "SetVarConversionLocaleSetting", 326: "GetVarConversionLocaleSetting",
    327: "SetOaNoCache", 332: "GetAltMonthNames", 401: "OleLoadPictureEx", 402: "OleLoadPictureFileEx",
    413: "VectorFromBstr", 414: "BstrFromVector", 415: "OleIconToCursor", 416: "OleCreatePropertyFrameIndirect",
    417: "OleCreatePropertyFrame", 418: "OleLoadPicture", 419: "OleCreatePictureIndirect",
    420: "OleCreateFontIndirect", 421: "OleTranslateColor", 422: "OleLoadPictureFile", 423: "OleSavePictureFile",
    424: "OleLoadPicturePath", 442: "RegisterTypeLibForUser", 443: "UnRegisterTypeLibForUser",
}

VB_FAMILIES = [
    ('beginning "__vba"', prefix("__vba"), 334,
     "108-152, 163-185, 188-189, 191-194, 196-198, 200-219, 221-226, 228-229, 233-264, 267, 270, 272-273, "
     "277-283, 285-297, 322-399, 405-409, 415-419, 422-429, 437-439, 442-511, 602-604, 623",
     (108, "__vbaAryLock"), (623, "__vbaWriteFile")),
    ('beginning "rtc"', prefix("rtc"), 189,
     "512-563, 565-601, 605-622, 624-633, 641-643, 645-658, 660-685, 687, 689-700, 702-717",
     (512, "rtcLeftBstr"), (717, "rtcStrConvVar2")),
    ('beginning "rt" and a capital letter', lambda n: re.match(r"rt[A-Z]", n) is not None, 9, "564, 634-640, 686",
     (564, "rtDecFromVar"), (686, "rtUI1FromErrVar")),
    ('beginning "GetMem", "PutMem" or "SetMem"', prefix("GetMem", "PutMem", "SetMem"), 22, "300-321",
     (300, "GetMem2"), (321, "SetMemEvent")),
    ('beginning "_adj_"', prefix("_adj_"), 13, "659, 688, 701, 718-727", (659, "_adj_fdiv_m16i"), (727, "_adj_fptan")),
    ('beginning "Eb"', prefix("Eb"), 13, "231-232, 265, 268-269, 271, 274-276, 284, 298, 1025, 2010",
     (231, "EbResetProject"), (2010, "EbGetVBAObject")),
    ('beginning "Tip"', prefix("Tip"), 8, "195, 220, 227, 230, 266, 299, 999, 1016",
     (195, "TipGetAddressOfPredeclaredInstance"), (1016, "TipInvokeMethod")),
    ('beginning "_CI"', prefix("_CI"), 7, "156-162", (156, "_CIatan"), (162, "_CItan")),
    ('beginning "Zombie_"', prefix("Zombie_"), 7, "430-436", (430, "Zombie_QueryInterface"), (436, "Zombie_Invoke")),
    ('beginning "EVENT_SINK_"', prefix("EVENT_SINK_"), 5, "400-404", (400, "EVENT_SINK_QueryInterface"),
     (404, "EVENT_SINK_Invoke")),
    ('beginning "BASIC_CLASS_"', prefix("BASIC_CLASS_"), 5, "410-414", (410, "BASIC_CLASS_QueryInterface"),
     (414, "BASIC_CLASS_Invoke")),
    ('beginning "VBDll"', prefix("VBDll"), 4, "101-104", (101, "VBDllUnRegisterServer"), (104, "VBDllGetClassObject")),
    ('beginning "BASIC_DISPINTERFACE_"', prefix("BASIC_DISPINTERFACE_"), 2, "420-421",
     (420, "BASIC_DISPINTERFACE_GetTICount"), (421, "BASIC_DISPINTERFACE_GetTypeInfo")),
    ('beginning "EVENT_SINK2_"', prefix("EVENT_SINK2_"), 2, "440-441", (440, "EVENT_SINK2_AddRef"),
     (441, "EVENT_SINK2_Release")),
]

VB_OTHERS = {
    100: "ThunRTMain", 105: "UserDllMain", 106: "DllRegisterServer", 107: "DllUnregisterServer",
    153: "DLLGetDocumentation", 154: "DllCanUnloadNow", 155: "DllGetClassObject", 186: "ProcCallEngine",
    187: "DllFunctionCall", 190: "CopyRecord", 199: "MethCallEngine", 644: "VarPtr", 728: "_allmul",
    1024: "IID_IVbaHost", 2000: "CreateIExprSrvObj",
}

WINSOCK_ORDINALS = "1-99, 101-116, 151, 500"


def check_ordinal_tables(ole, ws, vb):
    check_ordinal_names("oleaut32", ole, 5, 30)
    expect(len(ole) == 398, f"oleaut32: {len(ole)} rows, expected 398")
    expect(sorted(ole) == ranges("2-301, 303-319, 322-323, 325-327, 329-349, 360-379, 401-402, 411-443"),
           "oleaut32: ordinal set")
    absent = [k for k in range(2, 444) if k not in ole]
    expect(absent == ranges("302, 320-321, 324, 328, 350-359, 380-400, 403-410") and len(absent) == 44,
           f"oleaut32: absent ordinals {absent}")
    check_rows("oleaut32", ole, [(2, "SysAllocString"), (3, "SysReAllocString"), (4, "SysAllocStringLen")],
               [(441, "VarUI8FromDec"), (442, "RegisterTypeLibForUser"), (443, "UnRegisterTypeLibForUser")])
    check_families("oleaut32", ole, OLE_FAMILIES, OLE_OTHERS)
    check_names_at("oleaut32", ole, {18: "SafeArrayGetElemsize"})

    check_ordinal_names("ws2_32", ws, 3, 32)
    expect(len(ws) == 117, f"ws2_32: {len(ws)} rows, expected 117")
    expect(sorted(ws) == ranges(WINSOCK_ORDINALS), "ws2_32: ordinal set")
    check_rows("ws2_32", ws, [(1, "accept")], [(151, "__WSAFDIsSet"), (500, "WEP")])
    check_names_at("ws2_32", ws, {99: "getnameinfo", 101: "WSAAsyncSelect"})

    check_ordinal_names("msvbvm60", vb, 5, 34)
    expect(len(vb) == 635, f"msvbvm60: {len(vb)} rows, expected 635")
    expect(sorted(vb) == ranges("100-728, 999, 1016, 1024-1025, 2000, 2010"), "msvbvm60: ordinal set")
    check_rows("msvbvm60", vb, [(100, "ThunRTMain"), (101, "VBDllUnRegisterServer"), (102, "VBDllCanUnloadNow")],
               [(1025, "EbGetObjConnectionCounts"), (2000, "CreateIExprSrvObj"), (2010, "EbGetVBAObject")])
    check_families("msvbvm60", vb, VB_FAMILIES, VB_OTHERS)
    check_names_at("msvbvm60", vb, {999: "TipInvokeMethod2", 153: "DLLGetDocumentation", 154: "DllCanUnloadNow"})


# ---------------------------------------------------------------------------------------------
# Output

HEADER_TEMPLATE = """\
// Generated by scripts/gen_tables.py from tables/data/. Do not edit: change the data and regenerate.
#pragma once

#include <cstddef>

#include "{row_header}"

namespace {namespace} {{

{declarations}
}}  // namespace {namespace}
"""

SOURCE_TEMPLATE = """\
// Generated by scripts/gen_tables.py from tables/data/. Do not edit: change the data and regenerate.
#include "tables/generated/{stem}.h"

namespace {namespace} {{
{definitions}
}}  // namespace {namespace}
"""

OUTPUTS = {
    "win32k_service_rows": [
        ("kWin32kServiceRows667", "win32k-667", "667-slot numbering: indices 0-666, no row at 300."),
        ("kWin32kServiceRows665", "win32k-665", "665-slot numbering: indices 0-664, no row at 299."),
        ("kWin32kServiceRows772", "win32k-772", "772-slot numbering: indices 0-771, no rows at 308-309."),
        ("kWin32kServiceRows825", "win32k-825", "825-slot numbering: indices 0-824, no rows at 309-310."),
    ],
    "import_ordinal_rows": [
        ("kOleAutomationOrdinalRows", "oleaut32", "OLEAUT32.dll export ordinals."),
        ("kWinsockOrdinalRows", "ws2_32", "WS2_32.dll export ordinals."),
        ("kVbRuntimeOrdinalRows", "msvbvm60", "Export ordinals of the run-time DLL whose ordinal 100 is ThunRTMain."),
    ],
}


def render(tables):
    files = {}
    for stem, arrays in OUTPUTS.items():
        declarations, definitions = [], []
        for symbol, table, comment in arrays:
            rows = tables[table]
            declarations.append(f"// {comment} {len(rows)} rows, ascending.\n"
                                f"extern const NameRow {symbol}[];\n"
                                f"extern const size_t {symbol}Count;\n")
            lines = [f"    {{{key}u, L\"{rows[key]}\"}}," for key in sorted(rows)]
            definitions.append(f"\nconst NameRow {symbol}[] = {{\n" + "\n".join(lines) + "\n};\n"
                               f"const size_t {symbol}Count = sizeof({symbol}) / sizeof({symbol}[0]);\n")
        files[stem + ".h"] = HEADER_TEMPLATE.format(row_header=ROW_HEADER, namespace=NAMESPACE,
                                                    declarations="\n".join(declarations))
        files[stem + ".cpp"] = SOURCE_TEMPLATE.format(stem=stem, namespace=NAMESPACE,
                                                      definitions="".join(definitions))
    return files


def build():
    tables = {table: load_listing(table) for table in LISTINGS}
    changes = apply_product_rows(tables)

    t667, t665, t772, t825 = (tables[t] for t in ("win32k-667", "win32k-665", "win32k-772", "win32k-825"))
    for label, shape in WIN32K.items():
        check_win32k_table(label, tables[label], shape)
    check_older_pair(t667, t665)
    check_later_pair(t772, t825)
    check_all_numberings(t667, t665, t772, t825)
    check_ordinal_tables(tables["oleaut32"], tables["ws2_32"], tables["msvbvm60"])
    return tables, changes


def write(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)


def compare(folder):
    """Compares a freshly generated folder with tables/generated/; returns the number of differences."""
    def listing(path):
        return {n for n in os.listdir(path) if os.path.isfile(os.path.join(path, n))} if os.path.isdir(path) else set()

    fresh, committed = listing(folder), listing(OUT)
    differences = 0
    for name in sorted(committed - fresh):
        print(f"tables/generated/{name}: not produced by the generator", file=sys.stderr)
        differences += 1
    for name in sorted(fresh - committed):
        print(f"tables/generated/{name}: missing", file=sys.stderr)
        differences += 1
    for name in sorted(fresh & committed):
        with open(os.path.join(folder, name), "r", encoding="ascii", newline="") as f:
            want = f.read()
        with open(os.path.join(OUT, name), "r", encoding="ascii", errors="replace", newline="") as f:
            have = f.read()
        if have != want:
            differences += 1
            diff = difflib.unified_diff(have.splitlines(True), want.splitlines(True),
                                        f"committed/{name}", f"generated/{name}", n=1)
            sys.stderr.writelines(list(diff)[:40])
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="verify the committed files instead of writing them")
    parser.add_argument("--report", action="store_true",
                        help="list the rows where the product differs from a listing")
    args = parser.parse_args()
    try:
        tables, changes = build()
    except CheckFailed as error:
        print(f"gen_tables: check failed: {error}", file=sys.stderr)
        return 1
    if args.report:
        for table, key, was, now in changes:
            print(f"{table}\t{key}\t{was or '(no row)'} -> {now or '(no row)'}")
    files = render(tables)
    if args.check:
        with tempfile.TemporaryDirectory() as temp:
            write(temp, files)
            differences = compare(temp)
        if differences:
            print(f"gen_tables: {differences} generated file(s) differ from tables/generated/; "
                  "run scripts/gen_tables.py", file=sys.stderr)
            return 1
        print("gen_tables: all checks passed; tables/generated/ is up to date")
        return 0
    write(OUT, files)
    print(f"gen_tables: all checks passed; wrote {len(files)} files to tables/generated/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
