"""The stored channel list as the scan scripts compare it: its rows in a fixed
order (row ids aside), and a marking row that makes an old list differ from
any list a scan could store."""
import os
import sqlite3


def rows(db_path, columns):
    """The rows of the channels table (the named columns), sorted; [] without a store."""
    if not os.path.isfile(db_path):
        return []
    db = sqlite3.connect(db_path, timeout=10)
    try:
        return sorted(db.execute("SELECT %s FROM channels" % columns).fetchall(), key=repr)
    finally:
        db.close()


def mark(db_path, row, columns):
    """Adds the marking row (plan index, service id) unless it is there; the list."""
    db = sqlite3.connect(db_path, timeout=10)
    try:
        with db:
            if db.execute("SELECT COUNT(*) FROM channels WHERE channelNumber=%d AND serviceID=%d"
                          % row).fetchone()[0] == 0:
                db.execute("INSERT INTO channels (channelNumber, serviceID, serviceType, PMT_PID, videoPID, "
                           "audioPID, TStreamID, channelName) VALUES (%d, %d, 1, 496, 256, 272, 1, 'old')"
                           % row)
    finally:
        db.close()
    return rows(db_path, columns)
