"""Shared by the tests of the build's table generators: break one line of a copied table
folder, run the generator and check that it fails naming the line."""

import os
import shutil
import subprocess
import tempfile


def run_case(folder, case, command):
    """case: (file, the line as committed, the broken line or None to delete it, words the
    message holds [, the line the message names when it is not the broken one]).
    command(copy, out) gives the generator's command line for the copied folder. None when
    the generator fails with a message at that file and line holding the words, else what
    went wrong."""
    name, row, broken, words = case[:4]
    anchor = case[4] if len(case) > 4 else None
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(os.path.normpath(folder)))
        shutil.copytree(folder, copy)
        path = os.path.join(copy, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        if row not in lines:
            return "%s: the line %r is not in the committed file" % (name, row)
        number = lines.index(row) + 1
        if broken is None:
            del lines[number - 1]
        else:
            lines[number - 1] = broken
        if anchor is not None and anchor not in lines:
            return "%s: the line %r is not in the broken file" % (name, anchor)
        where = "%s:%d:" % (path, number if anchor is None else lines.index(anchor) + 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        result = subprocess.run(command(copy, os.path.join(tmp, "out")), capture_output=True,
                                text=True)
        if result.returncode == 0:
            return "%s: the generator accepted %r" % (name, broken)
        if not any(line.startswith(where) and words in line for line in result.stderr.splitlines()):
            return "%s: no message at %s mentioning %r:\n%s" % (name, where, words, result.stderr)
    return None
