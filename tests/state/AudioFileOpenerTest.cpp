/*
 * Checks how AudioFileOpener opens files whose extension does not fit their content. It recognises
 * a container by its leading bytes, and when the extension is the obstacle it opens the file
 * through a symbolic link that carries the right one and lives in a separate alias directory.
 * Where such a link cannot help, the caller gets an AudioFileError. The remaining tests cover
 * which channel layouts are passed on to writer settings, and that a FIFO is refused at once.
 */
#include "state/AudioFileOpener.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"
#include "support/WatchedFifo.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace AudioFixtures;

TEST(AudioFileOpener, SniffsTheContainerFromTheFirstTwelveBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // Eight zeros bring a four-byte signature up to the twelve bytes that sniffing needs.
  const std::string zeros(8, '\0');
  // Strings with zero bytes pass their length, as a C string would end at the first zero. Some
  // literals are split because the next letter, as in "AIFF" or "ftyp", is a hex digit and would
  // be drawn into the escape before it. An MPEG frame sync needs the top three bits of the second
  // byte set: 0xFB has them, 0xD0 does not.
  const Case cases[] = {
      {"riff wave", std::string("RIFF\x10\0\0\0WAVE", 12), "wav"},
      {"rf64 wave", std::string("RF64\xff\xff\xff\xffWAVE"), "wav"},
      {"riff avi", std::string("RIFF\x10\0\0\0AVI ", 12), std::nullopt},
      {"aiff",
       std::string("FORM\0\0\0\x10"
                   "AIFF",
                   12),
       "aif"},
      {"aifc",
       std::string("FORM\0\0\0\x10"
                   "AIFC",
                   12),
       "aif"},
      {"flac", "fLaC" + zeros, "flac"},
      {"caf", "caff" + zeros, "caf"},
      {"mp4",
       std::string("\0\0\0\x20"
                   "ftypM4A ",
                   12),
       "m4a"},
      {"id3", "ID3\x04" + zeros, "mp3"},
      {"frame sync FFFB", std::string("\xff\xfb") + zeros + "ab", "mp3"},
      {"FFD0 is no sync", std::string("\xff\xd0") + zeros + "ab", std::nullopt},
      {"ogg", "OggS" + zeros, "ogg"},
      {"eleven bytes", std::string("RIFF\0\0\0\0WAV", 11), std::nullopt},
      {"empty", "", std::nullopt},
      {"text", "hello world!", std::nullopt},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    EXPECT_EQ(AudioFileOpener::sniffExtensionOfBytes(c.bytes), c.expected) << c.name;
    // The same bytes go through a real file, so both ways of sniffing must agree. The file "f" is
    // overwritten for each case.
    EXPECT_EQ(AudioFileOpener::sniffExtension(folder.write("f", c.bytes)), c.expected) << c.name;
  }
  EXPECT_EQ(AudioFileOpener::sniffExtension(folder.file("missing")), std::nullopt);
}

TEST(AudioFileOpener, MislabelledFilesOpenThroughTheSniffedAlias) {
  TempFolder folder;
  const Channels data = testSignal(2, 3000);
  write(folder.file("real.wav"), data);
  // The test needs sox on the path. Its -D option turns dither off, which would otherwise add
  // noise and spoil the exact comparison of samples below.
  ASSERT_TRUE(
      run("cd " + folder.path() + " && sox -D real.wav -b 16 real.aif && cp real.wav wav.mp3 && cp real.aif aif.wav"));

  struct Case {
    const char* name;
    const char* aliasExtension;
  };
  const Case cases[] = {{"wav.mp3", "wav"}, {"aif.wav", "aif"}};
  for (const auto& c : cases) {
    auto reader = AudioFileOpener::open(folder.file(c.name));
    // The reader's own path reveals which name was opened: a parent equal to the alias directory
    // means that the link was used.
    EXPECT_EQ(Paths::parent(reader->path()), *AudioFileOpener::aliasDirectory()) << c.name;
    EXPECT_EQ(Paths::extension(reader->path()), c.aliasExtension) << c.name;
    EXPECT_TRUE(readRest(*reader) == data) << c.name;
    // Opening again reuses the link.
    auto again = AudioFileOpener::open(folder.file(c.name));
    EXPECT_EQ(again->path(), reader->path()) << c.name;
  }
}

