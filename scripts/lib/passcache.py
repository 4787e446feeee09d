"""Remembers which compiler runs passed, so a check need not run one again
while nothing it read has changed (scripts/check-syntax).

A run is known by its key: the compiler (its path, size, time and version),
its working folder and its arguments. For a key the cache keeps the files the
run read (the compiler's dependency list) with a digest of each; a later run
with the same key passes without compiling when every one of those files
still has its digest. Only passes are kept: a failure is always compiled
again, so its messages are shown every time.

Paths of the checkout and of its build folders are stored as named
placeholders, so a fresh clone elsewhere (as CI makes) finds what an earlier
clone of the same sources passed.

The cache folder must be the user's own: not a link, owned by the user and
writable by nobody else, in a folder others cannot rename it in. Otherwise
it is not used (every file is compiled), and the caller says why.
"""
import hashlib
import json
import os
import re
import stat
import subprocess
import tempfile
import threading
import zlib

# Bumped whenever what a key covers or how entries are stored changes.
FORMAT = 3
# The newest dependency lists kept for one key (e.g. a header edited back and
# forth between two branches).
LISTS_PER_KEY = 4


class Unusable(Exception):
    pass


def default_directory():
    base = os.environ.get('XDG_CACHE_HOME') or os.path.join(os.path.expanduser('~'), '.cache')
    return os.path.join(base, 'tandro', 'check-syntax')


def _safe(path, own):
    """Why the folder at path may not be trusted, or None."""
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode) or not stat.S_ISDIR(st.st_mode):
        return f'{path} is not a folder'
    if own and st.st_uid != os.getuid():
        return f'{path} belongs to another user'
    if not own and st.st_uid not in (0, os.getuid()):
        return f'{path} belongs to another user'
    if st.st_mode & 0o022 and not (not own and st.st_mode & stat.S_ISVTX):
        return f'{path} can be written by other users'
    return None


def open_directory(path):
    """Makes the cache folder (mode 0700) and returns its absolute path;
    raises Unusable when it cannot be trusted."""
    path = os.path.abspath(path)
    made = []
    probe = path
    while not os.path.lexists(probe):
        made.append(probe)
        probe = os.path.dirname(probe)
    try:
        for folder in reversed(made):
            os.mkdir(folder, 0o700)
        reason = _safe(path, own=True) or _safe(os.path.dirname(path), own=False)
    except OSError as error:
        raise Unusable(f'{path}: {error.strerror}') from error
    if reason:
        raise Unusable(reason)
    return path


def compiler_identity(compiler):
    real = os.path.realpath(compiler if os.sep in compiler else _which(compiler))
    st = os.stat(real)
    version = subprocess.run([real, '--version'], capture_output=True, text=True).stdout
    return f'{real}\0{st.st_size}\0{st.st_mtime_ns}\0{version}'


def _which(name):
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        candidate = os.path.join(folder, name)
        if os.access(candidate, os.X_OK):
            return candidate
    raise Unusable(f'{name} not found')


def run_listing_dependencies(command, directory):
    """Runs a compiler command with its dependency list written, returning
    (exit status, messages, dependency list; empty when none was written)."""
    fd, listing = tempfile.mkstemp(prefix='tandro-passcache-', suffix='.d')
    os.close(fd)
    try:
        result = subprocess.run(command + ['-MD', '-MF', listing], cwd=directory, capture_output=True, text=True)
        try:
            with open(listing, encoding='utf-8', errors='surrogateescape') as f:
                dependencies = f.read()
        except FileNotFoundError:
            # The compiler removes the list when it fails.
            dependencies = ''
    finally:
        try:
            os.unlink(listing)
        except FileNotFoundError:
            pass
    return result.returncode, result.stdout + result.stderr, dependencies


def parse_dependencies(text):
    """The files of a make-style dependency list (the first, the target, left
    out)."""
    words, word, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text) and text[i + 1] == '\n':
            i += 2
            if word:
                words.append(''.join(word))
                word = []
            continue
        if c == '\\' and i + 1 < len(text) and text[i + 1] in ' #\\':
            word.append(text[i + 1])
            i += 2
            continue
        if c == '$' and i + 1 < len(text) and text[i + 1] == '$':
            word.append('$')
            i += 2
            continue
        if c.isspace():
            if word:
                words.append(''.join(word))
                word = []
        else:
            word.append(c)
        i += 1
    if word:
        words.append(''.join(word))
    if words and words[0].endswith(':'):
        words = words[1:]
    elif len(words) > 1 and words[1] == ':':
        words = words[2:]
    return words


