#!/usr/bin/env python3
"""The channel store broken while the service runs, and a read-only store at
the start, on the sample air, inside network and mount namespaces of their own.

  store_faults.py BUILD_DIR ROOT GROUP

  removed        the channel file removed during a whole scan: 116 carries -1
                 and a line says why; the next single scan opens a new file
                 and stores (117 with 1); after a restart 27 plays from it
  replaced       the same with the file replaced by `mv` during the scan
  readonly       the data folders remounted read-only while 27 plays: a
                 single scan answers 117 with 0, a whole scan 116 with -1, a
                 guide update 126 with 0, each with a line; 27 still plays;
                 remounted writable: the next single scan stores, and after a
                 restart 27 plays
  readonly_start the data folder read-only when the service starts: the
                 stored list is opened read-only, read and played; scans are
                 refused with a line; remounted writable: the next single scan
                 stores, and after a restart 27 plays

The read-only folders are read-only bind mounts over themselves (root ignores
file modes), so the script runs itself again in a mount namespace of its own.
Every process started here is stopped by its id.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from svcrig import Rig  # noqa: E402
import channel_rows  # noqa: E402
from svc_harness import check, empty_folder, finish  # noqa: E402

BUILD, ROOT, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
AIR = os.path.join(ROOT, "sim", "air")
DATA = os.path.join(ROOT, "kvo_data")
SHM = os.path.join(ROOT, "dev", "shm")
DB = os.path.join(DATA, "ISDBT_CH_HOME.db")
CH21, CH27 = 20, 26                    # plan indexes of the sample channels
UHF = 1 << 1                           # band 1: channels 13 to 62
COLUMNS = "channelNumber, serviceID, serviceType, threedigitNumber"


def in_own_mount_namespace():
    """Runs this script again under `unshare -m` (once); False when that is not possible here."""
    if os.environ.get("KVO_STORE_FAULTS_NS") == "1":
        return True
    env = dict(os.environ, KVO_STORE_FAULTS_NS="1")
    argv = ["unshare", "-m", "--propagation", "private", sys.executable, os.path.realpath(__file__),
            *sys.argv[1:]]
    try:
        rc = subprocess.call(argv, env=env)
    except OSError as e:
        print("no mount namespace (%s)" % e)
        return False
    sys.exit(rc)


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def read_only(folder, on):
    """A read-only bind mount of FOLDER over itself (on), or that mount taken away.
    The folder's own mount cannot be remounted read-only while the service holds
    files in it open for writing: the mount over it makes every path in it
    read-only, as a remount does for the files opened after it."""
    if on:
        os.makedirs(folder, exist_ok=True)
        mount("--bind", folder, folder)
        mount("-o", "remount,ro,bind", folder, folder)
    else:
        subprocess.run(["umount", "-l", folder], check=True)


def rows():
    return channel_rows.rows(DB, COLUMNS)


def channels():
    return {r[0] for r in rows()}


def remove_profiles():
    for name in os.listdir(AIR) if os.path.isdir(AIR) else ():
        if name.endswith(".profile"):
            path = os.path.join(AIR, name)
            if os.path.islink(path) or os.path.isfile(path):
                os.unlink(path)


def fresh_data():
    empty_folder(DATA)


def start(what="pelmora"):
    rig = Rig(BUILD, ROOT)
    check(rig.wait_line(r"\[kvo_pvl_proc_thread_task\] TID", 30) is not None, what + " starts")
    return rig


def scan_one(rig, channel=CH27, seconds=60):
    t = rig.now()
    rig.send(145, channel, 0, 1)
    return t, rig.wait_note(117, seconds, t)


def full_scan(rig, during=None, seconds=240):
    """A whole scan of the UHF band; DURING runs once ch 21 is tuned. (start time, 116 note)."""
    t = rig.now()
    rig.send(16, 0, 0, 10, UHF)
    if during is not None:
        tuned = rig.wait_line(r"kvo_tuner_select_channel\] set \(%d\)ch" % CH21, seconds, t)
        check(tuned is not None, "the whole scan tunes ch 21")
        during()
    return t, rig.wait_note(116, seconds, t)


def set_channel(rig, channel=CH27):
    full = [r[3] for r in rows() if r[0] == channel and r[2] == 0x01]
    t = rig.now()
    rig.send(49, channel, full[0] if full else 101, 0, 0, 0)
    return rig.wait_note(120, 30, t)


def plays_after_restart(what):
    """A new service: 27's rows are in the file and a set of 27 plays."""
    rig = start("%s: the restarted service" % what)
    try:
        check(CH27 in channels(), "%s: 27's rows survive the restart (%s)" % (what, sorted(channels())))
        done = set_channel(rig)
        check(done is not None and done[2] == [1], "%s: after the restart 27 plays (120: %s)" % (what, done))
    finally:
        rig.stop()


