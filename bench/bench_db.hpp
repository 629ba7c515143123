// A large, realistic database for the benchmarks: a school year and a half of
// a whole grade group.  At its usual size (1x) 30 classes of 50 students, 12
// subjects enabled in every class, 3 terms of 8 exam batches each enabled in
// every class, and every score entered (about 1 % absences): 432,000 score
// records.  BenchSize scales it: 10x is 300 classes (4.32 million scores),
// the records of a whole school kept for years, so that a view whose cost
// grows with the file shows it.
//
// The content is the same on every run: names, numbers, dates, scores and
// time stamps all come from a fixed-seed generator.  The 1x file is the same
// as it always was.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "velkor/core/db.hpp"

namespace velkor::bench {

inline constexpr int kClasses = 30;
inline constexpr int kStudentsPerClass = 50;
inline constexpr int kExamsPerTerm = 8;
inline constexpr int kTerms = 3;

// How large a benchmark database is.
struct BenchSize {
  int classes = kClasses;
  int terms = kTerms;
  int exams_per_term = kExamsPerTerm;
  // The usual file times `factor` in classes (1x: 30 classes, 10x: 300).
  static BenchSize scaled(int factor) { return {kClasses * factor, kTerms, kExamsPerTerm}; }
};

// SplitMix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Roughly normal (the sum of four uniforms), mean 0, deviation 1.
  double normal() { return (unit() + unit() + unit() + unit() - 2.0) * 1.7320508075688772; }

 private:
  uint64_t state_;
};

inline std::string two_digits(int n) {
  char buf[3] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), '\0'};
  return buf;
}

// The name of term `t` (0 first) of the generated school years: the first
// three are the usual ones, later ones go on by half years.
inline std::string bench_term_name(int t) {
  int year = 2023 + t / 2;  // the school year starts in this autumn
  return std::to_string(year) + "-" + std::to_string(year + 1) + "学年第" + (t % 2 == 0 ? "一" : "二") + "学期";
}

// The pieces of make_bench_db, in the order it calls them.  They draw from
// one generator in that order, so the same size gives the same file.

// A Chinese name of one surname and one or two given characters.
inline std::string bench_person(Random& rnd) {
  static const char* const surnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                         "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
  static const char* const given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                                      "杰", "娟", "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华",
                                      "文", "辉", "鑫", "宇", "浩", "婷", "欣", "晨", "思", "雨", "博", "轩"};
  std::string name = surnames[rnd.below(20)];
  name += given[rnd.below(36)];
  if (rnd.below(3) != 0) name += given[rnd.below(36)];
  return name;
}

struct BenchTerm {
  int64_t id;
  std::string year;  // "2023-": the year of the term's exam dates
  int first_month;   // the month of its first batch
};

// The terms: the default one becomes the first; the last is current.  Each
// term starts in September or late February.
inline std::vector<BenchTerm> add_bench_terms(Database& db, const BenchSize& size) {
  std::vector<BenchTerm> terms;
  int64_t first_term = *db.current_term_id();
  for (int t = 0; t < size.terms; ++t) {
    int year = 2023 + (t + 1) / 2;
    bool autumn = t % 2 == 0;
    std::string y = std::to_string(year) + "-";
    std::string start = y + (autumn ? "09-01" : "02-26");
    std::string end = autumn ? std::to_string(year + 1) + (t / 2 % 2 ? "-01-18" : "-01-20") : y + "07-10";
    int64_t id = first_term;
    if (t == 0)
      db.update_term(first_term, bench_term_name(t), start, end);
    else
      id = db.add_term(bench_term_name(t), start, end, t == size.terms - 1);
    terms.push_back({id, y, autumn ? 9 : 3});
  }
  return terms;
}

struct BenchSubject {
  int64_t id;
  double full_mark;
};

// The twelve subjects of the library, each with a teacher.
inline std::vector<BenchSubject> add_bench_subjects(Database& db, Random& rnd) {
  static const struct {
    const char* name;
    double full_mark;
  } kSubjects[] = {{"语文", 150}, {"数学", 150}, {"英语", 150}, {"物理", 100}, {"化学", 100}, {"生物", 100},
                   {"政治", 100}, {"历史", 100}, {"地理", 100}, {"体育", 100}, {"音乐", 100}, {"美术", 100}};
  std::vector<BenchSubject> subjects;
  for (const auto& s : kSubjects)
    subjects.push_back({db.create_subject(s.name, bench_person(rnd) + "老师", s.full_mark), s.full_mark});
  return subjects;
}

struct BenchExam {
  int64_t id;
  std::string date;  // the date every class gives it
};

// The batches of every term, two a month from the term's first month.
inline std::vector<BenchExam> add_bench_exams(Database& db, const std::vector<BenchTerm>& terms,
                                              const BenchSize& size) {
  static const char* const kNames[] = {"第一次月考", "第二次月考", "期中考试", "第三次月考",
                                       "第四次月考", "联考",       "期末模拟", "期末考试"};
  std::vector<BenchExam> exams;
  for (const BenchTerm& term : terms) {
    for (int e = 0; e < size.exams_per_term; ++e) {
      // Past the eighth batch of a term the names repeat with a number.
      std::string name = kNames[e % 8];
      if (e >= 8) name += std::to_string(e / 8 + 1);
      int64_t id = db.create_exam(name, "第" + std::to_string(e + 1) + "批", "", term.id);
      int month = term.first_month + (e / 2) % 5;
      exams.push_back({id, term.year + two_digits(month) + "-" + two_digits(5 + 12 * (e % 2) + (e / 10) % 10)});
    }
  }
  return exams;
}

