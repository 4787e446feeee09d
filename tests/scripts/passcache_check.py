"""The cache of passes behind scripts/check-syntax, with a real compiler on a
small tree: what it remembers, what makes it compile again, and the cache
folders it refuses; and moc run through it as the build runs it."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ROOT = sys.argv.pop(1)
COMPILER = sys.argv.pop(1)
MOC = sys.argv.pop(1)
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, 'scripts', 'lib'))
import moccache  # noqa: E402
import passcache  # noqa: E402

IDENTITY = passcache.compiler_identity(COMPILER)


def read(path):
    with open(path, encoding='utf-8') as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class Tree:
    """A checkout of two sources sharing a header, and a build folder inside
    it whose generated header one source includes."""

    def __init__(self, top):
        self.root = os.path.join(top, 'checkout')
        self.build = os.path.join(self.root, 'build')
        write(os.path.join(self.root, 'src', 'shared.h'), 'inline int shared() { return 1; }\n')
        write(os.path.join(self.root, 'src', 'a.cpp'),
              '#include "wrapper.h"\n#include "generated.h"\nint a() { return shared() + made(); }\n')
        write(os.path.join(self.root, 'src', 'b.cpp'), '#include "shared.h"\nint b() { return shared(); }\n')
        write(os.path.join(self.build, 'generated.h'), 'inline int made() { return 2; }\n')
        # As cmake writes a precompiled header's wrapper: by full path.
        write(os.path.join(self.build, 'wrapper.h'), f'#include "{self.root}/src/shared.h"\n')

    def command(self, name, *flags):
        return [COMPILER, '-std=c++20', f'-I{self.build}', *flags, '-fsyntax-only',
                os.path.join(self.root, 'src', name)]


class PassCacheTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='passcache.', dir=os.environ.get('TANDRO_TEST_ROOT'))
        self.addCleanup(shutil.rmtree, self.top)
        self.folder = passcache.open_directory(os.path.join(self.top, 'cache'))
        self.tree = Tree(os.path.join(self.top, 'one'))

    def cache(self, tree=None):
        tree = tree or self.tree
        return passcache.PassCache(self.folder, IDENTITY, {tree.root: 'ROOT', tree.build: 'BUILD'})

    def check(self, name, *flags, tree=None):
        """Compiles unless remembered, remembering a pass: 'remembered',
        'compiled' or 'failed'."""
        tree = tree or self.tree
        cache = self.cache(tree)
        command = tree.command(name, *flags)
        key = cache.key(tree.root, command)
        if cache.passed(key):
            return 'remembered'
        started = time.time_ns()
        rc, output, dependencies = passcache.run_listing_dependencies(command, tree.root)
        if rc != 0 or output.strip():
            return 'failed'
        self.assertTrue(cache.record(key, tree.root, [dependencies], started))
        return 'compiled'

    def edit(self, path, text):
        # A later time than anything the compiler read, whatever the
        # file system's clock granularity.
        write(path, text)
        later = time.time_ns() - 10**9
        os.utime(path, ns=(later, later))

    def test_what_makes_a_file_compile_again(self):
        shared = os.path.join(self.tree.root, 'src', 'shared.h')
        generated = os.path.join(self.tree.build, 'generated.h')
        original = 'inline int shared() { return 1; }\n'
        steps = [
            ('first run', lambda: None, 'a.cpp', (), 'compiled'),
            ('nothing changed', lambda: None, 'a.cpp', (), 'remembered'),
            ('another flag', lambda: None, 'a.cpp', ('-DX=1',), 'compiled'),
            ('a header edited', lambda: self.edit(shared, original + '// note\n'), 'a.cpp', (), 'compiled'),
            ('the edit undone: the older list is kept', lambda: self.edit(shared, original), 'a.cpp', (),
             'remembered'),
            ('a generated header in the build folder', lambda: self.edit(generated, 'inline int made() { return 3; }\n'),
             'a.cpp', (), 'compiled'),
            ('a header broken', lambda: self.edit(shared, 'inline int shared() { return }\n'), 'b.cpp', (), 'failed'),
            ('a failure is compiled again', lambda: None, 'b.cpp', (), 'failed'),
            ('a header gone', lambda: os.unlink(shared), 'a.cpp', (), 'failed'),
        ]
        for what, change, name, flags, expected in steps:
            with self.subTest(what):
                change()
                self.assertEqual(self.check(name, *flags), expected)

    def test_a_clone_elsewhere_finds_the_passes(self):
        self.assertEqual(self.check('a.cpp'), 'compiled')
        other = os.path.join(self.top, 'somewhere', 'else')
        os.makedirs(other)
        shutil.copytree(self.tree.root, os.path.join(other, 'checkout'))
        clone = Tree.__new__(Tree)
        clone.root = os.path.join(other, 'checkout')
        clone.build = os.path.join(clone.root, 'build')
        # The clone's configure writes its own wrapper, naming the clone.
        write(os.path.join(clone.build, 'wrapper.h'), f'#include "{clone.root}/src/shared.h"\n')
        self.assertEqual(self.check('a.cpp', tree=clone), 'remembered')
        self.edit(os.path.join(clone.root, 'src', 'shared.h'), 'inline int shared() { return 4; }\n')
        self.assertEqual(self.check('a.cpp', tree=clone), 'compiled')

    def test_no_pass_kept_for_a_file_written_while_it_compiled(self):
        cache = self.cache()
        command = self.tree.command('a.cpp')
        key = cache.key(self.tree.root, command)
        rc, _, dependencies = passcache.run_listing_dependencies(command, self.tree.root)
        self.assertEqual(rc, 0)
        self.assertFalse(cache.record(key, self.tree.root, [dependencies], time.time_ns() - 10**12))
        self.assertFalse(cache.passed(key))

    def test_damaged_entries_are_compiled_again(self):
        self.assertEqual(self.check('a.cpp'), 'compiled')
        cache = self.cache()
        key = cache.key(self.tree.root, self.tree.command('a.cpp'))
        entry = os.path.join(self.folder, key[:2], key)
        for damage in (b'', b'not compressed', zlib.compress(b'{"lists": 7}'),
                       zlib.compress(b'{"lists": [{"files": [["@ROOT@/src/a.cpp"]]}]}'),
                       zlib.compress(b'{"lists": [{"files": 3}, 4]}'), zlib.compress(b'[1, 2]')):
            with self.subTest(damage=damage):
                with open(entry, 'wb') as f:
                    f.write(damage)
                self.assertFalse(self.cache().passed(key))
        self.assertEqual(self.check('a.cpp'), 'compiled')
        self.assertEqual(self.check('a.cpp'), 'remembered')

    def test_folders_it_will_not_use(self):
        def link(path):
            real = os.path.join(self.top, 'real')
            os.mkdir(real, 0o700)
            os.symlink(real, path)

        def loose_mode(path):
            os.mkdir(path, 0o700)
            os.chmod(path, 0o770)

        def open_parent(path):
            os.chmod(os.path.dirname(path), 0o777)
            os.mkdir(path, 0o700)

        for what, make in (('a link', link), ('writable by its group', loose_mode),
                           ('in a folder anyone may rename it in', open_parent)):
            with self.subTest(what):
                path = os.path.join(self.top, what.replace(' ', '-'), 'cache')
                os.makedirs(os.path.dirname(path), exist_ok=True)
                make(path)
                with self.assertRaises(passcache.Unusable):
                    passcache.open_directory(path)

    def test_made_private_under_any_umask(self):
        old = os.umask(0)
        try:
            path = passcache.open_directory(os.path.join(self.top, 'fresh', 'nested', 'cache'))
        finally:
            os.umask(old)
        for folder in (path, os.path.dirname(path)):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        sticky = os.path.join(self.top, 'shared')
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        passcache.open_directory(os.path.join(sticky, 'cache'))

    def test_trimming_removes_the_least_recently_used(self):
        for name in ('a.cpp', 'b.cpp'):
            self.assertEqual(self.check(name), 'compiled')
        cache = self.cache()
        keys = [cache.key(self.tree.root, self.tree.command(name)) for name in ('a.cpp', 'b.cpp')]
        paths = [os.path.join(self.folder, key[:2], key) for key in keys]
        os.utime(paths[0], ns=(1, 1))
        size = sum(os.path.getsize(p) for p in paths)
        cache.trim(size - 1)
        self.assertFalse(os.path.exists(paths[0]))
        self.assertTrue(os.path.exists(paths[1]))

    def test_dependency_lists_as_compilers_write_them(self):
        text = 'out.o: /a/b.cpp \\\n /a/with\\ space.h /a/dollar$$.h\n /a/c.h\n'
        self.assertEqual(passcache.parse_dependencies(text),
                         ['/a/b.cpp', '/a/with space.h', '/a/dollar$.h', '/a/c.h'])


FAKE_MOC = """import os, sys
args = sys.argv[1:]
with open(os.environ['FAKE_MOC_RUNS'], 'a') as f:
    f.write('run\\n')
