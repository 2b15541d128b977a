// The Commons search answer reader: the first byte picks the HTTP status, the rest is the body,
// read as an answer (rows built and licence-filtered) and as network markup made plain.
#include "online/CommonsRows.h"
#include "online/CommonsSearch.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const long statuses[] = {200, 429, 500, 0};
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto answer = CommonsSearch::readAnswer(body, statuses[data[0] % 4], data[0] & 4);
  for (const auto& row : answer.rows) (void)row.dump();
  (void)CommonsRows::plainText(body);
  (void)CommonsRows::originalExtension(body);
  (void)CommonsRows::timestamp(body);
  return 0;
}
