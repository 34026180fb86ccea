"""Runs one e2e suite with its classes and cases in reverse name order, which
shows that no case relies on what an earlier one left behind.

    tests/harness/desktop-session env QUENDARO_BIN=... QUENDARO_TEST_CLIENTS=... \
        python3 tests/e2e/run_reversed.py tests/e2e/app/test_program.py [suite arguments...]
"""
import importlib.util
import os
import sys
import unittest

path = os.path.abspath(sys.argv[1])
sys.argv = [path] + sys.argv[2:]  # the suite reads its own arguments when loaded
spec = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(module)

loader = unittest.TestLoader()
loader.sortTestMethodsUsing = lambda a, b: (a < b) - (a > b)
suite = unittest.TestSuite(reversed(list(loader.loadTestsFromModule(module))))
result = unittest.TextTestRunner(verbosity=2).run(suite)
sys.exit(0 if result.wasSuccessful() else 1)
