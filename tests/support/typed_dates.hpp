// Dates of the forms' shape as a teacher may type them, and the text each is
// stored as: in time order, 2026-9-5 in three spellings, then 2026-10-1 and
// 2026-12-1, then no date.
#pragma once

namespace velkor::testing {

struct TypedDate {
  const char* typed;
  const char* stored;
};

inline constexpr TypedDate TYPED_DATES[] = {
    {"2026-9-5", "2026-09-05"},  {"2026-09-05", "2026-09-05"}, {"２０２６-９-５", "2026-09-05"},
    {"2026-10-1", "2026-10-01"}, {"2026-12-1", "2026-12-01"},  {"", ""},
};

}  // namespace velkor::testing
