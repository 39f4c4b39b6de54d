#!/usr/bin/python3
"""Writes the review report of quillmar's outputs; see --help."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from review_report.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
