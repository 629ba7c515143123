#!/usr/bin/env python3
"""Start-up on a data file of the older per-class layout, which the program
upgrades as it opens it, at three sizes, beside a second program.

    python3 bench/upgrade_bench.py build/velkor [/work/prev/build/velkor]

Each file is written here (python3's sqlite3) in the layout of the older
program: subjects and exams per class, no terms, no class links, students
without photos.  A class has 40 students, 9 subjects and 40 exams, each
student a score in every subject of every exam; the sizes differ in the
number of classes (3, 30, 90: about 43,000, 430,000 and 1.3 million scores).
Exams were added for every class in turn, so their ids interleave by class;
subjects were added class by class.

What is timed, from starting the process with a fresh copy of the file in a
data folder of its own, until the overview shows its figures (the program
writes a line to VELKOR_READY_FD then):
  upgrade  the first start, which upgrades the file
  again    a second start on the file the first one left (the floor)
RUNS (default 3) sets the number of runs per program and size; a program
that has not shown its overview within LIMIT seconds (default 900) is
reported as such and not run again at larger sizes.  Without a display the
script runs itself under xvfb-run.
"""
import os
import shutil
import sqlite3
import statistics
import tempfile

from velkor_runs import OLD_LAYOUT_TABLES, programs_to_compare, start_program

SIZES = [("43k", 3), ("430k", 30), ("1.3M", 90)]
STUDENTS, SUBJECTS, EXAMS = 40, 9, 40
SUBJECT_NAMES = ["语文", "数学", "英语", "物理", "化学", "生物", "历史", "地理", "政治"]

def make_old_file(path, classes):
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript(OLD_LAYOUT_TABLES)
    db.execute("BEGIN")
    stamp = "2022-09-01 08:00:00"
    for c in range(classes):
        db.execute("INSERT INTO classes (id, name, created_at) VALUES (?,?,?)", (c + 1, f"{c + 1}班", stamp))
        db.executemany("INSERT INTO students (id, class_id, student_no, name, created_at) VALUES (?,?,?,?,?)",
                       [(c * STUDENTS + s + 1, c + 1, f"{s + 1:02d}", f"学生{c + 1}-{s + 1}", stamp)
                        for s in range(STUDENTS)])
        db.executemany("INSERT INTO subjects (id, class_id, name, teacher, full_mark, sort_order, created_at) "
                       "VALUES (?,?,?,?,?,?,?)",
                       [(c * SUBJECTS + j + 1, c + 1, SUBJECT_NAMES[j], f"老师{j}", 100 + (j < 3) * 50, j + 1, stamp)
                        for j in range(SUBJECTS)])
    for k in range(EXAMS):
        db.executemany("INSERT INTO exams (id, class_id, name, exam_date, created_at) VALUES (?,?,?,?,?)",
                       [(k * classes + c + 1, c + 1, f"第{k + 1}次考试", f"20{22 + k // 10}-{k % 10 + 1:02d}-15", stamp)
                        for c in range(classes)])
    rows = []
    for k in range(EXAMS):
        for c in range(classes):
            exam = k * classes + c + 1
            for s in range(STUDENTS):
                student = c * STUDENTS + s + 1
                for j in range(SUBJECTS):
                    rows.append((exam, student, c * SUBJECTS + j + 1, float((student * 7 + j * 13 + k) % 101), stamp))
        if len(rows) > 200000:
            db.executemany("INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) "
                           "VALUES (?,?,?,?,?)", rows)
            rows = []
    db.executemany("INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) VALUES (?,?,?,?,?)", rows)
    db.execute("COMMIT")
    n = db.execute("SELECT COUNT(*) FROM scores").fetchone()[0]
    db.close()
    return n


def start(program, folder, limit):
    """Seconds until the overview shows, or None when the program ended or
    took longer than `limit`."""
    took, shown, _ = start_program(program, folder, limit)
    return took if shown else None


def main():
    programs = programs_to_compare(__doc__, __file__)
    runs = int(os.environ.get("RUNS", "3"))
    limit = float(os.environ.get("LIMIT", "900"))
    for label, program in programs:
        print(f"== {label}: {program}")
    too_slow = set()
    with tempfile.TemporaryDirectory() as tmp:
        for size, classes in SIZES:
            old = os.path.join(tmp, f"old_{size}.db")
            n = make_old_file(old, classes)
            for label, program in programs:
                if label in too_slow:
                    print(f"{label:6s} {size:5s} ({n} scores): skipped, slower than {limit:.0f} s at a smaller size")
                    continue
                upgrade, again = [], []
                for _ in range(runs):
                    folder = tempfile.mkdtemp(dir=tmp)
                    shutil.copyfile(old, os.path.join(folder, "velkor.db"))
                    t = start(program, folder, limit)
                    if t is None:
                        too_slow.add(label)
                        break
                    upgrade.append(t)
                    again.append(start(program, folder, limit))
                    shutil.rmtree(folder)
                if not upgrade:
                    print(f"{label:6s} {size:5s} ({n} scores): no overview within {limit:.0f} s")
                    continue
                print(f"{label:6s} {size:5s} ({n:7d} scores): upgrade median {statistics.median(upgrade):7.2f} s "
                      f"(min {min(upgrade):.2f}, max {max(upgrade):.2f}), again median "
                      f"{statistics.median(again):5.2f} s  ({len(upgrade)} runs)", flush=True)


if __name__ == "__main__":
    main()
