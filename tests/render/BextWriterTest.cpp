/*
 * Checks how a bext chunk is built, put into WAVE files and read back, largely at byte level.
 * Small helpers assemble RIFF files from strings, so a case controls chunk order, sizes and
 * padding, and chunkList walks the output to show what was kept. The same kind of fields goes
 * through an in-memory rewrite, a streamed rewrite and a transcode to 24-bit PCM, and is then read
 * back from the result. The failure tests expect an exception and no output file left behind.
 */
#include "render/BextWriter.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Low byte first, as RIFF stores its sizes: 604 (0x25C) becomes 5C 02 00 00.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
  return s;
}
uint32_t read32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Starts at the highest byte and shifts it up. The uint8_t cast keeps a byte such as 0xFF from
  // being sign-extended where char is signed, which would overwrite the bytes already gathered.
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}
// The stored size counts the body alone, not the eight header bytes or the pad. A body of 7 bytes
// is stored as 7 but takes 8 + 7 + 1 = 16 bytes in the file.
std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
  std::string s = id + le32(uint32_t(body.size())) + body;
  if (pad && (body.size() & 1)) s.push_back('\0');
  return s;
}
// The RIFF size covers "WAVE" and the chunks, which makes it the file length minus 8. Later tests
// check the writers against the same rule.
std::string riff(const std::string& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

// The 16 body bytes are filler: these files have the shape of a WAVE but no meaningful audio
// format.
const std::string kFmt = chunk("fmt ", std::string(16, '\x01'));

// Identifiers and sizes of the chunks after "WAVE", in order.
std::vector<std::pair<std::string, uint32_t>> chunkList(const std::string& bytes) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Skips "RIFF", the size and "WAVE", four bytes each.
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = read32(bytes, at + 4);
    out.push_back({bytes.substr(at, 4), size});
    // Chunks start at even offsets, so an odd size is followed by one byte that the size does not
    // count.
    at += 8 + size + (size & 1);
  }
  return out;
}

std::string rewritten(const std::string& input, const BextWriter::Fields& fields) {
  TempFolder folder;
  BextWriter::writeWave(input, fields, folder.file("out.wav"));
  return *FileIO::read(folder.file("out.wav"));
}

}  // namespace

TEST(BextWriter, FixedTextKeepsWholeCharactersOnly) {
  // Three 4-byte emoji linked by two 3-byte zero-width joiners, displayed as one character. After
  // "ab" it ends at byte 20, so a width of 19 has to drop the whole sequence instead of leaving a
  // part of it.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 18 bytes
  struct Case {
    const char* name;
    std::string text;
    size_t width;
    std::string kept;
  } cases[] = {
      {"ascii fills the width exactly, no terminator", std::string(256, 'a'), 256, std::string(256, 'a')},
      {"two-byte character crossing the width is dropped", std::string(255, 'a') + "\xC3\xA9", 256,
       std::string(255, 'a')},
      {"a joined emoji is one character", "ab" + family, 19, "ab"},
      {"a joined emoji that fits stays whole", "ab" + family, 20, "ab" + family},
      {"longer ascii is cut", "2026-12-14 extra", 10, "2026-12-14"},
      {"empty", "", 4, ""},
  };
  for (const auto& c : cases) {
    std::string out = BextWriter::fixed(c.text, c.width);
    ASSERT_EQ(out.size(), c.width) << c.name;
    EXPECT_EQ(out.substr(0, c.kept.size()), c.kept) << c.name;
    // The rest of the field must be zero bytes. When the text fills the width, the search starts
    // at the end and also gives npos.
    EXPECT_EQ(out.find_first_not_of('\0', c.kept.size()), std::string::npos) << c.name;
  }
}

