#pragma once
// Larger maintenance operations of the library database: folder reconciliation, path-prefix
// moves, virtual folders and the idle callback. Virtual folders write through the front's
// inserts and deletes.
#include <functional>
#include <string>
#include <vector>

#include "library/LibraryDatabase.h"

class LibraryConnection;

class LibraryMaintenance {
 public:
  using Folder = LibraryDatabase::Folder;
  using PathMoveResult = LibraryDatabase::PathMoveResult;
  using Row = LibraryDatabase::Row;

  LibraryMaintenance(LibraryConnection& connection, LibraryDatabase& database)
      : connection_(connection), database_(database) {}

  bool reconcileFolders(const std::vector<Folder>& wanted);
  void reconcileFoldersLater(std::vector<Folder> wanted, std::function<void()> then,
                             std::function<void(bool)> completion);
  void movePathPrefix(const std::string& from, const std::string& to, std::function<void(PathMoveResult)> completion);
  bool syncVirtualFolder(const std::string& name, const std::string& pathPrefix, const std::vector<Row>& rows);
  bool pruneVirtualFolder(const std::string& name, const std::vector<std::string>& keepingPathPrefixes);
  void whenIdle(std::function<void()> callback);

 private:
  bool reconcileFoldersOnQueue(const std::vector<Folder>& wanted);
  PathMoveResult movePathPrefixOnQueue(const std::string& from, const std::string& to);

  LibraryConnection& connection_;
  LibraryDatabase& database_;
};
