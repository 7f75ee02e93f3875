#!/usr/bin/env python3
"""Vérifie l'empreinte SHA-256 d'un relevé de mesure Korvanta Vovaz Helmora.

Recalcule le texte canonique de l'objet `contenu` (JSON compact UTF-8, clés
triées, sans espace) et compare son SHA-256 à `integrite.empreinte_sha256`.
Donné le fichier .md d'un relevé, vérifie le fichier .json du même nom posé
à côté et que le .md reprend son empreinte. Sortie 0 quand l'empreinte
concorde, 1 quand elle diffère, 2 pour un fichier illisible.
"""
import decimal
import hashlib
import json
import math
import os
import re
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


class Illisible(Exception):
    """Un fichier qui ne se vérifie pas, avec la raison en français."""


_MD_TITLE = '# Relevé de mesure Korvanta Vovaz Helmora'
_MD_DIGEST = re.compile(r'^- SHA-256 du contenu canonique : `([0-9a-f]{64})`$', re.MULTILINE)


def read_text(path):
    try:
        with open(path, 'rb') as handle:
            data = handle.read()
    except FileNotFoundError:
        raise Illisible('fichier introuvable : %s' % path)
    except OSError:
        raise Illisible('fichier impossible à lire : %s' % path)
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        raise Illisible("ce fichier n'est pas du texte UTF-8 ; donne le fichier .json du relevé")


def json_digests(path, text):
    """(empreinte attendue, empreinte calculée) d'un relevé .json."""
    try:
        document = json.loads(text)
    except ValueError:
        raise Illisible("ce fichier n'est pas un relevé JSON ; donne le fichier .json du relevé "
                        "(releve-mesure-AAAAMMJJ-HHMMSS.json)")
    try:
        expected = document['integrite']['empreinte_sha256']
        computed = content_digest(document)
    except (KeyError, TypeError):
        raise Illisible("ce JSON n'a pas la forme d'un relevé de mesure (objets `contenu` et "
                        "`integrite.empreinte_sha256` attendus)")
    except ValueError as error:
        raise Illisible('contenu impossible à écrire en texte canonique (%s)' % error)
    if not isinstance(expected, str):
        raise Illisible("l'empreinte `integrite.empreinte_sha256` n'est pas un texte")
    return expected, computed


def verify(path):
    """(code de sortie, ligne affichée)."""
    text = read_text(path)
    if text.lstrip().startswith(_MD_TITLE):
        return verify_markdown(path, text)
    expected, computed = json_digests(path, text)
    if computed != expected:
        return 1, 'Empreinte différente : attendue %s, calculée %s' % (expected, computed)
    return 0, 'Empreinte vérifiée : %s' % computed


def verify_markdown(path, text):
    """Le .md d'un relevé : le .json du même nom, à côté, porte l'empreinte."""
    stem = path[:-3] if path.lower().endswith('.md') else path
    sibling = stem + '.json'
    if not os.path.isfile(sibling):
        raise Illisible("ce fichier est la version lisible (.md) d'un relevé ; l'empreinte se vérifie sur le "
                        'fichier .json du même relevé (%s), absent à côté de lui' % os.path.basename(sibling))
    found = _MD_DIGEST.findall(text)
    if len(found) != 1:
        raise Illisible("ce .md ne donne pas une seule empreinte « SHA-256 du contenu canonique »")
    expected, computed = json_digests(sibling, read_text(sibling))
    if computed != expected:
        return 1, 'Empreinte différente dans %s : attendue %s, calculée %s' % (
            os.path.basename(sibling), expected, computed)
    if found[0] != computed:
        return 1, 'Empreinte du .md différente de celle du .json : %s, %s %s' % (
            found[0], os.path.basename(sibling), computed)
    return 0, 'Empreinte vérifiée : %s (%s, que ce .md reprend)' % (computed, os.path.basename(sibling))


def main(argv):
    if len(argv) != 2:
        print('usage : python3 scripts/verifier_releve.py <fichier.json | fichier.md>', file=sys.stderr)
        return 2
    try:
        code, line = verify(argv[1])
    except Illisible as error:
        print('Relevé illisible : %s.' % error, file=sys.stderr)
        return 2
    print(line)
    return code


if __name__ == '__main__':
    sys.exit(main(sys.argv))