TEST(BextWriter, ChunkLayoutAndReadBack) {
  // The body is 602 fixed bytes plus the coding history, rounded up to an even size: 7 bytes of
  // history make 609, stored as 610, and 15 make 617, stored as 618. Unlike an ordinary RIFF pad
  // byte, this one is counted in the chunk size.
  struct Case {
    const char* name;
    BextWriter::Fields fields;
    uint32_t size;
  } cases[] = {
      {"empty coding history", {"Description", "Orig", "ref:1", ""}, 602},
      {"odd coding history padded inside the body", {"D", "O", "R", "A=PCM\r\n"}, 610},
      {"non-ascii description",
       {"CC BY \xC2\xB7 tester \xE2\x80\x94 x", "Probe / tester", "probe:1", "A=PCM,T=probe\r\n"},
       618},
  };
  for (const auto& c : cases) {
    std::string bext = BextWriter::bextChunk(c.fields, "2026-12-14", "09:30:00");
    EXPECT_EQ(bext.substr(0, 4), "bext") << c.name;
    EXPECT_EQ(read32(bext, 4), c.size) << c.name;
    EXPECT_EQ(bext.size(), 8u + c.size) << c.name;
    // The date follows 256 bytes of description, 32 of originator and 32 of reference, hence
    // offset 320. Date and time take 10 and 8 characters with nothing between them.
    EXPECT_EQ(bext.substr(8 + 320, 18), "2026-12-1409:30:00") << c.name;
    // The time ends at 338 and the 8-byte time reference at 346, where the low byte of the version
    // sits.
    EXPECT_EQ(uint8_t(bext[8 + 346]), 1) << c.name;  // version
    auto back = BextWriter::existingFields(riff(kFmt + bext));
    ASSERT_TRUE(back) << c.name;
    // Zero padding, including the byte added after an odd coding history, must not come back as
    // text.
    EXPECT_EQ(*back, c.fields) << c.name;
  }
}

TEST(BextWriter, RewriteKeepsEveryOtherChunk) {
  const BextWriter::Fields fields{"New", "O", "R", "H"};
  const std::string oldBext = BextWriter::bextChunk({"Old", "", "", ""}, "2000-01-01", "00:00:00");
  const std::string list = chunk("LIST", "INFOabc");  // odd body: padded
  const std::string data = chunk("data", std::string(8, '\x7f'));
  // Old bext chunks are dropped wherever they stand, and a single new one goes right after the
  // first fmt chunk, or at the end if there is none. The one-byte history "H" makes its body 603
  // bytes, rounded up to 604. A chunk cut short gets the size really present: 1000 claimed, 4
  // stored.
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::pair<std::string, uint32_t>> chunks;
  } cases[] = {
      {"two bext chunks and a LIST",
       riff(kFmt + oldBext + list + oldBext + data),
       {{"fmt ", 16}, {"bext", 604}, {"LIST", 7}, {"data", 8}}},
      {"no fmt chunk: new chunk at the end", riff(list + data), {{"LIST", 7}, {"data", 8}, {"bext", 604}}},
      {"last chunk claims more than exists",
       riff(kFmt) + "data" + le32(1000) + "abcd",
       {{"fmt ", 16}, {"bext", 604}, {"data", 4}}},
      {"only a later fmt gets nothing",
       riff(kFmt + list + kFmt),
       {{"fmt ", 16}, {"bext", 604}, {"LIST", 7}, {"fmt ", 16}}},
      {"trailing bytes too few for a header are dropped", riff(kFmt) + "abc", {{"fmt ", 16}, {"bext", 604}}},
  };
  for (const auto& c : cases) {
    std::string out = rewritten(c.input, fields);
    EXPECT_EQ(chunkList(out), c.chunks) << c.name;
    EXPECT_EQ(read32(out, 4), out.size() - 8) << c.name;
    EXPECT_EQ(BextWriter::existingFields(out)->description, "New") << c.name;
  }
  // The LIST body is copied unchanged, pad byte included.
  std::string out = rewritten(riff(kFmt + oldBext + list), fields);
  EXPECT_NE(out.find(list), std::string::npos);
}

TEST(BextWriter, ReadingRefusesWhatIsNotRiffWaveOrTooShort) {
  const std::string good = BextWriter::bextChunk({"Later", "", "", ""}, "2000-01-01", "00:00:00");
  // A body of 601 bytes is one short of the fixed part, so the reader steps over it and its pad
  // byte to the next bext. The last case has 2 + 600 = 602 bytes, the smallest body accepted.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> description;
  } cases[] = {
      {"12 bytes of header only", "RIFF" + le32(4) + "WAVE", std::nullopt},
      {"RF64 is not RIFF", "RF64" + le32(0xFFFFFFFF) + "WAVE" + kFmt + good, std::nullopt},
      {"a 601-byte bext is passed over", riff(kFmt + chunk("bext", std::string(601, 'x')) + good), "Later"},
      {"no bext at all", riff(kFmt), std::nullopt},
      {"invalid utf-8 becomes U+FFFD", riff(chunk("bext", "a\xFF" + std::string(600, '\0'))), "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto fields = BextWriter::existingFields(c.bytes);
    // Presence is compared on its own, so a result that is missing or unexpected fails here and
    // the text comparison below is skipped.
    EXPECT_EQ(fields.has_value(), c.description.has_value()) << c.name;
    if (fields && c.description) {
      EXPECT_EQ(fields->description, *c.description) << c.name;
    }
  }
}

