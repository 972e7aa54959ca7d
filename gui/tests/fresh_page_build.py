#!/usr/bin/env python3
"""A plain configure and build of a fresh copy of the sources, whose page has
never had its npm packages installed: the page's build command must run npm as
written (`npm ci --no-audit --no-fund`, then `npm run build`), with npm's
notice of a newer npm turned off (npm_config_update_notifier=false). npm is a
stub that logs its arguments and refuses to run with the notice on, so
neither the network nor a real page build is needed; the build goes only as
far as the page.

usage: fresh_page_build.py SOURCE_DIR CMAKE GENERATOR
"""
import os
import shutil
import subprocess
import sys
import tempfile

source, cmake, generator = sys.argv[1:4]
web = os.path.join("gui", "web")


def leave_out(folder, names):
    """What a fresh clone does not have: build folders, the page's installed
    packages and built files, test leftovers."""
    rel = os.path.relpath(folder, source)
    skip = {"node_modules", "__pycache__", "test-artifacts"}
    if rel == ".":
        skip |= {n for n in names if n.startswith("build") or n.startswith(".")}
    if rel == web:
        skip.add("dist")
    return [n for n in names if n in skip]


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")


with tempfile.TemporaryDirectory(prefix="korvane-fresh-") as tmp:
    tree = os.path.join(tmp, "korvane")
    shutil.copytree(source, tree, symlinks=True, ignore=leave_out)
    log = os.path.join(tmp, "npm.log")
    npm = os.path.join(tmp, "bin with space", "npm")
    os.makedirs(os.path.dirname(npm))
    with open(npm, "w") as f:
        f.write(f"""#!/bin/sh
if [ "$npm_config_update_notifier" != false ]; then
  echo "npm was called with its update notice on: $*" >&2
  exit 1
fi
printf '%s\\n' "$*" >> '{log}'
if [ "$1" = ci ]; then mkdir -p node_modules; fi
""")
    os.chmod(npm, 0o755)
    build = os.path.join(tmp, "build")
    run(cmake, "-S", tree, "-B", build, "-G", generator, f"-DKORVANE_NPM={npm}",
        "-DKORVANE_BUILD_TESTS=OFF", "-DKORVANE_BUILD_BENCH=OFF")
    stamp = os.path.join("gui", "page-built.stamp")

    def npm_calls():
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()

    run(cmake, "--build", build, "--target", stamp)
    if npm_calls() != ["ci --no-audit --no-fund", "run build"]:
        sys.exit(f"first build: npm was called as {npm_calls()}")
    if not os.path.isdir(os.path.join(tree, web, "node_modules")):
        sys.exit("first build: npm ci ran outside the page's folder")

    # With the packages in place, a changed page only rebuilds.
    os.utime(os.path.join(tree, web, "index.html"))
    run(cmake, "--build", build, "--target", stamp)
    if npm_calls() != ["ci --no-audit --no-fund", "run build", "run build"]:
        sys.exit(f"second build: npm was called as {npm_calls()}")
print("ok")
