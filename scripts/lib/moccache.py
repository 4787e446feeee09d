"""Runs moc through a cache, as cmake's automoc step calls it (the build sets
this script as the moc it runs; cmake/MocCache.cmake).

    moccache.py MOC CHECKOUT BUILD [moc's arguments ...]

moc reads every Qt header a class's header includes, about a second a file,
and a fresh build folder runs it for every class. Its output depends only on
its arguments and the files it read, which it lists itself
(--output-dep-file): when a run with the same arguments finds every one of
those files as it was, the output and the list are written from the cache
instead (scripts/lib/passcache.py keeps them, with the checkout's and the
build folder's paths as placeholders, so a fresh clone finds them too).
Anything else (no output file, no dependency list, a cache that cannot be
trusted) runs moc as it is.
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import passcache  # noqa: E402

# The outputs kept: about 30 MB for each version of the tree.
CACHE_LIMIT_BYTES = 256 * 1024 * 1024
# How often one of the runs trims the cache.
TRIM_EVERY_NS = 3600 * 10**9


def directory():
    return os.path.join(os.path.dirname(passcache.default_directory()), 'moc')


def option(args, name):
    if name in args:
        index = args.index(name)
        if index + 1 < len(args):
            return args[index + 1]
    return None


def identity(moc):
    st = os.stat(os.path.realpath(moc))
    return f'{os.path.realpath(moc)}\0{st.st_size}\0{st.st_mtime_ns}'


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def trim_now_and_then(cache):
    stamp = os.path.join(cache.directory, '.trimmed')
    try:
        if time.time_ns() - os.stat(stamp).st_mtime_ns < TRIM_EVERY_NS:
            return
    except OSError:
        pass
    try:
        write(stamp, b'')
        cache.trim(CACHE_LIMIT_BYTES)
    except OSError:
        pass


def run(moc, args):
    result = subprocess.run([moc] + args, capture_output=True)
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    return result


def main(argv):
    if len(argv) < 4:
        print('usage: moccache.py MOC CHECKOUT BUILD [moc arguments]', file=sys.stderr)
        return 2
    moc, checkout, build, args = argv[1], argv[2], argv[3], argv[4:]
    output = option(args, '-o')
    if output is None or '--output-dep-file' not in args:
        return run(moc, args).returncode
    listing = option(args, '--dep-file-path') or output + '.d'
    output, listing = os.path.abspath(output), os.path.abspath(listing)
    try:
        cache = passcache.PassCache(passcache.open_directory(directory()), identity(moc),
                                    {checkout: 'ROOT', build: 'BUILD'})
    except (passcache.Unusable, OSError):
        return run(moc, args).returncode

    key = cache.key(os.getcwd(), args)
    kept = cache.lookup(key)
    try:
        if kept is not None:
            made = cache.expand_all(kept['output']).encode('utf-8', 'surrogateescape')
            listed = cache.expand_all(kept['listing']).encode('utf-8', 'surrogateescape')
            printed, complained = str(kept.get('stdout', '')), str(kept.get('stderr', ''))
            for path, data in ((output, made), (listing, listed)):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                write(path, data)
            sys.stdout.write(printed)
            sys.stderr.write(complained)
            return 0
    except (KeyError, TypeError, AttributeError, OSError):
        # What was kept cannot be handed back: moc makes it again.
        pass

    started = time.time_ns()
    result = run(moc, args)
    if result.returncode == 0:
        try:
            with open(output, 'rb') as f:
                made = f.read().decode('utf-8', 'surrogateescape')
            with open(listing, 'rb') as f:
                listed = f.read().decode('utf-8', 'surrogateescape')
            cache.record(key, os.getcwd(), [listed], started, {
                'output': cache.normalize(made),
                'listing': cache.normalize(listed),
                'stdout': result.stdout.decode('utf-8', 'replace'),
                'stderr': result.stderr.decode('utf-8', 'replace'),
            })
            trim_now_and_then(cache)
        except OSError:
            pass
    return result.returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv))