TEST(BextWriter, StreamedRewriteMatchesTheInMemoryOne) {
  TempFolder folder;
  std::string source = folder.file("a.wav");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 70000), 48000);
  const BextWriter::Fields fields{"Streamed", "O", "R", "A=PCM\r\n"};
  BextWriter::writeWaveFile(source, fields, folder.file("streamed.wav"));
  BextWriter::writeWave(*FileIO::read(source), fields, folder.file("memory.wav"));
  std::string a = *FileIO::read(folder.file("streamed.wav")), b = *FileIO::read(folder.file("memory.wav"));
  // Sizes and chunk lists are compared instead of raw bytes, because the date and time inside bext
  // are not passed to either call and may differ.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(chunkList(a), chunkList(b));
  EXPECT_EQ(BextWriter::existingFieldsOfFile(folder.file("streamed.wav")), fields);
  EXPECT_EQ(AudioFixtures::readAll(folder.file("streamed.wav")), AudioFixtures::readAll(source));
  const std::string before = *FileIO::read(source);
  // Writing onto the source must be refused before the output is opened: truncating it would
  // destroy the audio still to be read.
  EXPECT_THROW(BextWriter::writeWaveFile(source, fields, source), RenderFailure);
  EXPECT_EQ(*FileIO::read(source), before);
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo(folder.file("fifo.wav").c_str(), 0600), 0);
  EXPECT_FALSE(BextWriter::existingFieldsOfFile(folder.file("fifo.wav")));
  EXPECT_THROW(BextWriter::writeWaveFile(folder.file("fifo.wav"), fields, folder.file("x.wav")), RenderFailure);
}

TEST(BextWriter, RefusesOutputBeyondRiffSizes) {
  TempFolder folder;
  // A sparse file whose data chunk fills almost all of RIFF's 4 GiB: adding a bext chunk would
  // pass the 32-bit size, so nothing may be written.
  const std::string path = folder.file("huge.wav");
  // The data and 36 bytes of headers give 4294967040 + 36 = 4294967076, which still fits in 32
  // bits. A bext chunk adds at least 610 bytes and brings it to 4294967686, above the limit of
  // 4294967295.
  const uint32_t dataSize = 0xFFFFFF00u;
  std::string head = "RIFF" + le32(0xFFFFFFFFu) + "WAVE" + kFmt + "data" + le32(dataSize);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
  // Extending the file past its header leaves a hole that reads as zeros, so the test does not
  // have to write 4 GiB.
  ASSERT_EQ(::ftruncate(fd, off_t(head.size()) + off_t(dataSize)), 0);
  ::close(fd);
  EXPECT_THROW(BextWriter::writeWaveFile(path, {"x", "", "", ""}, folder.file("out.wav")), RenderFailure);
  EXPECT_FALSE(FileIO::exists(folder.file("out.wav")));
}

