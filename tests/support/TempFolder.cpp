#include "support/TempFolder.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tambrelix-t-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() { FileIO::removeTree(path_).ignore("clean-up in a destructor"); }

std::string TempFolder::write(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  if (auto failure = FileIO::createDirectories(Paths::parent(p)))
    throw std::runtime_error("no folder for " + p + ": " + *failure);
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p;
}
