#include "probes/WriterProbes.h"

#include "library/EmbeddedDescription.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "probes/support/AuditionPump.h"
#include "probes/support/ProbeSupport.h"
#include "render/AudioSegmentExporter.h"
#include "render/BextWriter.h"
#include "render/ExportVerifier.h"
#include "render/ReversePingPongExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace WriterProbes {

namespace {

using ProbeSupport::format;
using ProbeSupport::line;

struct ProbeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int failure(const std::string& what) {
  line("VIRHE: " + what);
  return 1;
}

std::string bytesOf(const std::string& path) {
  std::string error;
  auto bytes = FileIO::read(path, &error);
  if (!bytes) throw ProbeError(error);
  return *bytes;
}

// Channel 0 of the whole file, with its processing rate.
std::vector<float> channelZero(const std::string& path, double& rate) {
  auto file = AudioFileOpener::open(path);
  rate = file->processingFormat().sampleRate;
  const int64_t length = file->length();
  if (length <= 0 || length >= int64_t(UINT32_MAX)) throw ProbeError("tiedostossa ei ole luettavaa aanta");
  PcmBuffer buffer(file->processingFormat(), uint32_t(length));
  file->read(buffer, uint32_t(length));
  return std::vector<float>(buffer.channel(0), buffer.channel(0) + buffer.frameLength());
}

std::string withProbeExtension(const std::string& path) {
  const std::string ext = Paths::extension(path);
  return (ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1)) + ".bext-probe.wav";
}

double ratioOf(const std::optional<ExportVerifier::Scan>& scan) { return scan ? scan->seamRatio : -1.0; }

}  // namespace

Corners corners(const std::vector<float>& x) {
  const int64_t n = int64_t(x.size()), h = n / 2;
  auto curv = [&](int64_t i) {
    return std::fabs(double(x[size_t(i + 1)]) - 2 * double(x[size_t(i)]) + double(x[size_t(i - 1)]));
  };
  Corners c;
  for (int64_t i = h - 3; i <= h + 3; ++i) c.turn = std::max(c.turn, curv(i));
  c.wrap = std::max({0.0, curv(1), curv(2), curv(n - 2)});
  for (int64_t i = 100; i <= h - 101; ++i) c.body = std::max(c.body, curv(i));
  return c;
}

Joints joints(const std::vector<float>& x, double rate) {
  Joints j;
  const size_t n = size_t(0.4 * rate), step = size_t(0.5 * rate);
  auto diff = [&](size_t i) { return i >= 1 && i < x.size() ? std::fabs(double(x[i]) - double(x[i - 1])) : 0.0; };
  for (size_t i = 1; i < n; ++i) j.baseline = std::max(j.baseline, diff(i));
  for (size_t k = 1; k <= 3; ++k) {
    double d = diff(k * step);
    j.joint = std::max(j.joint, std::isnan(d) ? 0.0 : d);
  }
  return j;
}

int bext(const std::string& source) {
  try {
    const std::string output = withProbeExtension(source);
    const BextWriter::Fields fields{
        "CC BY \xC2\xB7 tester \xC2\xB7 https://commons.example.org/wiki/File:Probe.wav \xE2\x80\x94 Probe description",
        "Probe / tester", "probe:1", "A=PCM,T=probe\r\n"};
    const std::string bytes = bytesOf(source);
    if (BextWriter::isRIFFWave(bytes))
      BextWriter::writeWave(bytes, fields, output);
    else
      BextWriter::transcodeToWave(source, fields, output);
    auto written = AudioFileOpener::open(output);
    line("kirjoitettu: " + Paths::lastComponent(output) + "  frames " + std::to_string(written->length()) + "  sr " +
         ProbeSupport::decimalText(written->fileFormat().sampleRate) + "  ch " +
         std::to_string(written->fileFormat().channelCount));
    line("luettu kuvaus: " + EmbeddedDescription::read(output));
    const std::string back = bytesOf(output);
    auto found = BextWriter::existingFields(back);
    if (!found) return failure("bext ei loytynyt");
    BextWriter::Fields edited = *found;
    edited.description = "Edited description";
    BextWriter::writeWave(back, edited, output);
    auto again = BextWriter::existingFields(bytesOf(output)).value_or(BextWriter::Fields{});
    line("muokattu: kuvaus='" + again.description + "' originator='" + again.originator + "' ref='" +
         again.originatorReference + "'");
    line("frames jalkeen: " + std::to_string(AudioFileOpener::open(output)->length()));
    return 0;
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

int cycles(const std::string& source) {
  try {
    const std::string segment = AudioSegmentExporter::exportSegment(source, 0.5, 1.0);
    const std::string tiled = AudioSegmentExporter::tile(segment, 4);
    auto file = AudioFileOpener::open(tiled);
    const double rate = file->processingFormat().sampleRate;
    line(format("kesto %.4f s (odotus 2.0000)", double(file->length()) / rate));
    double readRate = 0;
    const auto x = channelZero(tiled, readRate);
    const Joints j = joints(x, readRate);
    line(format("liitosaskel %.6f vs perustaso %.6f -> %s", j.joint, j.baseline,
                j.joint > 1.5 * j.baseline ? "NAPSUU" : "PASS"));
    return 0;
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

int pingPong(const std::vector<std::string>& arguments) {
  const double start = AuditionPump::parseNumber(arguments.at(1)).value_or(0.5);
  const double end = AuditionPump::parseNumber(arguments.at(2)).value_or(1.0);
  const double seam = arguments.size() > 3 ? AuditionPump::parseNumber(arguments[3]).value_or(0.0) : 0.0;
  try {
    const std::string rendered = ReversePingPongExporter::renderPingPong(arguments[0], start, end, seam);
    double rate = 0;
    const auto x = channelZero(rendered, rate);
    if (x.size() < 400)
      return failure("renderointi liian lyhyt kulma-analyysiin (" + std::to_string(x.size()) + " framea)");
    const Corners c = corners(x);
    line(format("kesto %.3f s; kulma kaannossa %.6f, kierron rajalla %.6f, runko max %.6f -> %s",
                double(x.size()) / rate, c.turn, c.wrap, c.body,
                std::max(c.turn, c.wrap) > 1.5 * c.body ? "NAPSUU" : "PASS"));
    return 0;
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

int verify(const std::string& output, const std::string& raw, const std::string& cyclesText) {
  int64_t cycleCount = 1;
  int64_t parsed = 0;
  auto [end, ec] = std::from_chars(cyclesText.data(), cyclesText.data() + cyclesText.size(), parsed);
  if (ec == std::errc() && end == cyclesText.data() + cyclesText.size() && !cyclesText.empty()) cycleCount = parsed;
  auto exported = ExportVerifier::scan(output, cycleCount, true);
  auto unprocessed = ExportVerifier::scan(raw, 1, true);
  line(format("vienti %.2fx, kasittelematon %.2fx", ratioOf(exported), ratioOf(unprocessed)));
  ExportVerifier::Request request;
  request.output = output;
  request.rawCycle = raw;
  request.cycles = cycleCount;
  request.sourceURL = output;
  request.start = 0;
  request.end = 1;
  try {
    ExportVerifier::verify(request);
    line("TARKISTUS: OK");
  } catch (const ExportVerifier::Failure& e) {
    line("TARKISTUS: HYLATTY - " + e.message());
  }
  return 0;
}

}  // namespace WriterProbes
