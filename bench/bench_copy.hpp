// The benchmark databases as the data and analytics benchmarks open them: a
// private copy of each, so that what opening writes (the program's indexes,
// created when missing) never reaches the shared files of bench_db.hpp, which
// other benchmarks and older builds open as they are.
//
// Every benchmark here takes the size factor as its argument: 1 for the usual
// file, 10 for the one with ten times the classes.  A page or a view whose
// cost grows with the file shows it as the gap between its two lines.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_db.hpp"
#include "velkor/core/db.hpp"

namespace velkor::bench {

// The path of the working copy of bench_path(factor), copied again whenever
// the source is newer than the copy.
inline std::string copy_path(int factor) {
  namespace fs = std::filesystem;
  std::string source = bench_path(factor);
  std::string copy = (fs::temp_directory_path() / ("velkor_bench_data_" + std::to_string(factor) + "x.db")).string();
  if (!fs::exists(copy) || fs::last_write_time(source) > fs::last_write_time(copy)) {
    fs::remove(copy + "-journal");
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  }
  return copy;
}

// One open Database on copy_path(factor) for the whole run.
inline Database& copy_db(int factor) {
  static std::vector<std::pair<int, std::unique_ptr<Database>>> open;
  for (auto& [f, db] : open)
    if (f == factor) return *db;
  open.emplace_back(factor, std::make_unique<Database>(copy_path(factor)));
  return *open.back().second;
}

// What the benchmarks work with: a class in the middle of the list, its
// latest batch of the current term (which has a previous batch), its first
// subject and its first student.
struct Target {
  int64_t class_id = 0, exam_id = 0, prev_exam_id = 0, subject_id = 0, student_id = 0;
  std::string exam_name;
  std::vector<int64_t> exam_ids;  // the class's batches of the current term, in class order
};

inline Target target_of(Database& db) {
  Target t;
  std::vector<Row> classes = db.list_classes();
  t.class_id = classes[classes.size() / 2].id();
  std::vector<Row> exams = db.list_exams(t.class_id);
  t.exam_id = exams.back().id();
  t.prev_exam_id = exams[exams.size() - 2].id();
  t.exam_name = exams.back().text("name");
  for (const Row& e : exams) t.exam_ids.push_back(e.id());
  t.subject_id = db.list_subjects(t.class_id).front().id();
  t.student_id = db.list_students(t.class_id).front().id();
  return t;
}

inline const Target& target(int factor) {
  static std::vector<std::pair<int, Target>> known;
  for (auto& [f, t] : known)
    if (f == factor) return t;
  known.emplace_back(factor, target_of(copy_db(factor)));
  return known.back().second;
}

}  // namespace velkor::bench