class PassCache:
    def __init__(self, directory, identity, places):
        """places: {absolute folder: placeholder name}, e.g. the checkout and
        the build folders; the longest is replaced first."""
        self.directory = directory
        self.identity = identity
        self.places = sorted(((os.path.abspath(p), f'@{name}@') for p, name in places.items()),
                             key=lambda item: -len(item[0]))
        # A folder's path ends where a name, a separator or the text does,
        # not where a longer name sharing its start goes on.
        self._patterns = [(re.compile(re.escape(path) + r'''(?=[/\s:'"]|$)'''), token)
                          for path, token in self.places]
        self._byte_patterns = [(re.compile(re.escape(path.encode('utf-8', 'surrogateescape')) + rb'''(?=[/\s:'"]|$)'''),
                                token.encode()) for path, token in self.places]
        self._digests = {}
        self._lock = threading.Lock()
        self.hits = 0

    def normalize(self, text):
        for pattern, token in self._patterns:
            text = pattern.sub(token, text)
        return text

    def expand(self, text):
        for path, token in self.places:
            if text.startswith(token):
                return path + text[len(token):]
        return text

    def expand_all(self, text):
        """The text with every placeholder replaced by its folder."""
        for path, token in self.places:
            text = text.replace(token, path)
        return text

    def key(self, directory, command):
        digest = hashlib.sha256()
        for part in (f'format {FORMAT}', self.identity, self.normalize(directory), *map(self.normalize, command)):
            digest.update(part.encode('utf-8', 'surrogateescape'))
            digest.update(b'\0')
        return digest.hexdigest()

    def _entry_path(self, key):
        return os.path.join(self.directory, key[:2], key)

    def digest(self, path):
        """The file's digest (remembered for this run), or None when it
        cannot be read."""
        with self._lock:
            if path in self._digests:
                return self._digests[path]
        try:
            with open(path, 'rb') as f:
                data = f.read()
            # A file of the checkout or a build folder may name those
            # folders (cmake's generated headers include by full path): read
            # with the placeholders, it is alike in every clone.
            if any(path.startswith(place + '/') for place, _ in self.places):
                for pattern, token in self._byte_patterns:
                    data = pattern.sub(token, data)
            value = hashlib.sha256(data).hexdigest()[:32]
        except OSError:
            value = None
        with self._lock:
            self._digests[path] = value
        return value

    def _lists(self, key):
        try:
            with open(self._entry_path(key), 'rb') as f:
                stored = json.loads(zlib.decompress(f.read()))
            lists = stored['lists']
            if not isinstance(lists, list):
                return []
            return [item for item in lists if isinstance(item, dict)]
        except (OSError, ValueError, KeyError, TypeError, zlib.error):
            return []

    def lookup(self, key):
        """What was kept with a pass of this key (a dict) when every file
        it read is as it is now; otherwise None."""
        for item in self._lists(key):
            try:
                files = item['files']
                if files and all(self.digest(self.expand(path)) == digest for path, digest in files):
                    self.hits += 1
                    try:
                        os.utime(self._entry_path(key))
                    except OSError:
                        pass
                    payload = item.get('payload', {})
                    return payload if isinstance(payload, dict) else None
            except (KeyError, TypeError, ValueError):
                continue
        return None

    def passed(self, key):
        """Whether a run with this key passed with every file it read as it
        is now."""
        return self.lookup(key) is not None

    def record(self, key, directory, dependency_lists, started_ns, payload=None):
        """Keeps a pass: the run, in directory, read the files of the
        dependency lists (make-style texts, one per file the compiler wrote),
        with what a later lookup returns (payload, a dict of JSON values).
        Not kept when a file is gone or was written since the run started
        (what it read may not be what is there now)."""
        files = []
        paths = dict.fromkeys(path for text in dependency_lists for path in parse_dependencies(text))
        for path in paths:
            path = os.path.join(directory, path)
            try:
                if os.stat(path).st_mtime_ns >= started_ns:
                    return False
            except OSError:
                return False
            with self._lock:
                self._digests.pop(path, None)
            digest = self.digest(path)
            if digest is None:
                return False
            files.append([self.normalize(path), digest])
        if not files:
            return False
        item = {'files': files, 'payload': payload or {}}
        lists = [item] + [old for old in self._lists(key) if old.get('files') != files][:LISTS_PER_KEY - 1]
        data = zlib.compress(json.dumps({'lists': lists}, separators=(',', ':')).encode(), 6)
        target = self._entry_path(key)
        try:
            os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
            fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix='.new-')
            try:
                with os.fdopen(fd, 'wb') as f:
                    f.write(data)
                os.replace(temporary, target)
            except BaseException:
                os.unlink(temporary)
                raise
        except OSError:
            return False
        return True

    def trim(self, limit_bytes):
        """Removes the least recently used entries until the cache holds at
        most three quarters of limit_bytes, once it holds more than it."""
        entries, total = [], 0
        for base, _, names in os.walk(self.directory):
            for name in names:
                path = os.path.join(base, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                entries.append((st.st_mtime_ns, st.st_size, path))
                total += st.st_size
        if total <= limit_bytes:
            return
        entries.sort()
        for _, size, path in entries:
            if total <= limit_bytes * 3 // 4:
                break
            try:
                os.unlink(path)
                total -= size
            except OSError:
                pass
