#!/usr/bin/env python3
"""Vérifie l'empreinte SHA-256 d'un relevé de mesure Korvanta Vovaz Helmora.

Recalcule le texte canonique de l'objet `contenu` (JSON compact UTF-8, clés
triées, sans espace) et compare son SHA-256 à `integrite.empreinte_sha256`.
Sortie 0 quand l'empreinte concorde, 1 quand elle diffère, 2 pour un fichier
illisible.
"""
import decimal
import hashlib
import json
import math
import sys

_ESCAPES = {'"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r'}


def _text(value):
    out = ['"']
    for ch in value:
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append('\\u%04x' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def _double(value):
    """Shortest digits that read back to the same double; positional from
    1e-5 up to 1e16 (with ".0" when integral), otherwise d.ddd e exponent."""
    if not math.isfinite(value):
        raise ValueError('nombre non fini')
    if value == 0.0:
        return '-0.0' if math.copysign(1.0, value) < 0 else '0.0'
    sign, digit_tuple, exponent = decimal.Decimal(repr(value)).as_tuple()
    digits = ''.join(str(d) for d in digit_tuple)
    stripped = digits.rstrip('0')
    exponent += len(digits) - len(stripped)  # value = digits x 10^exponent
    digits = stripped
    n = len(digits)
    point = n + exponent  # digits before the decimal point
    head = '-' if sign else ''
    if n <= point <= 16:
        return head + digits + '0' * (point - n) + '.0'
    if 0 < point <= 16:
        return head + digits[:point] + '.' + digits[point:]
    if -5 < point <= 0:
        return head + '0.' + '0' * (-point) + digits
    mantissa = digits[0] + ('.' + digits[1:] if n > 1 else '')
    return head + mantissa + 'e' + str(point - 1)


def canonical_text(value):
    if value is None:
        return 'null'
    if value is True:
        return 'true'
    if value is False:
        return 'false'
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return _double(value)
    if isinstance(value, str):
        return _text(value)
    if isinstance(value, list):
        return '[' + ','.join(canonical_text(item) for item in value) + ']'
    if isinstance(value, dict):
        keys = sorted(value, key=lambda key: key.encode('utf-8'))
        return '{' + ','.join(_text(key) + ':' + canonical_text(value[key]) for key in keys) + '}'
    raise ValueError('valeur JSON inattendue')


def content_digest(document):
    return hashlib.sha256(canonical_text(document['contenu']).encode('utf-8')).hexdigest()


def main(argv):
    if len(argv) != 2:
        print('usage : python3 scripts/verifier_releve.py <fichier.json>', file=sys.stderr)
        return 2
    try:
        with open(argv[1], 'rb') as handle:
            document = json.loads(handle.read().decode('utf-8'))
        expected = document['integrite']['empreinte_sha256']
        computed = content_digest(document)
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as error:
        print('Relevé illisible : %s' % error, file=sys.stderr)
        return 2
    if computed != expected:
        print('Empreinte différente : attendue %s, calculée %s' % (expected, computed))
        return 1
    print('Empreinte vérifiée : %s' % computed)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
