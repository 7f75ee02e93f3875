"""What the test-time tools share: the JUnit files named on their command line."""
import os
import xml.etree.ElementTree as ET


def named_files(specs):
    """(kind, path) of each KIND=FILE whose file exists."""
    for spec in specs:
        kind, _, path = spec.partition("=")
        if path and os.path.exists(path):
            yield kind, path


def root_of(path):
    """The root element of a JUnit file, None when it cannot be read."""
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return None
