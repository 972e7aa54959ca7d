#!/usr/bin/env python3
"""The engine's layers use each other in one direction only.

Every module of the engine sits in the folder of its layer under src/, and
every quoted include names that folder ("codec/inflate.hpp"), so the include
lines alone tell which layer a file reaches. From the ground up:

  common    the result type, the byte reader, file steps, limits, text helpers
  codec     algorithms on bytes (DEFLATE both ways, CRC-32, SHA-256)
  reader    the compound-file reader and the Publisher reader
  formats   the output formats (PDF, DOCX, ZIP, picture embedding)
  recovery  the run: what is read, written and reported for each file
  gui       the desktop shell and the headless command line (gui/)

A layer uses the layers below it only, and reader and formats never use each
other; the shell uses the run and the ground floor. This reads the include
lines of src/ and gui/ (not the shell's tests or its web page) and prints
every include that runs against that order, every quoted include of src/
that names no layer or no file, and every engine file outside a layer
folder; it exits 1 when there is any.

Usage: layers.py [SOURCE_ROOT]      (default: the folder above this script)
       layers.py --self-test        (the check against a tree of known faults)
"""
import os
import re
import sys
import tempfile

ALLOWED = {
    "common": {"common"},
    "codec": {"codec", "common"},
    "reader": {"reader", "codec", "common"},
    "formats": {"formats", "codec", "common"},
    "recovery": {"recovery", "reader", "formats", "codec", "common"},
    "gui": {"recovery", "common"},
}
ENGINE_LAYERS = ("common", "codec", "reader", "formats", "recovery")
SOURCE_SUFFIXES = (".cpp", ".hpp")
# Quoted includes only: system and library headers come in angle brackets.
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Parts of gui/ that are not the shell's own code.
GUI_SKIPPED = ("tests", "web", "placeholder")


def source_files(folder, skipped=()):
    for dirpath, dirnames, filenames in os.walk(folder):
        if dirpath == folder:
            dirnames[:] = [d for d in dirnames if d not in skipped]
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def check(root):
    """Every fault in the tree at `root`, as "path:line: text" lines."""
    faults = []
    src = os.path.join(root, "src")
    gui = os.path.join(root, "gui")

    def where(path, number=None):
        rel = os.path.relpath(path, root)
        return f"{rel}:{number}" if number else rel

    def engine_include(path, number, target, layer):
        reached = target.split("/", 1)[0]
        if reached not in ENGINE_LAYERS:
            return False
        if not os.path.isfile(os.path.join(src, target)):
            faults.append(f"{where(path, number)}: \"{target}\" is no file of src/")
        elif reached not in ALLOWED[layer]:
            faults.append(f"{where(path, number)}: {layer} may not use {reached} (\"{target}\")")
        return True

    for path in source_files(src):
        parts = os.path.relpath(path, src).split(os.sep)
        layer = parts[0]
        if len(parts) == 1 or layer not in ENGINE_LAYERS:
            faults.append(f"{where(path)}: an engine file outside the layer folders ({', '.join(ENGINE_LAYERS)})")
            continue
        for number, target in includes(path):
            if not engine_include(path, number, target, layer):
                faults.append(f"{where(path, number)}: \"{target}\" does not name its layer's folder")

    if os.path.isdir(gui):
        for path in source_files(gui, GUI_SKIPPED):
            for number, target in includes(path):
                # Anything else is one of the shell's own headers.
                engine_include(path, number, target, "gui")
    return faults


SELF_TEST_TREE = {
    # Allowed: the ground floor, a lower layer, the own layer, a shell header.
    "src/common/result.hpp": "",
    "src/common/file_io.cpp": '#include "common/result.hpp"\n',
    "src/codec/inflate.hpp": '#include "common/result.hpp"\n#include <vector>\n',
    "src/reader/cfb.cpp": '#include "codec/inflate.hpp"\n#include "reader/cfb.hpp"\n',
    "src/reader/cfb.hpp": "",
    "src/formats/pdf.hpp": "",
    "src/recovery/engine.hpp": '#include "formats/pdf.hpp"\n#include "reader/cfb.hpp"\n',
    "gui/headless.cpp": '#include "headless.hpp"\n#include "recovery/engine.hpp"\n#include "common/result.hpp"\n',
    "gui/headless.hpp": "",
    "gui/tests/any_test.cpp": '#include "codec/inflate.hpp"\n',
    # Faults, one each.
    "src/common/digest.cpp": '#include "codec/inflate.hpp"\n',
    "src/formats/zip.cpp": '#include "reader/cfb.hpp"\n',
    "src/reader/pub.cpp": '  #  include "formats/pdf.hpp"\n',
    "src/codec/deflate.cpp": '#include "inflate.hpp"\n',
    "src/codec/crc32.cpp": '#include "codec/crc32_tables.hpp"\n',
    "src/sha256.cpp": "",
    "gui/window.cpp": '#include "reader/cfb.hpp"\n',
}
SELF_TEST_FAULTS = [
    'src/codec/crc32.cpp:1: "codec/crc32_tables.hpp" is no file of src/',
    'src/codec/deflate.cpp:1: "inflate.hpp" does not name its layer\'s folder',
    'src/common/digest.cpp:1: common may not use codec ("codec/inflate.hpp")',
    'src/formats/zip.cpp:1: formats may not use reader ("reader/cfb.hpp")',
    'src/reader/pub.cpp:1: reader may not use formats ("formats/pdf.hpp")',
    "src/sha256.cpp: an engine file outside the layer folders (common, codec, reader, formats, recovery)",
    'gui/window.cpp:1: gui may not use reader ("reader/cfb.hpp")',
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in SELF_TEST_TREE.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        got = check(root)
    if sorted(got) != sorted(SELF_TEST_FAULTS):
        print("the layer check misjudges its test tree:")
        for line in sorted(set(got) - set(SELF_TEST_FAULTS)):
            print(f"  reported, not a fault: {line}")
        for line in sorted(set(SELF_TEST_FAULTS) - set(got)):
            print(f"  fault not reported: {line}")
        return 1
    print(f"the layer check finds all {len(SELF_TEST_FAULTS)} faults of its test tree and nothing else")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for line in faults:
        print(line)
    if faults:
        print(f"{len(faults)} include(s) against the layers' order")
        return 1
    print("every include follows the layers' order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