TEST(BextWriter, TranscodesToPlain24BitPcm) {
  // The scale is 8388607 and fractions are cut toward zero: 0.5 gives 4194303.5, stored as
  // 4194303. Values beyond full scale, infinities included, stop at plus or minus 8388607, and NaN
  // becomes 0.
  struct Sample {
    float x;
    int32_t y;
  } samples[] = {{1.0f, 8388607}, {-1.0f, -8388607}, {1.5f, 8388607},     {-1.5f, -8388607},    {NAN, 0},
                 {0.5f, 4194303}, {-0.5f, -4194303}, {INFINITY, 8388607}, {-INFINITY, -8388607}};
  for (const auto& s : samples) EXPECT_EQ(BextWriter::int24Sample(s.x), s.y) << s.x;

  TempFolder folder;
  std::string source = folder.file("six.aif");
  auto signal = AudioFixtures::testSignal(6, 1001);
  AudioFixtures::write(source, signal, 44100, AudioFileType::aiff);
  const BextWriter::Fields fields{"Six", "O", "R", "H"};
  BextWriter::transcodeToWave(source, fields, folder.file("six.wav"));
  std::string bytes = *FileIO::read(folder.file("six.wav"));
  EXPECT_EQ(bytes.substr(12, 4), "fmt ");
  // A 16-byte fmt body is the plain form, without the extension that WAVE files with more than two
  // channels often carry.
  EXPECT_EQ(read32(bytes, 16), 16u);
  EXPECT_EQ(uint8_t(bytes[20]), 1);  // integer PCM even for six channels
  EXPECT_EQ(uint8_t(bytes[22]), 6);
  EXPECT_EQ(read32(bytes, 24), 44100u);
  // Six channels of three bytes each.
  EXPECT_EQ(uint8_t(bytes[32]), 18);  // block alignment
  EXPECT_EQ(bytes.substr(36, 4), "bext");
  // 12 bytes of RIFF header and 24 of fmt chunk make 36; the bext chunk adds its 8-byte header and
  // a 604-byte body. The mono file below uses the same fields, so the offset holds there too.
  const size_t data = 36 + 8 + 604;
  EXPECT_EQ(bytes.substr(data, 4), "data");
  EXPECT_EQ(read32(bytes, data + 4), 1001u * 18);
  EXPECT_EQ(bytes.size(), data + 8 + 1001 * 18);  // even data length: no pad
  EXPECT_EQ(read32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(BextWriter::existingFields(bytes), fields);
  auto back = AudioFixtures::readAll(folder.file("six.wav"));
  ASSERT_EQ(back.size(), 6u);
  ASSERT_EQ(back[5].size(), 1001u);
  // Cutting fractions can cost almost one 24-bit step, so two steps are allowed.
  for (uint32_t c = 0; c < 6; ++c)
    for (size_t i = 0; i < 1001; i += 97) EXPECT_NEAR(back[c][i], signal[c][i], 2.0 / 8388607) << c << " " << i;

  // Odd data: one mono frame of three bytes gets a pad byte the data size does not count.
  AudioFixtures::write(folder.file("one.wav"), AudioFixtures::constant(1, 1, 0.25f), 8000);
  BextWriter::transcodeToWave(folder.file("one.wav"), fields, folder.file("one24.wav"));
  std::string one = *FileIO::read(folder.file("one24.wav"));
  EXPECT_EQ(read32(one, data + 4), 3u);
  EXPECT_EQ(one.size(), data + 8 + 4);
  // The RIFF size does count the pad byte, although the data size above does not.
  EXPECT_EQ(read32(one, 4), one.size() - 8);
}

TEST(BextWriter, AWriteThatFailsLeavesNoFile) {
  // Its header, written first, would claim every frame of audio it never got.
  TempFolder folder;
  const std::string source = folder.file("long.aif");
  AudioFixtures::write(source, AudioFixtures::testSignal(2, 44100), 44100, AudioFileType::aiff);
  const BextWriter::Fields fields{"Long", "O", "R", "H"};
  const struct {
    const char* name;
    std::function<void(const std::string&)> write;
  } cases[] = {
      {"transcode", [&](const std::string& to) { BextWriter::transcodeToWave(source, fields, to); }},
      {"rewrite",
       [&](const std::string& to) { BextWriter::writeWave(*FileIO::read(folder.file("long.wav")), fields, to); }},
  };
  // Must be made before a limit is in force, since the rewrite case reads it as its input.
  BextWriter::transcodeToWave(source, fields, folder.file("long.wav"));
  for (const auto& c : cases) {
    const std::string output = folder.file(std::string(c.name) + ".wav");
    {
      // One second of stereo at three bytes a sample is 264600 bytes, so 100000 stops either
      // writer partway. The inner scope ends before the output is looked for.
      FileSizeLimit limit(100000);
      EXPECT_THROW(c.write(output), RenderFailure) << c.name;
    }
    EXPECT_FALSE(FileIO::read(output)) << c.name;
  }
}
