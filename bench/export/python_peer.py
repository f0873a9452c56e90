#!/usr/bin/python3
"""A Python peer of the party export, for the export benchmark: the same SELECT through pyodbc,
the same length rules (bytes in code page 936: name and abbreviation at most 50, mobile number at
most 11; a row that fails one is left out and reported on standard error), the same reply built
with ElementTree and written to standard output. The connection string comes from the environment
(QUORVANE_PEER_CONNECTION), so that a password never shows in the process list.

usage: python_peer.py STATEMENT
"""
import os
import sys
import xml.etree.ElementTree as ET

import pyodbc

ELEMENTS = ["Code", "Name", "Abbreviation", "Bank", "Account", "Address", "Phone", "Fax",
            "Handset", "Email", "GUID"]
ALIASES = ELEMENTS[:-1] + ["UniqueID"]
# (measured element, limit in bytes, element that names the row, message tail), in order.
RULES = [("Name", 50, "Name", ")的名称超长，无法导入。"),
         ("Abbreviation", 50, "Abbreviation", ")的简称超长，无法导入。"),
         ("Handset", 11, "Name", ")的手机位数超长，无法导入。")]


def cp936_length(text):
    return len(text.encode("gbk", errors="replace"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    connection = pyodbc.connect(os.environ["QUORVANE_PEER_CONNECTION"], autocommit=True)
    connection.setdecoding(pyodbc.SQL_CHAR, encoding="utf-8")
    connection.setencoding(encoding="utf-8")
    cursor = connection.cursor()
    cursor.execute(sys.argv[1])
    columns = [next(i for i, d in enumerate(cursor.description) if d[0].lower() == a.lower())
               for a in ALIASES]
    doc = ET.Element("Doc")
    value = ET.SubElement(doc, "ReturnValue")
    problems = []
    accepted = 0
    while True:
        rows = cursor.fetchmany(1000)
        if not rows:
            break
        for row in rows:
            texts = {e: (row[c] if row[c] is not None else "") for e, c in zip(ELEMENTS, columns)}
            failed = next((r for r in RULES if cp936_length(texts[r[0]]) > r[1]), None)
            if failed:
                problems.append("客户(" + texts[failed[2]] + failed[3])
                continue
            records = ET.SubElement(value, "Records")
            for element in ELEMENTS:
                ET.SubElement(records, element).text = texts[element]
            accepted += 1
    if accepted:
        sys.stdout.write(ET.tostring(doc, encoding="unicode"))
    sys.stderr.write("\r\n".join(problems))


if __name__ == "__main__":
    main()
