#!/usr/bin/env python3
"""Builds latentix.oxt: the extension's files, the latentix Python package and the analysis
library, in one zip that `unopkg add` installs.

    python3 calc/build_oxt.py --out build/calc/latentix.oxt --package python/latentix \
        --library build/src/analysis/liblatentix_analysis.so

Inside the .oxt the package sits in pythonpath/latentix/ with liblatentix_analysis.so beside
its modules (the package loads the library from its own folder); LibreOffice's Python loader
puts pythonpath/ on sys.path for the extension's component.
"""

import argparse
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION = os.path.join(HERE, "extension")
LIBRARY_NAME = "liblatentix_analysis.so"


def package_has_plsda(package):
    init = os.path.join(package, "__init__.py")
    with open(init, encoding="utf-8") as f:
        return re.search(r"\bPLSDA\b", f.read()) is not None


def addons(plsda):
    with open(os.path.join(EXTENSION, "Addons.xcu"), encoding="utf-8") as f:
        text = f.read()
    if not plsda:
        text = re.sub(r"\s*<!--plsda-->.*?<!--/plsda-->", "", text, flags=re.S)
    return text.replace("<!--plsda-->", "").replace("<!--/plsda-->", "")


def tree(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "tests"))
        for name in sorted(files):
            if name.endswith((".pyc", ".pyo")) or name == LIBRARY_NAME:
                continue
            path = os.path.join(folder, name)
            yield path, os.path.relpath(path, root)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True, help="the .oxt to write")
    ap.add_argument("--package", required=True, help="the latentix package folder")
    ap.add_argument("--library", required=True,
                    help="liblatentix_analysis.so to bundle beside the package")
    ap.add_argument("--version", default="0.1.0")
    args = ap.parse_args(argv)

    package = os.path.abspath(args.package)
    if not os.path.isfile(os.path.join(package, "__init__.py")):
        sys.exit(f"build_oxt: {package} is not a Python package (no __init__.py)")
    if not os.path.isfile(args.library):
        sys.exit(f"build_oxt: the library {args.library} does not exist; build it first")
    plsda = package_has_plsda(package)

    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for path, rel in tree(EXTENSION):
            if rel == "Addons.xcu":
                z.writestr(rel, addons(plsda))
            elif rel == "description.xml":
                with open(path, encoding="utf-8") as f:
                    z.writestr(rel, f.read().replace("@VERSION@", args.version))
            else:
                z.write(path, rel)
        for path, rel in tree(package):
            z.write(path, os.path.join("pythonpath", "latentix", rel))
        z.write(args.library, os.path.join("pythonpath", "latentix", LIBRARY_NAME))
    os.replace(tmp, out)
    print(f"build_oxt: wrote {out} (package {package}, library {args.library}"
          + (", with PLS-DA" if plsda else "") + ")")


if __name__ == "__main__":
    main(sys.argv[1:])
