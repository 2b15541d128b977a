#include "library/EmbeddedDescription.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace {

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string chunk(const std::string& id, const std::string& data) {
  std::string out = id + le32(uint32_t(data.size())) + data;
  if (data.size() % 2) out += '\0';
  return out;
}

std::string bext(const std::string& description) {
  std::string field = description;
  field.resize(256, '\0');
  return chunk("bext", field + std::string(346, '\0'));
}

std::string info(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string data = "INFO";
  for (const auto& [id, text] : items) data += chunk(id, text + '\0');
  return chunk("LIST", data);
}

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string atom(const std::string& type, const std::string& body) {
  return be32(uint32_t(body.size() + 8)) + type + body;
}

// The smallest MP4 whose tag list holds one text atom.
std::string m4aWithTextAtom(const std::string& type, const std::string& text) {
  std::string data = atom("data", be32(1) + be32(0) + text);
  std::string hdlr = atom("hdlr", be32(0) + be32(0) + "mdirappl" + std::string(9, '\0'));
  std::string meta = atom("meta", be32(0) + hdlr + atom("ilst", atom(type, data)));
  return atom("ftyp", "M4A " + be32(0) + "M4A isom") + atom("moov", atom("udta", meta));
}

std::string wave(const std::string& chunks) {
  std::string body = "WAVE" + chunks;
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

}  // namespace

TEST(EmbeddedDescription, RiffTextsInFileOrder) {
  TempFolder folder;
  std::string manyChunks;
  for (int i = 0; i < 64; ++i) manyChunks += chunk("junk", "ab");
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"bext description", wave(bext("Door slam, heavy")), "Door slam, heavy"},
      {"same text twice in other case", wave(bext("Rain") + info({{"ICMT", "RAIN"}})), "Rain"},
      {"list before bext", wave(info({{"ICMT", "b"}}) + bext("a")), "b \xE2\x80\x94 a"},
      {"file order, unwanted ids skipped",
       wave(info({{"INAM", "Rain"}, {"IART", "Me"}, {"ICMT", "Light rain on roof"}})),
       "Rain \xE2\x80\x94 Light rain on roof"},
      {"short bext not read", wave(chunk("bext", std::string(255, 'x'))), ""},
      {"latin-1 text", wave(info({{"ICMT", "caf\xE9"}})), "caf\xC3\xA9"},
      {"odd sizes keep the walk aligned", wave(info({{"ICMT", "ab"}, {"ISBJ", "cd"}})), "ab \xE2\x80\x94 cd"},
      {"line breaks and outer blanks", wave(bext("  one\r\ntwo  ")), "one  two"},
      {"text beyond 64 chunks", wave(manyChunks + bext("late")), ""},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = folder.write("f" + std::to_string(n++) + ".wav", c.bytes);
    EXPECT_EQ(EmbeddedDescription::read(path), c.expected) << c.name;
  }
  std::string longText(500, 'x');
  std::string path = folder.write("long.wav", wave(info({{"ICMT", longText}})));
  EXPECT_EQ(EmbeddedDescription::read(path), std::string(300, 'x'));
}

TEST(EmbeddedDescription, Mp4DescriptionAtoms) {
  TempFolder folder;
  struct Case {
    const char* atom;
    std::string expected;
  } cases[] = {
      {"desc", "Thunder, distant"},
      {"\xA9"
       "cmt",
       "Thunder, distant"},
      {"\xA9"
       "nam",
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = folder.write("f" + std::to_string(n++) + ".m4a", m4aWithTextAtom(c.atom, "Thunder, distant"));
    EXPECT_EQ(EmbeddedDescription::read(path), c.expected) << c.atom;
  }
}
