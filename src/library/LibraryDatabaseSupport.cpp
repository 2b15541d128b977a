#include "library/LibraryDatabaseSupport.h"

namespace LibraryDatabaseSupport {

bool bindTexts(SqliteStatement& statement, const std::vector<std::string>& values, int first) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!statement.bindText(first + int(i), values[i])) return false;
  }
  return true;
}

LibraryDatabase::Row readRow(const SqliteStatement& s) {
  LibraryDatabase::Row row;
  row.path = s.text(0);
  row.folderName = s.text(1);
  row.name = s.text(2);
  row.format = s.text(3);
  row.sizeBytes = s.int64(4);
  row.duration = s.real(5);
  row.sampleRate = s.real(6);
  row.bitDepth = s.int32(7);
  row.channels = s.int32(8);
  row.modifiedAt = s.real(9);
  row.metadataLoaded = !s.isNull(10) && s.int64(10) == 1;
  row.description = s.text(11);
  row.favorite = !s.isNull(12) && s.int64(12) == 1;
  return row;
}

std::optional<int64_t> singleInteger(SqliteStatement& statement) {
  if (statement.step() != SqliteStatement::Step::row) return std::nullopt;
  return statement.int64(0);
}

}  // namespace LibraryDatabaseSupport
