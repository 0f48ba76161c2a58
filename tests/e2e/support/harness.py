"""Shared pieces of the end-to-end tests.

Each test runs the real shell binary (the loopback test build) under the
headless session that scripts/test.sh provides (DISPLAY, a window manager, a
session bus, a keyring), with a private HOME per test and a loopback test
site on the port the test build was compiled with. Every wait has a timeout;
every process started here is stopped here.
"""

# The helpers live in modules by job; this module gathers them, so a test
# imports what it needs from one place.
from basics import *  # noqa: F401,F403
from certificates import *  # noqa: F401,F403
from desktop import *  # noqa: F401,F403
from processes import *  # noqa: F401,F403
from session import *  # noqa: F401,F403
from sites import *  # noqa: F401,F403
