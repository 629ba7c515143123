#!/usr/bin/env python3
"""Start-up of the program while another program holds a lock on its data
file: a table of lock kinds x how long the lock is held, for a file in the
current layout, one in the current layout that lacks an index (so that a step
of the open has something to write) and one in an older layout, in the
rollback-journal and in the WAL journal mode.

    python3 bench/open_locked.py build/velkor [/work/prev/build/velkor]

A helper process (python3's sqlite3) takes the lock and says when it holds
it; the program is then started with a data folder of its own (a fresh copy
of the file each run) and watched until it shows its overview (it writes a
line to VELKOR_READY_FD) or ends.  Each cell gives what happened and after
how long: "opened 0.31 s", or "refused 5.02 s" with the first line of its
report.  A second program, when given, runs the same cases beside it.

Lock kinds:
  immediate   BEGIN IMMEDIATE: others may read, not write
  exclusive   BEGIN EXCLUSIVE: others may neither read nor (rollback journal) write
  reader      a read transaction: others may write but not commit
  committing  a writer waiting to commit behind a reader (PENDING): others
              may not begin to read (rollback journal only)

LAYOUTS (default "current,stale,old") chooses the files.  Without a display
the script runs itself under xvfb-run.
"""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

from velkor_runs import OLD_LAYOUT_TABLES, programs_to_compare, start_program

HOLDS = [("0.3 s", 0.3), ("3 s", 3.0), ("held on", 8.0)]
KINDS = ["immediate", "exclusive", "reader", "committing"]

OLD_LAYOUT = OLD_LAYOUT_TABLES + """
INSERT INTO classes (id, name, created_at) VALUES (1, '一班', '2023-09-01 08:00:00');
INSERT INTO students (id, class_id, name, created_at) VALUES (1, 1, '张三', 'x'), (2, 1, '李四', 'x');
INSERT INTO subjects (id, class_id, name, created_at) VALUES (1, 1, '语文', 'x');
INSERT INTO exams (id, class_id, name, created_at) VALUES (1, 1, '期中', 'x');
INSERT INTO scores (exam_id, student_id, subject_id, score) VALUES (1, 1, 1, 90), (1, 2, 1, 80);
"""

HELPER = r"""
import sqlite3, sys, threading, time
path, kind, hold = sys.argv[1], sys.argv[2], float(sys.argv[3])
def conn(timeout=60):
    return sqlite3.connect(path, timeout=timeout, isolation_level=None, check_same_thread=False)
if kind in ("immediate", "exclusive"):
    c = conn()
    c.execute("BEGIN " + kind.upper())
    print("held", flush=True)
    time.sleep(hold)
    c.execute("ROLLBACK")
elif kind == "reader":
    c = conn()
    c.execute("BEGIN")
    c.execute("SELECT COUNT(*) FROM sqlite_master").fetchall()
    print("held", flush=True)
    time.sleep(hold)
    c.execute("COMMIT")
elif kind == "committing":
    reader, writer = conn(), conn(timeout=hold + 60)
    reader.execute("BEGIN")
    reader.execute("SELECT COUNT(*) FROM sqlite_master").fetchall()
    writer.execute("BEGIN IMMEDIATE")
    writer.execute("PRAGMA user_version=7")
    done = threading.Thread(target=lambda: writer.execute("COMMIT"))
    done.start()
    probe = conn(timeout=0)
    while True:  # until the writer waits for the reader, holding PENDING: no new reader gets in
        try:
            probe.execute("SELECT COUNT(*) FROM sqlite_master").fetchall()
            time.sleep(0.001)
        except sqlite3.OperationalError:
            break
    print("held", flush=True)
    time.sleep(hold)
    reader.execute("COMMIT")
    done.join()
"""


def make_old_files(tmp):
    """A file of the older layout in each journal mode."""
    files = {}
    for mode in ("delete", "wal"):
        old = os.path.join(tmp, f"old_{mode}.db")
        c = sqlite3.connect(old, isolation_level=None)
        c.execute(f"PRAGMA journal_mode={mode}")
        c.executescript(OLD_LAYOUT)
        c.close()
        files[("old", mode)] = old
    return files


def current_copy(tmp, label, program, mode, old):
    """The file of the older layout as `program` leaves it after a first open."""
    folder = os.path.join(tmp, f"made_{label}_{mode}")
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(old, os.path.join(folder, "velkor.db"))
    outcome, _ = run_program(program, folder)
    if not outcome.startswith("opened"):
        sys.exit(f"{program}: cannot make a current file: {outcome}")
    path = os.path.join(folder, "velkor.db")
    c = sqlite3.connect(path, isolation_level=None)
    c.execute("PRAGMA wal_checkpoint(TRUNCATE)")  # the program was killed: its WAL is still there
    c.close()
    return path


def run_program(program, folder, limit=40.0):
    took, shown, report = start_program(program, folder, limit)
    return (f"opened {took:5.2f} s", "") if shown else (f"refused {took:5.2f} s", report)


def one_case(tmp, program, source, kind, hold):
    folder = tempfile.mkdtemp(dir=tmp)
    path = os.path.join(folder, "velkor.db")
    shutil.copyfile(source, path)
    for suffix in ("-wal", "-shm"):
        if os.path.exists(source + suffix):
            shutil.copyfile(source + suffix, path + suffix)
    helper = subprocess.Popen([sys.executable, "-c", HELPER, path, kind, str(hold)], stdout=subprocess.PIPE)
    try:
        if helper.stdout.readline().strip() != b"held":
            sys.exit("the helper could not take its lock")
        return run_program(program, folder)
    finally:
        helper.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    programs = programs_to_compare(__doc__, __file__)
    with tempfile.TemporaryDirectory() as tmp:
        layouts = os.environ.get("LAYOUTS", "current,stale,old").split(",")
        files = make_old_files(tmp)
        sources = {}
        for label, program in programs:
            for mode in ("delete", "wal"):
                sources[(label, "old", mode)] = files[("old", mode)]
                current = current_copy(tmp, label, program, mode, files[("old", mode)])
                sources[(label, "current", mode)] = current
                stale = current[:-len(".db")] + "_stale.db"
                shutil.copyfile(current, stale)
                c = sqlite3.connect(stale, isolation_level=None)
                c.execute("DROP INDEX idx_scores_exam_updated")
                c.close()
                sources[(label, "stale", mode)] = stale
        for label, program in programs:
            print(f"== {label}: {program}")
        print(f"{'file':16s} {'lock':11s} {'held':8s} " + "  ".join(f"{label:32s}" for label, _ in programs))
        for layout in layouts:
            for mode in ("delete", "wal"):
                for kind in KINDS:
                    if kind == "committing" and mode == "wal":
                        continue  # a WAL file has no PENDING lock
                    for hold_name, hold in HOLDS:
                        cells = []
                        for label, program in programs:
                            outcome, report = one_case(tmp, program, sources[(label, layout, mode)], kind, hold)
                            cells.append(f"{outcome} {report[:20]}")
                        print(f"{layout + ' ' + mode:16s} {kind:11s} {hold_name:8s} " +
                              "  ".join(f"{c:32s}" for c in cells), flush=True)


if __name__ == "__main__":
    main()
