"""The comparison side of io_bench: the same reads and writes done with
openpyxl (and Python's csv module for the CSV files).

    python3 openpyxl_bench.py TASK PATH REPEATS

prints one line per repetition with the seconds it took. Data are built
before the clock starts, by the same formulas as bench/io_bench.cpp.
"""
import csv
import sys
import time

SURNAMES = "赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜"
GIVEN = "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂辉"
HEADERS = ["学号", "姓名", "语文", "数学", "英语", "总分", "名次", "名次变化", "与均分差", "状态"]
STATES = ["进步", "退步", "持平", "缺考"]
SECTIONS, ROWS = 6, 2000


def name(i):
    return SURNAMES[i % len(SURNAMES)] + GIVEN[(i * 7) % len(GIVEN)] + GIVEN[(i * 13 + 5) % len(GIVEN)]


def section_rows(s):
    rows = []
    for i in range(ROWS):
        a = ((i * 37 + s * 11) % 1000) / 10.0
        b = ((i * 53 + s * 17) % 1000) / 10.0
        c = ((i * 71 + s * 23) % 1000) / 10.0
        total = a + b + c
        rows.append(["2024%04d" % i, name(i), a, b, c, total, i + 1, (i * 7) % 11 - 5,
                     total - 150.0, STATES[i % 4]])
    return rows


def write_openpyxl(path):
    from openpyxl import Workbook
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
    data = [("成绩%d" % s, section_rows(s)) for s in range(SECTIONS)]
    thin = Side(style="thin", color="FFD6DEE8")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    stripe = PatternFill("solid", fgColor="FFF3F6FB")
    title_font = Font(name="微软雅黑", size=14, bold=True, color="FFFFFFFF")
    title_fill = PatternFill("solid", fgColor="FF1E3A5F")
    header_font = Font(name="微软雅黑", size=10, bold=True, color="FFFFFFFF")
    header_fill = PatternFill("solid", fgColor="FF2563EB")
    body = Font(name="微软雅黑", size=10, color="FF243247")
    left = Alignment(horizontal="left", vertical="center", indent=1)
    right = Alignment(horizontal="right", vertical="center", indent=1)
    center = Alignment(horizontal="center", vertical="center")
    start = time.perf_counter()
    wb = Workbook()
    wb.remove(wb.active)
    for title, rows in data:
        ws = wb.create_sheet(title)
        ws.append([title])
        ws.append(["副标题"])
        ws.append(HEADERS)
        ws.merge_cells(start_row=1, start_column=1, end_row=1, end_column=len(HEADERS))
        ws.merge_cells(start_row=2, start_column=1, end_row=2, end_column=len(HEADERS))
        ws["A1"].font, ws["A1"].fill = title_font, title_fill
        for cell in ws[3]:
            cell.font, cell.fill, cell.border, cell.alignment = header_font, header_fill, border, center
        for n, row in enumerate(rows, start=4):
            ws.append(row)
            striped = n % 2 == 1
            for cell in ws[n]:
                cell.font, cell.border = body, border
                cell.alignment = right if isinstance(cell.value, (int, float)) else left
                if striped:
                    cell.fill = stripe
        ws.freeze_panes = "A4"
        ws.auto_filter.ref = "A3:J%d" % (len(rows) + 3)
        for col in "ABCDEFGHIJ":
            ws.column_dimensions[col].width = 12
    wb.save(path)
    return time.perf_counter() - start


def read_openpyxl(path):
    from openpyxl import load_workbook
    start = time.perf_counter()
    wb = load_workbook(path, read_only=True)
    ws = wb.worksheets[0]
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    wb.close()
    assert len(rows) >= 5000
    return time.perf_counter() - start


def write_csv_sections(path):
    data = [("成绩%d" % s, section_rows(s)) for s in range(SECTIONS)]
    start = time.perf_counter()
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.writer(f)
        for k, (title, rows) in enumerate(data):
            if k:
                w.writerow([])
            w.writerow(["【%s】" % title])
            w.writerow(HEADERS)
            w.writerows(rows)
    return time.perf_counter() - start


def read_csv(path):
    start = time.perf_counter()
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = [[c.strip() for c in r] for r in csv.reader(f)]
    assert len(rows) >= 5000
    return time.perf_counter() - start


TASKS = {"write_xlsx": write_openpyxl, "read_xlsx": read_openpyxl,
         "write_csv": write_csv_sections, "read_csv": read_csv}

if __name__ == "__main__":
    task, path, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
    for _ in range(repeats):
        print("%.9f" % TASKS[task](path), flush=True)