def moved(what, fault):
    """The channel file taken away by FAULT during a whole scan, then a single scan."""
    fresh_data()
    rig = start()
    try:
        t, done = scan_one(rig)
        check(done is not None and done[2] == [1], "%s: the first scan of 27 stores (117: %s)" % (what, done))
        t, done = full_scan(rig, fault)
        check(done is not None and done[2] == [-1], "%s during a whole scan: 116 carries -1 (%s)" % (what, done))
        # Why depends on when the file went: before a row was written (its
        # writes fail) or between the writes and the commit (it moved).
        check(rig.find_line(r"kvo_db_end_channel_list\] (the file was removed or replaced on the way|"
                            r"some of its writes failed): the new list is not stored", t)
              is not None, "%s: one line says the list is not stored, and why" % what)
        t, done = scan_one(rig)
        check(done is not None and done[2] == [1], "%s: the next scan of 27 stores (117: %s)" % (what, done))
        check(rig.find_line(r"was removed or replaced since it was opened: opened again", t) is not None,
              "%s: a line says the store is opened again" % what)
    finally:
        rig.stop()
    plays_after_restart(what)


def removed():
    moved("removed", lambda: os.unlink(DB))


def replaced():
    def swap():
        shutil.copyfile(DB, DB + ".new")
        os.rename(DB + ".new", DB)
    moved("replaced", swap)


def refused(rig, what):
    """Scans refused on a read-only store, each with its failure value and a line; 27 still plays."""
    t, done = scan_one(rig)
    check(done is not None and done[2] == [0], "%s: a single scan answers 117 with 0 (%s)" % (what, done))
    check(rig.find_line(r"proc_scan_one\] the channel store cannot be written: no scan", t) is not None,
          "%s: a line says the single scan is refused" % what)
    t, done = full_scan(rig)
    check(done is not None and done[2] == [-1], "%s: a whole scan answers 116 with -1 (%s)" % (what, done))
    check(rig.find_line(r"kvo_manager_tuner_scan\] the channel store cannot be written: no scan", t) is not None,
          "%s: a line says the whole scan is refused" % what)
    errors = [line for tt, line in rig.lines if tt >= t and "attempt to write a readonly database" in line]
    check(not errors, "%s: no write is tried (%d write errors)" % (what, len(errors)))
    done = set_channel(rig)
    check(done is not None and done[2] == [1], "%s: 27 is read from the store and plays (120: %s)" % (what, done))


def repaired(rig, what, folders):
    for folder in folders:
        read_only(folder, False)
    t, done = scan_one(rig)
    check(done is not None and done[2] == [1], "%s, writable again: the scan of 27 stores (117: %s)" % (what, done))


def readonly():
    what = "read-only while running"
    fresh_data()
    rig = start()
    try:
        t, done = scan_one(rig)
        check(done is not None and done[2] == [1], "the first scan of 27 stores (117: %s)" % (done,))
        done = set_channel(rig)
        check(done is not None and done[2] == [1], "27 plays (120: %s)" % (done,))
        for folder in (DATA, SHM):
            read_only(folder, True)
        t = rig.now()
        rig.send(149, 0, 0, 0, 0, 0)
        done = rig.wait_note(126, 30, t)
        check(done is not None and done[2] == [0], "%s: a guide update answers 126 with 0 (%s)" % (what, done))
        check(rig.find_line(r"EPGDB_UpdateAll\] .* cannot be written: the guide is not updated", t) is not None,
              "%s: a line says the guide is not updated" % what)
        refused(rig, what)
        repaired(rig, what, (DATA, SHM))
    finally:
        rig.stop()
    plays_after_restart(what)


def readonly_start():
    what = "read-only at the start"
    fresh_data()
    rig = start()
    try:
        t, done = scan_one(rig)
        check(done is not None and done[2] == [1], "the first scan of 27 stores (117: %s)" % (done,))
    finally:
        rig.stop()
    read_only(DATA, True)
    rig = start("%s: pelmora" % what)
    try:
        check(rig.wait_line(r"ISDBT_CH_HOME.db cannot be written: opened read-only", 20) is not None,
              "%s: a line says the list is opened read-only (%s)"
              % (what, [l for _, l in rig.lines if "ISDBT_CH_HOME" in l][:6]))
        refused(rig, what)
        repaired(rig, what, (DATA,))
    finally:
        rig.stop()
    plays_after_restart(what)


if not in_own_mount_namespace():
    print("SKIP: no mount namespace can be made here")
    sys.exit(0)
remove_profiles()
{"removed": removed, "replaced": replaced, "readonly": readonly, "readonly_start": readonly_start}[GROUP]()
finish(os.path.join(ROOT, "tmp", "pelmora.log"), 150)
