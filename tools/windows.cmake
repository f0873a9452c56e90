# The command-line tools on Windows.
