"""Checks that README.md shows readme_example.cpp as it is, and after it what the built program prints.

    python tests/consumer/check_readme_example.py PROGRAM
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")


def indented(text):
    """text as a Markdown code block: every line that is not empty indented by four spaces."""
    return "".join("    " + line if line.strip() else line for line in text.splitlines(keepends=True))


def main():
    with open(README) as f:
        readme = f.read()
    with open(os.path.join(HERE, "readme_example.cpp")) as f:
        source = indented(f.read())
    output = indented(subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout)
    start = readme.find(source)
    if start < 0:
        return "check_readme_example: README.md does not show tests/consumer/readme_example.cpp as it is"
    if not output.strip() or readme.find(output, start + len(source)) < 0:
        return f"check_readme_example: README.md does not show what the program prints:\n{output}"
    return 0


if __name__ == "__main__":
    sys.exit(main())