TEST(AudioFileOpener, NoAliasWhenTheExtensionWasNotTheProblem) {
  TempFolder folder;
  // Damaged WAV: right magic, no chunks. Capitalised extension equal to the sniffed one.
  std::string damaged = folder.write("damaged.wav", std::string("RIFF\x04\0\0\0WAVEjunkjunk", 20));
  // On a volume that ignores case this names the same file as the one above; the content is equal,
  // so both checks still hold.
  std::string capital = folder.write("DAMAGED.WAV", std::string("RIFF\x04\0\0\0WAVEjunkjunk", 20));
  std::string unknown = folder.write("noise.wav", std::string(64, 'x'));
  for (const auto& path : {damaged, capital, unknown}) {
    // The sniffed type either equals the present extension, ignoring case, or is unknown, so a
    // link would gain nothing and the first error stands.
    EXPECT_EQ(AudioFileOpener::aliasWithSniffedExtension(path), std::nullopt) << path;
    EXPECT_THROW(AudioFileOpener::open(path), AudioFileError) << path;
  }
}

TEST(AudioFileOpener, ALinkToAnotherFileIsReplacedAndTheSecondErrorSurfaces) {
  TempFolder folder;
  write(folder.file("real.wav"), testSignal(1, 100));
  ASSERT_TRUE(run("cp " + folder.file("real.wav") + " " + folder.file("a.mp3")));
  const std::string target = folder.file("a.mp3");
  const std::string alias = Paths::join(*AudioFileOpener::aliasDirectory(), AudioFileOpener::aliasName(target, "wav"));
  // removeTree reports an error as a true value. Clearing the name first matters because symlink
  // fails if something already exists there.
  ASSERT_FALSE(FileIO::removeTree(alias));
  // The planted link leads to real.wav, not to the target, so reusing it just because it exists
  // would open the wrong file.
  ASSERT_EQ(symlink(folder.file("real.wav").c_str(), alias.c_str()), 0);
  EXPECT_EQ(AudioFileOpener::aliasWithSniffedExtension(target), alias);
  char buffer[4096];
  ssize_t n = readlink(alias.c_str(), buffer, sizeof buffer);
  // readlink does not end its result with a zero byte, so the length has to come from its return
  // value.
  EXPECT_EQ(std::string(buffer, size_t(n)), target);

  // A file with a WAV header whose audio is broken: the alias opens nothing either.
  std::string broken = folder.write("broken.mp3", std::string("RIFF\x04\0\0\0WAVEjunkjunk", 20));
  try {
    AudioFileOpener::open(broken);
    ADD_FAILURE() << "opened";
  } catch (const AudioFileError& error) {
    // The file itself ends in .mp3, so a message that mentions .wav stems from the second attempt,
    // made through the alias.
    EXPECT_NE(std::string(error.what()).find(".wav"), std::string::npos) << "the alias's error: " << error.what();
  }
}

TEST(AudioFileOpener, LayoutIsAddedOnlyForUsableMultichannelLayouts) {
  struct Case {
    const char* name;
    AudioFormat format;
    bool added;
  };
  const ChannelLayout five1{ChannelLayoutTag::mpeg5_1A, 0, {}};
  // Mono and stereo are left out even with a valid layout. Unknown and discrete tags are combined
  // with the channel count by a bitwise or, so the code has to recognise them whatever the count
  // is.
  const Case cases[] = {
      {"stereo", {44100, 2, ChannelLayout{ChannelLayoutTag::stereo, 0, {}}}, false},
      {"mono", {44100, 1, ChannelLayout{ChannelLayoutTag::mono, 0, {}}}, false},
      {"no layout", {44100, 6, std::nullopt}, false},
      {"unknown", {44100, 6, ChannelLayout{ChannelLayoutTag::unknown | 6, 0, {}}}, false},
      {"discrete", {44100, 6, ChannelLayout{ChannelLayoutTag::discreteInOrder | 6, 0, {}}}, false},
      {"5.1", {44100, 6, five1}, true},
      // A layout made of channel descriptions keeps every description.
      {"descriptions", {44100, 3, ChannelLayout{0, 0, {1, 2, 3}}}, true},
  };
  for (const auto& c : cases) {
    auto settings = AudioFileOpener::withLayout(AudioWriterSettings{}, c.format);
    EXPECT_EQ(settings.channelLayout.has_value(), c.added) << c.name;
    if (c.added) {
      EXPECT_EQ(*settings.channelLayout, *c.format.channelLayout) << c.name;
    }
  }
}

// An ordinary open of a FIFO for reading waits until something opens it for writing. The names
// cover several extensions and none at all, since the refusal must not depend on which reader an
// extension would select.
TEST(AudioFileOpener, FifoNamedAsAudioIsRefusedWithoutWaiting) {
  TempFolder folder;
  for (const char* name : {"fifo.wav", "fifo.mp3", "fifo.m4a", "fifo.aac", "fifo"}) {
    SCOPED_TRACE(name);
    WatchedFifo fifo(folder.file(name));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AudioFileOpener::open(fifo.path()), AudioFileError);
    EXPECT_EQ(AudioFileOpener::sniffExtension(fifo.path()), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "blocked on the FIFO";
  }
}
