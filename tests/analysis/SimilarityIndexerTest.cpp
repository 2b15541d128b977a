#include "analysis/SimilarityIndexer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Synth.h"
#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/media/AudioFileWriter.h"
#include "support/TempFolder.h"

namespace {

void writeWav(const std::string& path, const std::vector<float>& samples) {
  AudioWriterSettings settings;
  settings.sampleRate = 48000;
  settings.channelCount = 1;
  auto writer = AudioFileWriter::create(path, settings);
  const float* channels[] = {samples.data()};
  writer->write(channels, static_cast<uint32_t>(samples.size()));
  writer->close();
}

std::vector<float> scaled(std::vector<float> samples, float gain) {
  for (float& v : samples) v *= gain;
  return samples;
}

struct Library {
  TempFolder folder;
  std::unique_ptr<LibraryDatabase> db = LibraryDatabase::atFile(folder.file("library.sqlite"));
  std::string root = folder.file("sounds");

  Library() {
    EXPECT_FALSE(FileIO::createDirectories(root));
    db->addFolder("sounds", root);
  }
  std::string add(const std::string& name, const std::vector<float>* samples) {
    const std::string path = root + "/" + name;
    if (samples) writeWav(path, *samples);
    LibraryDatabase::Row row;
    row.path = path;
    row.name = name;
    row.folderName = "sounds";
    row.format = "wav";
    row.modifiedAt = 1000;
    db->insert({row});
    return path;
  }
  std::shared_ptr<SimilarityIndexer> indexer() {
    SimilarityIndexer::Environment environment;
    environment.database = db.get();
    environment.fingerprint = [](const std::string& path) { return SoundSimilarity::fingerprint(path); };
    environment.fileSystem = &LibraryScanner::FileSystemView::real();
    environment.pauseSeconds = 0;
    environment.runAsync = false;
    return SimilarityIndexer::make(environment);
  }
};

}  // namespace

TEST(SimilarityIndexer, GainChangedCopyRanksFirst) {
  Library library;
  const auto drums = Synth::drumPattern(3.0, 5).samples;
  const auto hum = Synth::tone(48000, 110, 3.0, 8);
  auto mixed = Synth::tone(48000, 660, 3.0, 2);
  const auto noise = Synth::noise(mixed.size(), 0.2, 9);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] += noise[i];
  const std::string reference = library.add("drums.wav", &drums);
  library.add("hum.wav", &hum);
  const auto louder = scaled(drums, 0.5f);
  const std::string copy = library.add("drums-quieter.wav", &louder);
  library.add("mixed.wav", &mixed);
  library.add("missing.wav", nullptr);

  auto indexer = library.indexer();
  indexer->kick();
  const auto progress = library.db->similarityProgress();
  EXPECT_EQ(progress.done, 5);  // the missing file is marked, with an empty value
  EXPECT_EQ(library.db->allSimilarityVectors().size(), 4u);

  const auto ranked = indexer->ranking(reference, 300);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0], copy);
  EXPECT_EQ(std::count(ranked.begin(), ranked.end(), reference), 0);

  // Same reference, nothing stored since: served from the cache, also for a shorter list.
  const size_t distances = indexer->distanceCount();
  EXPECT_EQ(indexer->ranking(reference, 300), ranked);
  EXPECT_EQ(indexer->ranking(reference, 1), std::vector<std::string>{copy});
  EXPECT_EQ(indexer->distanceCount(), distances);
}

TEST(SimilarityIndexer, ReferenceOutsideTheLibraryIsFingerprintedNotStored) {
  Library library;
  const auto hum = Synth::tone(48000, 110, 2.0, 8);
  const auto higher = Synth::tone(48000, 880, 2.0, 8);
  library.add("hum.wav", &hum);
  library.add("higher.wav", &higher);
  const std::string outside = library.folder.file("outside.wav");
  writeWav(outside, scaled(hum, 0.8f));
  auto indexer = library.indexer();
  indexer->kick();
  const auto ranked = indexer->ranking(outside, 10);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0], library.root + "/hum.wav");
  EXPECT_EQ(library.db->allSimilarityVectors().size(), 2u);
  EXPECT_TRUE(indexer->ranking(library.folder.file("nothing.wav"), 10).empty());
}

TEST(SimilarityIndexer, ReachabilityOfMissingFiles) {
  Library library;
  const auto& fs = LibraryScanner::FileSystemView::real();
  const auto hum = Synth::tone(48000, 110, 0.5, 4);
  library.add("present.wav", &hum);
  const std::vector<std::string> roots = {library.root};
  struct Case {
    const char* name;
    std::string path;
    bool reachable;
  };
  const Case cases[] = {
      {"under a present root", library.root + "/gone.wav", true},
      {"no root, parent exists", library.folder.file("loose.wav"), true},
      {"no root, parent missing", library.folder.file("nowhere/loose.wav"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SimilarityIndexer::locationReachable(c.path, roots, *library.db, fs), c.reachable) << c.name;
  }
  // A root that is now an empty folder with no recorded device counts as an unplugged disk.
  ASSERT_FALSE(FileIO::removeTree(library.root));
  ASSERT_FALSE(FileIO::createDirectories(library.root));
  EXPECT_FALSE(SimilarityIndexer::locationReachable(library.root + "/gone.wav", roots, *library.db, fs));
}
