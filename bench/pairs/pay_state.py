#!/usr/bin/python3
"""The pay-state pair's other side on SQLite: one connection running the stand-in's UPDATE, prepared
once (the module's statement cache), for each of ITEMS bills PAY-1 ... PAY-ITEMS, each in
autocommit as the component runs them.

usage: pay_state.py DATABASE ITEMS
"""
import sqlite3
import sys

UPDATE = "UPDATE Ap_CloseBill SET PayState = ? WHERE UniqueID = ? OR UniqueIDALL = ?"


def main():
    database, items = sys.argv[1], int(sys.argv[2])
    connection = sqlite3.connect(database, isolation_level=None, timeout=10)
    for i in range(1, items + 1):
        bill = f"PAY-{i}"
        connection.execute(UPDATE, ("已付款", bill, bill))
    connection.close()


if __name__ == "__main__":
    main()
