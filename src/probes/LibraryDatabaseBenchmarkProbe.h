#pragma once
// "--library-db-test [count]" and "--library-db-fill [count]": timed reads of the library
// database on synthetic rows, and filling the application's database with such rows.
#include <cstdint>
#include <string>
#include <vector>

namespace LibraryDatabaseBenchmark {

// The row count after the option: a decimal integer ("+" or "-" allowed), else 200000.
int64_t parseCount(const std::vector<std::string>& arguments);
int run(int64_t count);
int fill(int64_t count);

}  // namespace LibraryDatabaseBenchmark
