// A long answer's memory file carries its text exactly, and the reader takes only such a file.
#include "platform/web/PageAnswerFile.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(PageAnswerFile, CarriesTheTextExactly) {
  for (const std::string& text : {std::string(), std::string("[\"caf\\u00e9\", 1]"), std::string(3'000'000, 'x')}) {
    SCOPED_TRACE(text.size());
    auto file = PageAnswerFile::holding(text);
    ASSERT_TRUE(file);
    EXPECT_EQ(PageAnswerFile::text(*file), text);
    close(*file);
  }
}

// A file anyone could still change or cut short is not read.
TEST(PageAnswerFile, AFileThatIsNotSealedIsRefused) {
  int fd = memfd_create("other", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "[1]", 3), 3);
  EXPECT_EQ(PageAnswerFile::text(fd), std::nullopt);
  close(fd);
}

}  // namespace
