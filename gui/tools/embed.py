#!/usr/bin/env python3
"""Generates the C++ sources that carry files inside the executable.

  embed.py manifest <manifest.json> <out.cpp>
  embed.py icon <32x32.png> <out.cpp>
      the file's bytes as they stand, behind korvane::shell::embedded::
      manifest_json() or icon_png()

  embed.py page <page dir> <out.cpp> <brotli tool> <base policy file>
      every file of the built page, Brotli-compressed, with its path and MIME
      type, plus the content security policy the window sends with it: the
      base policy with one 'sha256-...' source per script file added to its
      script-src directive.
"""
import base64
import hashlib
import os
import subprocess
import sys

MIME = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".webp": "image/webp",
    ".ico": "image/x-icon",
    ".woff": "font/woff",
    ".woff2": "font/woff2",
    ".ttf": "font/ttf",
    ".txt": "text/plain",
    ".map": "application/json",
}


def c_bytes(data: bytes) -> str:
    if not data:
        return "0"
    lines = []
    for i in range(0, len(data), 24):
        lines.append(",".join(str(b) for b in data[i:i + 24]))
    return ",\n".join(lines)


def c_string(text: str) -> str:
    out = []
    for b in text.encode("utf-8"):
        if b in (0x22, 0x5C) or b < 0x20 or b >= 0x7F:
            out.append("\\%03o" % b)
        else:
            out.append(chr(b))
    return '"' + "".join(out) + '"'


def write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def raw(src: str, out: str, function: str) -> None:
    with open(src, "rb") as f:
        data = f.read()
    write_if_changed(out, f"""// Generated from {os.path.basename(src)} by gui/tools/embed.py; do not edit.
#include <cstddef>
#include <string_view>

namespace korvane::shell::embedded {{
namespace {{
constexpr unsigned char bytes[] = {{
{c_bytes(data)}
}};
}}  // namespace
std::string_view {function}() {{
    return {{reinterpret_cast<const char*>(bytes), {len(data)}}};
}}
}}  // namespace korvane::shell::embedded
""")


def page(root: str, out: str, brotli: str, policy_file: str) -> None:
    with open(policy_file, encoding="utf-8") as f:
        base_policy = f.read().strip()
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            rel = "/" + os.path.relpath(full, root).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    if not any(rel == "/index.html" for rel, _ in files):
        sys.exit(f"embed.py: {root} has no index.html")

    hashes = []
    entries = []
    arrays = []
    for i, (rel, full) in enumerate(files):
        with open(full, "rb") as f:
            data = f.read()
        ext = os.path.splitext(rel)[1].lower()
        mime = MIME.get(ext, "application/octet-stream")
        if mime == "text/javascript":
            hashes.append("'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'")
        packed = subprocess.run([brotli, "-c", "-q", "11", "-"], input=data, check=True,
                                stdout=subprocess.PIPE).stdout
        arrays.append(f"constexpr unsigned char file_{i}[] = {{\n{c_bytes(packed)}\n}};")
        entries.append(f"    {{{c_string(rel)}, {c_string(mime)}, {{file_{i}, {len(packed)}}}, {len(data)}}},")

    directives = [d.strip() for d in base_policy.split(";")]
    for j, d in enumerate(directives):
        if d.split(" ")[0] == "script-src" and hashes:
            directives[j] = d + " " + " ".join(hashes)
    policy = "; ".join(directives)

    hash_list = ",\n".join("    " + c_string(h) for h in hashes) or ""
    write_if_changed(out, f"""// Generated from the built page by gui/tools/embed.py; do not edit.
#include "assets.hpp"

namespace korvane::shell::assets {{
namespace {{
{chr(10).join(arrays)}

const Asset table[] = {{
{chr(10).join(entries)}
}};

const std::string_view hashes[] = {{
{hash_list}{"" if hashes else '    ""'}
}};
}}  // namespace

std::span<const Asset> asset_table() {{ return table; }}
std::string_view content_security_policy() {{ return {c_string(policy)}; }}
std::span<const std::string_view> script_hashes() {{
    return std::span<const std::string_view>(hashes, {len(hashes)});
}}
}}  // namespace korvane::shell::assets
""")


def main() -> None:
    if len(sys.argv) == 4 and sys.argv[1] == "manifest":
        raw(sys.argv[2], sys.argv[3], "manifest_json")
    elif len(sys.argv) == 4 and sys.argv[1] == "icon":
        raw(sys.argv[2], sys.argv[3], "icon_png")
    elif len(sys.argv) == 6 and sys.argv[1] == "page":
        page(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
