"""The end-to-end harness: a road script calls `run(walk)` and walks the
real program in `walk(road)` (see tests/e2e/README.md)."""

import argparse
import importlib.util
import os
import shutil
import sys
import traceback

from . import crashes, processes, session
from .upstream import Failure, Held, Raw, Text, ToolCall

# The accessibility client (pyatspi) is loaded only inside the road's session.
__all__ = ["run", "Text", "ToolCall", "Held", "Failure", "Raw"]


def run(walk, window_manager=True):
    """The entry of a road script. Arguments: the build folder or installed
    prefix whose program to drive (TANDRO_E2E_PROGRAMS overrides it) and
    --output, the folder for the road's home, logs and screenshots."""
    script = os.path.abspath(sys.argv[0])
    if os.environ.get(session.INNER) != "1":
        parser = argparse.ArgumentParser(description=walk.__doc__)
        parser.add_argument("programs", nargs="?", help="a build folder or installed prefix")
        parser.add_argument("--output", help="where the road keeps its home, logs and screenshots")
        options = parser.parse_args()
        programs = os.environ.get("TANDRO_E2E_PROGRAMS") or options.programs
        if not programs:
            parser.error("name a build folder or installed prefix (or set TANDRO_E2E_PROGRAMS)")
        missing = _missing_tools(window_manager)
        if missing:
            print("e2e: missing %s (scripts/setup installs them)" % ", ".join(missing), file=sys.stderr)
            # Skipped (ctest's SKIP_RETURN_CODE), except in CI, where every road must run.
            sys.exit(1 if os.environ.get("CI") else 77)
        road_name = os.path.splitext(os.path.basename(script))[0]
        output = options.output or os.path.join(os.environ.get("TMPDIR", "/tmp"), "tandro-e2e", road_name)
        sys.exit(session.outer(script, [], os.path.abspath(output), os.path.abspath(programs), window_manager))
    sys.exit(_inner(walk))


def _missing_tools(window_manager):
    tools = ["Xvfb", "xauth", "dbus-daemon", "gnome-keyring-daemon", "xdotool", "git", "sqlite3", "bash"]
    if window_manager:
        tools.append("openbox")
    missing = [tool for tool in tools if shutil.which(tool) is None]
    missing += ["python3-" + module.lower() for module in ("pyatspi", "Xlib")
                if importlib.util.find_spec(module) is None]
    return missing


def _inner(walk):
    from .road import Road, RoadFailure
    processes.become_subreaper()
    processes.end_on_signal()
    crashes.allow_core_files()
    output = os.environ["TANDRO_E2E_OUTPUT"]
    road = None
    manager = None
    status = 1
    try:
        road = Road(output, os.environ["TANDRO_E2E_PROGRAMS"])
        road.keyring.start(unlock=True)
        session.enable_accessibility()
        if os.environ.get("TANDRO_E2E_WINDOW_MANAGER") == "1":
            manager = session.start_window_manager(output)
        walk(road)
        if road.upstream.unexpected:
            raise RoadFailure("the model was asked %d time(s) more than the road scripted"
                              % len(road.upstream.unexpected))
        status = 0
        print("e2e: %s passed" % os.path.basename(sys.argv[0]))
    except BaseException as error:
        traceback.print_exc()
        if road is not None:
            road.record_failure(error)
    finally:
        if road is not None:
            road.close()
        processes.end(manager, 5)
        if road is not None:
            road.keyring.stop()
        processes.end_descendants()
        if road is not None:
            programs = [road.program("tandro"), road.program("tandro-standin-backend")]
            if crashes.report_cores([road.home, output], programs, output) and status == 0:
                print("e2e: %s passed, but a program it drove crashed" % os.path.basename(sys.argv[0]))
                status = 1
    return status
