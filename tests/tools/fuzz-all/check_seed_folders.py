#!/usr/bin/env python3
"""Checks BUILD/fuzz-seeds: every entry of every harness's folder leads to a
regular file (no script or licence note among them), and the harnesses given
seed folders of this repository got files from them."""
import os
import sys

# Harnesses whose seeds are folders of the source tree (at least this many files).
FROM_FOLDERS = {"aac_fuzz": 10, "avout_vdec_vpu_fuzz": 3,
                "mp2_fuzz": 5, "mp3_fuzz": 5, "ui_settings_fuzz": 3, "si_metadata_fuzz": 4}


def main():
    top = sys.argv[1]
    bad = []
    for harness in sorted(os.listdir(top)):
        folder = os.path.join(top, harness)
        entries = os.listdir(folder)
        for e in entries:
            if not os.path.isfile(os.path.join(folder, e)):
                bad.append(f"{harness}/{e}: not a file")
            elif e.endswith((".sh", ".py")) or "LICENSE" in e:
                bad.append(f"{harness}/{e}: not a seed")
        want = FROM_FOLDERS.get(harness, 0)
        if len(entries) < want:
            bad.append(f"{harness}: {len(entries)} seed files, at least {want} expected")
    for b in bad:
        print(b)
    print(f"{len(os.listdir(top))} seed folders checked, {len(bad)} problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
