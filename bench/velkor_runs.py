"""What the start-up scripts of bench/ share: a display to run on, the
program started on a data folder until it shows its overview or ends, and the
tables of the older per-class layout."""
import os
import select
import subprocess
import sys
import time

# The tables of the older program: subjects and exams per class, no terms, no
# class links, students without photos.
OLD_LAYOUT_TABLES = """
CREATE TABLE classes (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, grade TEXT DEFAULT '',
    head_teacher TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE students (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, student_no TEXT DEFAULT '',
    name TEXT NOT NULL, gender TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE subjects (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, name TEXT NOT NULL, teacher TEXT DEFAULT '',
    full_mark REAL DEFAULT 100, sort_order INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE exams (id INTEGER PRIMARY KEY AUTOINCREMENT,
    class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE, name TEXT NOT NULL, exam_date TEXT DEFAULT '',
    batch TEXT DEFAULT '', note TEXT DEFAULT '', created_at TEXT NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT,
    exam_id INTEGER NOT NULL REFERENCES exams(id) ON DELETE CASCADE,
    student_id INTEGER NOT NULL REFERENCES students(id) ON DELETE CASCADE,
    subject_id INTEGER NOT NULL REFERENCES subjects(id) ON DELETE CASCADE,
    score REAL, updated_at TEXT, UNIQUE (exam_id, student_id, subject_id));
"""


def ensure_display(script):
    """Without a display, runs `script` again under xvfb-run (1920x1080, 96 dpi)."""
    if os.environ.get("DISPLAY"):
        return
    name = os.path.basename(script)
    if os.environ.get("VELKOR_BENCH_XVFB"):
        sys.exit(f"{name}: no display even under xvfb-run")
    os.environ["VELKOR_BENCH_XVFB"] = "1"
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -dpi 96",
                           sys.executable, os.path.abspath(script)] + sys.argv[1:])


def programs_to_compare(doc, script):
    """The program named first on the command line and the one to compare it
    with, when a second is named, as (label, absolute path) pairs; without
    any, exits with `doc`.  Makes sure there is a display."""
    if len(sys.argv) < 2:
        sys.exit(doc)
    ensure_display(script)
    programs = [("this", os.path.abspath(sys.argv[1]))]
    if len(sys.argv) > 2:
        programs.append(("other", os.path.abspath(sys.argv[2])))
    return programs


def start_program(program, folder, limit):
    """Starts `program` on the data folder `folder` and waits until it shows
    its overview (it writes a line to VELKOR_READY_FD then), ends, or `limit`
    seconds pass.  Returns (seconds, shown, first line of its standard
    output); the program is killed once it has shown its overview."""
    read_end, write_end = os.pipe()
    env = dict(os.environ, VELKOR_DATA=folder, VELKOR_NO_CRASH_DIALOG="1", VELKOR_READY_FD=str(write_end))
    began = time.perf_counter()
    proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    try:
        readable, _, _ = select.select([read_end], [], [], limit)
        took = time.perf_counter() - began
        if readable and os.read(read_end, 64):
            return took, True, ""
        try:
            proc.wait(timeout=max(0.0, limit - took))
        except subprocess.TimeoutExpired:
            return time.perf_counter() - began, False, f"(no overview within {limit:.0f} s)"
        took = time.perf_counter() - began
        report = proc.stdout.read().decode("utf-8", "replace").strip().splitlines()
        return took, False, report[0] if report else f"(status {proc.returncode})"
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        os.close(read_end)
