#!/usr/bin/env python3
"""Builds a broadcast whose PSI/SI tables repeat at other intervals than
their usual ones: every few tens of milliseconds (all a channel scan waits for
within its first 250 ms wait), or as given.

  fast_tables.py DESCRIPTION.toml OUT.ts CACHE_DIR [TABLE=SECONDS ...]

TABLE is one of pat, pmt, nit, sdt, bit, ...; without any, the scan's tables
repeat every 30 to 40 ms.

KVO_TOOLS_DIR names the folder with kvo-chplan. The media come from CACHE_DIR
(the sample air's cache: nothing is encoded again for a sample description).
"""
import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "kvo-broadcast"))
from kvobroadcast import build, cli  # noqa: E402

given = dict((name, float(seconds)) for name, seconds in (a.split("=") for a in sys.argv[4:]))
build.INTERVALS.update(given or dict(pat=0.03, pmt=0.03, nit=0.04, sdt=0.04, bit=0.04))
sys.exit(cli.broadcast_main([sys.argv[1], sys.argv[2], "--cache", sys.argv[3]]))
