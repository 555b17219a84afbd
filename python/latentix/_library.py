"""Finding and loading liblatentix_analysis.so.

Search order: the package's own folder (where ``cmake --build build --target python_library``
places it), then the path in the ``LATENTIX_LIBRARY`` environment variable. Nothing else is
searched, so the library a session runs is always the one the user built or named.
"""
import ctypes
import os

LIBRARY_NAME = "liblatentix_analysis.so"
_HOW_TO_BUILD = (
    "build it with `cmake -S . -B build && cmake --build build --target python_library` "
    "from the repository root (this copies it into python/latentix/, then reinstall the "
    "package with `pip install --no-build-isolation ./python`), or set LATENTIX_LIBRARY to "
    "the path of a built liblatentix_analysis.so"
)


def library_path():
    """The path of the library that will be loaded, or None when none is found."""
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if os.path.isfile(here):
        return here
    named = os.environ.get("LATENTIX_LIBRARY")
    if named:
        return named
    return None


def load_library():
    path = library_path()
    if path is None:
        raise ImportError(
            "latentix: the analysis library %s is not in the package folder and "
            "LATENTIX_LIBRARY is not set; %s." % (LIBRARY_NAME, _HOW_TO_BUILD)
        )
    if not os.path.isfile(path):
        raise ImportError(
            "latentix: LATENTIX_LIBRARY names %r, which is not a file; %s." % (path, _HOW_TO_BUILD)
        )
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError("latentix: cannot load %s (%s); %s." % (path, error, _HOW_TO_BUILD)) from None
