#!/usr/bin/python3
"""The peer a Python program would use: watchdog's inotify observer, one line per event.

Prints "<event type> <file|dir> <path> [<destination>]" per event, flushed line by line so that the
benchmark sees each one when watchdog reports it, and "watching" on standard error once the
observer is running.
"""
import signal
import sys

from watchdog.events import FileSystemEventHandler
from watchdog.observers.inotify import InotifyObserver


class Printer(FileSystemEventHandler):
    def on_any_event(self, event):
        kind = "dir" if event.is_directory else "file"
        dest = getattr(event, "dest_path", "")
        print(event.event_type, kind, event.src_path, dest, flush=True)


def main():
    folder = sys.argv[1]
    recursive = "--recursive" in sys.argv[2:]
    observer = InotifyObserver()
    observer.schedule(Printer(), folder, recursive=recursive)
    observer.start()
    print("watching", file=sys.stderr, flush=True)
    # The main thread sleeps until told to end, so every wake-up counted is watchdog's own.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            signal.pause()
    finally:
        observer.stop()


if __name__ == "__main__":
    main()
