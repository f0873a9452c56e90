# The stand-in host on Windows: its directory over ODBC, its COM login component and facades.
