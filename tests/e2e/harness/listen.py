"""Listens, in a process of its own, for what one app announces and writes
each event as a line of JSON to a file (tree.Announcements reads it).

A process that hands AT-SPI events to listeners keeps a cache of the states
those events carry, and that cache went stale for the road's own looks (the
focus read as on nothing): so the road's process never listens itself.

Usage: listen.py <pid> <output file>"""

import json
import sys

import pyatspi


def main():
    pid, path = int(sys.argv[1]), sys.argv[2]
    out = open(path, "a", encoding="utf-8", buffering=1)

    def on_event(event):
        try:
            if event.host_application.get_process_id() != pid:
                return
            source = event.source
            role = source.getRoleName()
            if role not in ("notification", "alert"):
                return
            name = source.name or ""
            showing = source.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:  # It went while we looked.
            return
        if event.type.startswith("object:state-changed:showing"):
            if role == "notification" and event.detail1 == 1:
                out.write(json.dumps({"heard": name}) + "\n")
        else:
            out.write(json.dumps({"renamed": [role, name, showing]}) + "\n")

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing",
                                           "object:property-change:accessible-name")
    out.write(json.dumps({"listening": True}) + "\n")
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
