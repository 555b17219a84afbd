"""Finding the library: the package folder, else LATENTIX_LIBRARY, else a clear ImportError."""
import os
import shutil
import subprocess
import sys

import latentix


def _run(package_parent, env_library):
    env = {k: v for k, v in os.environ.items() if k != "LATENTIX_LIBRARY"}
    env["PYTHONPATH"] = package_parent
    if env_library is not None:
        env["LATENTIX_LIBRARY"] = env_library
    return subprocess.run([sys.executable, "-c", "import latentix; print(latentix.library_version)"],
                          capture_output=True, text=True, env=env, cwd=package_parent)


def test_library_search_order(tmp_path):
    source = os.path.dirname(latentix.__file__)
    copy = tmp_path / "latentix"
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    library = latentix._library.library_path()

    missing = _run(str(tmp_path), None)
    assert missing.returncode != 0
    assert "ImportError" in missing.stderr and "python_library" in missing.stderr

    wrong = _run(str(tmp_path), str(tmp_path / "nothing.so"))
    assert "not a file" in wrong.stderr

    named = _run(str(tmp_path), library)
    assert named.returncode == 0, named.stderr
    assert named.stdout.strip() == latentix.library_version
