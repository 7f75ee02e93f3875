#!/usr/bin/env python3
"""Checks the hand-written canonical-text vectors with the record verifier's
own writer: each input, read by Python's JSON reader, must give its
canonical text. Exit 0 when all agree."""
import importlib.util
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    'verifier_releve', os.path.join(here, '..', '..', 'scripts', 'verifier_releve.py'))
verifier = importlib.util.module_from_spec(spec)
spec.loader.exec_module(verifier)

failures = 0
with open(sys.argv[1], encoding='utf-8') as handle:
    for vector in json.load(handle)['vectors']:
        text = verifier.canonical_text(json.loads(vector['input']))
        if text != vector['canonical']:
            failures += 1
            print('%s: %r != %r' % (vector['name'], text, vector['canonical']))
print('%d vector(s) differ' % failures)
sys.exit(1 if failures else 0)
