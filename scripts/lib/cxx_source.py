"""Reading C++ sources as text for the project's checks (check-catches,
check-coroutine-lambdas): literals blanked, brackets matched, the product's
sources walked."""
import os
import re
import sys

# Every C++ source the product ships: the application and the stand-in.
SOURCE_DIRS = ('src', 'standin')
SOURCE_SUFFIXES = ('.cpp', '.h', '.hpp', '.hh', '.cc', '.cxx', '.inl', '.ipp')


def source_root(argv, tool):
    """The source tree's root the check was given (its own tree by default);
    a folder that holds no src/ ends the check with a message, not a pass."""
    here = os.path.dirname(os.path.abspath(argv[0]))
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(here, '..'))
    if not os.path.isdir(os.path.join(root, 'src')):
        print(f'{tool}: {root} holds no src/ folder: give the source tree\'s root')
        sys.exit(2)
    return root


def sources(root, dirs=SOURCE_DIRS):
    """(path, text with literals blanked) of every C++ file below root's dirs."""
    for top in dirs:
        for base, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(base, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        yield path, blank(f.read())


def line_of(text, offset):
    return text.count('\n', 0, offset) + 1


def blank(text):
    """The text with string and character literals blanked, comments kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(text[i:j])
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(text[i:j])
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) if m else -1
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:end]))
            i = end
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            out.append(c + re.sub(r'[^\n]', ' ', text[i + 1:j]) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def matching(text, start, open_char, close_char):
    """The index just past the bracket closing the one before start."""
    depth, i = 1, start
    while depth and i < len(text):
        if text[i] == open_char:
            depth += 1
        elif text[i] == close_char:
            depth -= 1
        i += 1
    return i