struct BenchStudent {
  int64_t id;
  double ability;  // share of the full mark this student usually reaches
};

// Class `c` (0 first) with every subject and batch enabled and its roster;
// gives the students with their abilities.
inline std::vector<BenchStudent> add_bench_class(Database& db, Random& rnd, int c,
                                                 const std::vector<BenchSubject>& subjects,
                                                 const std::vector<BenchExam>& exams) {
  static const char* const kGrades[] = {"高一", "高二", "高三"};
  // Ten classes a grade in each block of thirty: 高一(1)班 … 高三(10)班,
  // then 高一(11)班 … and so on.
  std::string grade = kGrades[c / 10 % 3];
  int number = c / 30 * 10 + c % 10 + 1;
  int64_t cls = db.create_class(grade + "(" + std::to_string(number) + ")班", grade, bench_person(rnd), "");
  for (const BenchSubject& s : subjects) db.enable_subject(cls, s.id);
  for (const BenchExam& e : exams) db.enable_exam(cls, e.id, e.date);
  std::vector<RosterEntry> entries;
  std::set<std::string> taken;
  for (int s = 0; s < kStudentsPerClass; ++s) {
    // Names repeat across the grade but not inside a class.
    std::string name = bench_person(rnd);
    while (!taken.insert(name).second) name = bench_person(rnd);
    std::string cls_no = c < 99 ? two_digits(c + 1) : std::to_string(c + 1);
    entries.push_back({"2024" + cls_no + two_digits(s + 1), name, rnd.below(2) ? "男" : "女", ""});
  }
  db.bulk_add_students(cls, entries);
  std::vector<BenchStudent> students;
  for (const Row& r : db.list_students(cls)) students.push_back({r.id(), 0.72 + 0.12 * rnd.normal()});
  return students;
}

// Every score of every batch (about 1 % absences), one transaction per batch,
// stamped on the batch's date in the evening.
inline void add_bench_scores(Database& db, Random& rnd, const std::vector<BenchExam>& exams,
                             const std::vector<BenchSubject>& subjects,
                             const std::vector<std::vector<BenchStudent>>& roster) {
  const std::string sql = "INSERT INTO scores (exam_id, student_id, subject_id, score, updated_at) VALUES (?,?,?,?,?)";
  const int classes = static_cast<int>(roster.size());
  for (const BenchExam& exam : exams) {
    std::vector<std::vector<Value>> rows;
    rows.reserve(classes * kStudentsPerClass * subjects.size());
    for (int c = 0; c < classes; ++c) {
      for (size_t s = 0; s < subjects.size(); ++s) {
        std::string stamp =
            exam.date + " " + two_digits(18 + c % 5) + ":" + two_digits(c % 60) + ":" + two_digits(static_cast<int>(s));
        for (const BenchStudent& st : roster[c]) {
          Value score;
          if (rnd.below(100) != 0) {
            double share = st.ability + 0.07 * rnd.normal();
            share = share < 0.05 ? 0.05 : share > 1.0 ? 1.0 : share;
            score = Value(static_cast<double>(static_cast<int64_t>(share * subjects[s].full_mark * 2.0)) / 2.0);
          }
          rows.push_back({exam.id, st.id, subjects[s].id, score, stamp});
        }
      }
    }
    db.ex_many(sql, rows);
  }
}

// Fixed creation stamps, so that two runs write the same rows.
inline void fix_bench_stamps(Database& db) {
  for (const char* table : {"terms", "classes", "students", "subjects", "class_subjects", "exams", "class_exams"})
    db.ex(std::string("UPDATE ") + table + " SET created_at='2023-08-28 09:00:00'");
}

// Writes the database at `path`, replacing any file there.
inline void make_bench_db(const std::string& path, const BenchSize& size = {}) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  Random rnd(20240901);
  Database db(path);
  std::vector<BenchTerm> terms = add_bench_terms(db, size);
  std::vector<BenchSubject> subjects = add_bench_subjects(db, rnd);
  std::vector<BenchExam> exams = add_bench_exams(db, terms, size);
  std::vector<std::vector<BenchStudent>> roster;
  for (int c = 0; c < size.classes; ++c) roster.push_back(add_bench_class(db, rnd, c, subjects, exams));
  add_bench_scores(db, rnd, exams, subjects, roster);
  fix_bench_stamps(db);
}

// The benchmark database of `factor` times the usual size: $VELKOR_BENCH_DB
// (1x) or $VELKOR_BENCH_DB_10X (10x), else /tmp/velkor_bench.db or
// /tmp/velkor_bench_<factor>x.db, written first when the file does not exist yet.
inline std::string bench_path(int factor = 1) {
  std::string var = factor == 1 ? "VELKOR_BENCH_DB" : "VELKOR_BENCH_DB_" + std::to_string(factor) + "X";
  const char* env = std::getenv(var.c_str());
  std::string p = env && *env ? env
                  : factor == 1 ? std::string("/tmp/velkor_bench.db")
                                : "/tmp/velkor_bench_" + std::to_string(factor) + "x.db";
  if (!std::filesystem::exists(p)) make_bench_db(p, BenchSize::scaled(factor));
  return p;
}

// One open Database on bench_path(factor) for the whole run.
inline Database& shared_db(int factor = 1) {
  static std::vector<std::pair<int, std::unique_ptr<Database>>> open;
  for (auto& [f, db] : open)
    if (f == factor) return *db;
  open.emplace_back(factor, std::make_unique<Database>(bench_path(factor)));
  return *open.back().second;
}

}  // namespace velkor::bench
