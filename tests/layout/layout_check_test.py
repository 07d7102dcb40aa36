#!/usr/bin/env python3
"""The layout check against small trees made here: each row breaks one rule
and must fail naming the offending include; the clean tree must pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layout_check.py")

# A tree that keeps every rule: app layers one way, kinet on base and the
# named shell module, Tagmason and the indexer on their own code and tests/support.
CLEAN = {
    "app/base/cancel_flag.h": "",
    "app/media/tool_runner.h": '#include "base/cancel_flag.h"\n',
    "app/media/tool_runner.cpp": '#include "media/tool_runner.h"\n',
    "app/worker/save.cpp": '#include "media/tool_runner.h"\n#include "base/cancel_flag.h"\n',
    "app/bundle/copy.cpp": '#include "worker/save.h"\n',
    "app/worker/save.h": "",
    "app/vault/files.cpp": '#include "base/cancel_flag.h"\n',
    "app/shell/identity_migration.h": "",
    "app/shell/main.cpp": '#include "vault/files.h"\n#include "shell/identity_migration.h"\n',
    "app/vault/files.h": "",
    "kinet/main.cpp": '#include "shell/identity_migration.h"\n#include "kinet/scene.h"\n',
    "kinet/scene.h": '#include "base/cancel_flag.h"\n',
    "tools/lyro-tagmason/src/core/bytes.h": "",
    "tools/lyro-tagmason/src/media/media.cpp": '#include "core/bytes.h"\n',
    "tools/lyro-tagmason/tests/media/media_test.cpp": '#include "media/media.h"\n#include "process.h"\n',
    "tools/lyro-tagmason/src/media/media.h": "",
    "tests/support/process.h": "",
    "indexer/src/search.cpp": '#include "core/bytes.h"\n#include "search.h"\n',
    "indexer/src/search.h": "",
    "app/base/CMakeLists.txt": "add_library(tonewright_base STATIC cancel_flag.cpp)\n",
    "app/media/CMakeLists.txt": "add_library(tonewright_media STATIC tool_runner.cpp)\n"
                                "target_link_libraries(tonewright_media PUBLIC Qt6::Core tonewright_base)\n",
    "app/worker/CMakeLists.txt": "add_library(tonewright_worker STATIC save.cpp)\n"
                                 "target_link_libraries(tonewright_worker PUBLIC tonewright_media)\n",
}

# name, files added to the clean tree, text the failure must contain.
BROKEN = [
    ("media includes worker", {"app/media/proof.cpp": '\n#include "worker/save.h"\n'},
     'app/media/proof.cpp:2: #include "worker/save.h": app/media may include only app/base'),
    ("base includes media", {"app/base/flag.cpp": '#include "media/tool_runner.h"\n'},
     'app/base/flag.cpp:1: #include "media/tool_runner.h": app/base includes nothing of app/'),
    ("vault includes shell", {"app/vault/command.h": '#include "shell/identity_migration.h"\n'},
     'app/vault/command.h:1: #include "shell/identity_migration.h": app/vault may include only'),
    ("bundle and vault stay apart", {"app/vault/copy.cpp": '#include "bundle/copy.h"\n', "app/bundle/copy.h": ""},
     'app/vault/copy.cpp:1: #include "bundle/copy.h": app/vault may include only'),
    ("unknown app folder", {"app/extras/thing.cpp": '#include "base/cancel_flag.h"\n'},
     "app/extras is not in the layer table"),
    ("kinet reaches into the worker", {"kinet/model.cpp": '#include "worker/save.h"\n'},
     'kinet/model.cpp:1: #include "worker/save.h": kinet/ may include only app/base and app/shell/identity_migration'),
    ("Tagmason fuzz includes app code", {"tools/lyro-tagmason/fuzz/x_fuzz.cpp": '#include "media/tool_runner.h"\n'},
     'tools/lyro-tagmason/fuzz/x_fuzz.cpp:1: #include "media/tool_runner.h": Tagmason includes nothing of app/'),
    ("Tagmason bench includes the indexer", {"tools/lyro-tagmason/bench/s.cpp": '#include "search.h"\n'},
     'tools/lyro-tagmason/bench/s.cpp:1: #include "search.h": Tagmason includes nothing of'),
    ("indexer includes app code", {"indexer/src/scan.cpp": '#include "worker/save.h"\n'},
     'indexer/src/scan.cpp:1: #include "worker/save.h": lyro-indexer includes nothing of app/'),
    ("app includes test code", {"app/worker/probe.cpp": '#include "process.h"\n'},
     'app/worker/probe.cpp:1: #include "process.h": app/ includes nothing of indexer/, kinet/ or tests/'),
    ("a media library links the worker library",
     {"app/media/analysis.cmake": "add_library(tonewright_analysis STATIC\n  a.cpp\n)\n"
                                  "target_link_libraries(tonewright_analysis PUBLIC\n  tonewright_media tonewright_worker)\n"},
     "app/media/analysis.cmake:4: tonewright_analysis links tonewright_worker: app/media may link only app/base"),
    ("module cycle", {"app/worker/open.h": '#include "worker/review.h"\n', "app/worker/review.cpp": '#include "worker/open.h"\n',
                      "app/worker/review.h": ""},
     'module cycle: app/worker/open <-> app/worker/review\n  app/worker/open.h:1: #include "worker/review.h"\n'
     '  app/worker/review.cpp:1: #include "worker/open.h"'),
    ("folder cycle in Tagmason", {"tools/lyro-tagmason/src/formats/ilst.h": '#include "media/media.h"\n',
                                  "tools/lyro-tagmason/src/media/dispatch.cpp": '#include "formats/ilst.h"\n'},
     "folder cycle: tools/lyro-tagmason/src/formats <-> tools/lyro-tagmason/src/media"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class LayoutCheckTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, output = run_check(CLEAN)
        self.assertEqual(code, 0, output)
        self.assertIn("layout holds", output)

    def test_each_broken_rule_fails_naming_the_include(self):
        for name, added, expected in BROKEN:
            with self.subTest(name):
                code, output = run_check({**CLEAN, **added})
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)


if __name__ == "__main__":
    unittest.main()
