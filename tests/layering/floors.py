#!/usr/bin/python3
"""Checks that the floors are told as they are built.

    floors.py --source DIR --house HOUSE.txt

HOUSE.txt (written by tests/layering/CMakeLists.txt) holds one line per
library of src/ and the program: "TARGET FOLDER/ LINK,LINK,...", the links
being those among the same targets. The README's floor table ("| floor |
folder | library | links |" under "Layout of the code") must name the same
targets in the same folders with the same links, every link must go to a
lower floor, and the header comment of each folder's CMakeLists.txt must name
that folder's floor ("Floor N") and no other. Prints every disagreement and
exits 1 when there is one.
"""

import argparse
import os
import re
import sys

ROW = re.compile(r"^\| *(\d+) *\| *`([^`]+)` *\| *`([^`]+)`[^|]* *\|([^|]*)\| *$")


def read_table(readme):
    """{target: (floor, folder, {links})} of the README's floor table."""
    table, in_table = {}, False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^\| *floor *\| *folder *\| *library *\|", line):
                in_table = True
                continue
            if not in_table:
                continue
            if not line.startswith("|"):
                break
            if re.match(r"^\|[-| ]+\|$", line):
                continue
            row = ROW.match(line)
            if not row:
                raise ValueError(f"a row of the floor table that does not read: {line}")
            floor, folder, target, links = row.groups()
            table[target] = (int(floor), folder, set(re.findall(r"`([^`]+)`", links)))
    return table


def read_house(path):
    """{target: (folder, {links})} as built."""
    house = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ")
            if len(parts) >= 2:
                links = parts[2] if len(parts) > 2 else ""
                house[parts[0]] = (parts[1], {l for l in links.split(",") if l})
    return house


def header_floors(cmakelists):
    """The floors ("Floor N") named in the comment at the top of a CMakeLists.txt."""
    floors = []
    with open(cmakelists, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                break
            floors += [int(n) for n in re.findall(r"\bFloor (\d+)\b", line)]
    return floors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--house", required=True)
    args = parser.parse_args()

    failures = []
    try:
        table = read_table(os.path.join(args.source, "README.md"))
    except ValueError as error:
        table = {}
        failures.append(str(error))
    if not table:
        failures.append("README.md holds no floor table")
    house = read_house(args.house)

    for target in sorted(house.keys() - table.keys()):
        failures.append(f"{target} ({house[target][0]}) is built but not in the README's floors")
    for target in sorted(table.keys() - house.keys()):
        failures.append(f"{target} is in the README's floors but not built")

    for target in sorted(house.keys() & table.keys()):
        folder, links = house[target]
        floor, told_folder, told_links = table[target]
        if told_folder != folder:
            failures.append(f"{target}: the README places it in {told_folder}, it is in {folder}")
        if told_links != links:
            failures.append(f"{target}: the README says it links {sorted(told_links) or 'none'}, "
                            f"it links {sorted(links) or 'none'}")
        for link in sorted(links & table.keys()):
            if table[link][0] >= floor:
                failures.append(f"{target} (floor {floor}) links {link}, "
                                f"which is not below it (floor {table[link][0]})")
        cmakelists = os.path.join(args.source, "src", folder, "CMakeLists.txt")
        named = header_floors(cmakelists)
        if named != [floor] * len(named) or not named:
            failures.append(f"src/{folder}CMakeLists.txt: its header names the floors "
                            f"{named or 'none'}, the README floor {floor} for {target}")

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(f"floors: {len(table)} libraries, as the README tells them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