if 'fail' in args:
    print('moc: cannot parse', file=sys.stderr)
    sys.exit(1)
out = args[args.index('-o') + 1]
source = args[-1]
with open(out, 'w') as f:
    f.write('// from ' + open(source).read())
if '--output-dep-file' in args:
    with open(out + '.d', 'w') as f:
        f.write(out + ': ' + source + '\\n')
print('note: made', out)
"""


class MocCacheTest(unittest.TestCase):
    """moc through the cache (scripts/lib/moccache.py), as the build's moc."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='moccache.', dir=os.environ.get('TANDRO_TEST_ROOT'))
        self.addCleanup(shutil.rmtree, self.top)
        self.environment = dict(os.environ, XDG_CACHE_HOME=os.path.join(self.top, 'cache'),
                                FAKE_MOC_RUNS=os.path.join(self.top, 'runs'))
        self.fake = os.path.join(self.top, 'fake-moc')
        write(self.fake, '#!' + sys.executable + '\n' + FAKE_MOC)
        os.chmod(self.fake, 0o755)

    def tree(self, where):
        root = os.path.join(self.top, where, 'checkout')
        write(os.path.join(root, 'src', 'Thing.h'),
              '#pragma once\n#include <QObject>\nclass Thing : public QObject {\n  Q_OBJECT\n'
              'signals:\n  void changed(int);\n};\n')
        os.makedirs(os.path.join(root, 'build', 'autogen'))
        return root

    def moc(self, moc, root, *extra):
        """Runs moc through the cache for the tree's header, as automoc does:
        (exit status, printed text, output, dependency list)."""
        build = os.path.join(root, 'build')
        output = os.path.join(build, 'autogen', 'moc_Thing.cpp')
        for stale in (output, output + '.d'):
            if os.path.exists(stale):
                os.unlink(stale)
        args = ['-I/usr/include/x86_64-linux-gnu/qt6', '-I/usr/include/x86_64-linux-gnu/qt6/QtCore',
                *extra, '--output-dep-file', '-o', output, os.path.join(root, 'src', 'Thing.h')]
        result = subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'lib', 'moccache.py'),
                                 moc, root, build, *args], cwd=os.path.join(build, 'autogen'),
                                env=self.environment, capture_output=True, text=True)
        made = read(output) if os.path.exists(output) else None
        listed = read(output + '.d') if os.path.exists(output + '.d') else None
        return result.returncode, result.stdout + result.stderr, made, listed

    def runs(self):
        path = self.environment['FAKE_MOC_RUNS']
        return len(read(path).splitlines()) if os.path.exists(path) else 0

    def test_a_clone_elsewhere_gets_what_moc_would_make_there(self):
        first = self.tree('one')
        rc, _, made, listed = self.moc(MOC, first)
        self.assertEqual(rc, 0)
        self.assertIn('Thing::changed', made)
        second = self.tree('two')
        cached = self.moc(MOC, second)
        moc_itself = self.moc(MOC, second, '-DNOT_CACHED')
        self.assertEqual(cached[2], moc_itself[2])
        self.assertEqual(cached[3], moc_itself[3])
        self.assertIn(os.path.join(second, 'src', 'Thing.h'), cached[3])
        self.assertNotIn(first, cached[3])

    def test_what_runs_moc_again(self):
        root = self.tree('one')
        header = os.path.join(root, 'src', 'Thing.h')
        steps = [
            ('first run', lambda: None, (), 1),
            ('unchanged: the output, the list and what moc printed come back', lambda: None, (), 1),
            ('another argument', lambda: None, ('-DX',), 2),
            ('the header edited', lambda: write(header, '// edited\n'), (), 3),
            ('a failure is never kept', lambda: None, ('fail',), 4),
            ('and runs again', lambda: None, ('fail',), 5),
        ]
        for what, change, extra, runs in steps:
            with self.subTest(what):
                change()
                time.sleep(0.01)
                rc, printed, made, listed = self.moc(self.fake, root, *extra)
                self.assertEqual(self.runs(), runs)
                if 'fail' in extra:
                    self.assertEqual((rc, made), (1, None))
                    self.assertIn('cannot parse', printed)
                else:
                    self.assertEqual(rc, 0)
                    self.assertEqual(made, '// from ' + read(header))
                    self.assertIn('note: made', printed)
                    self.assertTrue(listed.startswith(os.path.join(root, 'build', 'autogen', 'moc_Thing.cpp:')))

    def test_calls_it_cannot_keep_go_to_moc(self):
        root = self.tree('one')
        build = os.path.join(root, 'build')
        for args in (['--version'], ['-o', os.path.join(build, 'x.cpp'), os.path.join(root, 'src', 'Thing.h')]):
            for _ in range(2):
                subprocess.run([sys.executable, os.path.join(ROOT, 'scripts', 'lib', 'moccache.py'), self.fake,
                                root, build, *args], env=self.environment, capture_output=True)
        self.assertEqual(self.runs(), 4)


class CheckPlan(unittest.TestCase):
    def test_a_file_two_targets_compile_is_checked_with_each(self):
        from importlib.machinery import SourceFileLoader
        import importlib.util
        loader = SourceFileLoader('check_syntax', os.path.join(ROOT, 'scripts', 'check-syntax'))
        spec = importlib.util.spec_from_loader('check_syntax', loader)
        check_syntax = importlib.util.module_from_spec(spec)
        loader.exec_module(check_syntax)
        source = os.path.join(ROOT, 'src', 'Shared.cpp')
        entries = [{'directory': ROOT, 'file': source, 'command': f'clang++ -D{define} -c {source} -o {define}.o'}
                   for define in ('FIRST', 'SECOND')]
        commands, headers, uses = check_syntax.plan(entries, tempfile.gettempdir())
        self.assertEqual([commands[0], commands[1]],
                         [['clang++', f'-D{define}', source, '-fsyntax-only'] for define in ('FIRST', 'SECOND')])
        self.assertEqual((headers, uses), ({}, {}))


if __name__ == '__main__':
    unittest.main()
