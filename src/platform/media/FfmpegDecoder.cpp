// FFmpeg back-end of AudioFileReader for MPEG-4 audio (AAC, ALAC) and raw AAC streams, and for
// MP3 while a transfer still writes it (GrowingFile): then its bytes are read only as they come,
// in order, and its length is what its header states or its bit rate gives for the announced size.
// The stream is decoded once, from its first read on, into an unnamed temporary file of float
// frames that every reader of the same file shares: the decode runs on its own thread and a
// read waits only for the frames it asks for. Positioning is exact and memory stays small
// however long the file is. A reader for listening that asks for a point far past the frames
// decoded so far (an M4A) is served by a second decode started at that point until the shared
// one gets there. Encoder delay is removed by the decoder from the container's
// priming information, and the end padding is cut to the container's stated duration, so every
// reader of a file agrees on its length.
//
// Only the demuxers of the containers read here can be reached, and the file is read through
// its descriptor: a playlist, concatenation list or network address inside a file opens nothing.
#include "platform/media/AudioDecoder.h"

#include "platform/files/Folders.h"
#include "platform/files/GrowingFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

const char* demuxersFor(ContainerHint hint) {
  switch (hint) {
    case ContainerHint::mp4:
      return "mov";
    case ContainerHint::adts:
      return "aac";
    case ContainerHint::any:
      return "mov,aac";
    case ContainerHint::mp3:
      return "mp3";
    default:
      return nullptr;
  }
}

// How long a read of a file still arriving waits for bytes that have not come before it gives up.
constexpr std::chrono::milliseconds arrivalWait{10000};

// Reads the file through its descriptor with pread, so several readers never share an offset.
struct Source {
  int fd = -1;
  int64_t size = 0;
  int64_t position = 0;
  // Set while a transfer writes the file: the bytes past those in read as zeros, so none is read
  // before it came; `cancel` ends the wait for one, and `failure` says why a read failed.
  std::shared_ptr<GrowingFile> growing;
  const std::atomic<bool>* cancel = nullptr;
  std::string failure;

  // The bytes from position on that are in, after a bounded wait for one at least; -1 with the
  // failure when none will come.
  int64_t arrived() {
    const auto deadline = std::chrono::steady_clock::now() + arrivalWait;
    for (;;) {
      auto state = growing->waitFor(position + 1, std::chrono::milliseconds(100));
      if (state.ended && !state.failed) return std::numeric_limits<int64_t>::max();
      if (state.available > position) return state.available - position;
      if (state.failed) {
        failure = "the download broke off";
      } else if (cancel && *cancel) {
        failure = "decoding stopped";
      } else if (std::chrono::steady_clock::now() >= deadline) {
        failure = "the download stalled";
      } else {
        continue;
      }
      return -1;
    }
  }

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* s = static_cast<Source*>(opaque);
    if (s->growing) {
      const int64_t in = s->arrived();
      if (in < 0) return AVERROR(EIO);
      size = int(std::min<int64_t>(size, in));
    }
    for (;;) {
      ssize_t n = ::pread(s->fd, buffer, size_t(size), off_t(s->position));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      s->position += n;
      return int(n);
    }
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<Source*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return s->size;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += s->position;
        break;
      case SEEK_END:
        offset += s->size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    s->position = offset;
    return offset;
  }
};

// An opened demuxer and decoder over a descriptor the caller keeps open.
struct Input {
  Source source;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  int stream = -1;

  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (codec) avcodec_free_context(&codec);
    if (fmt) avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

std::unique_ptr<Input> openInput(int fd, ContainerHint hint, std::string& error,
                                 const std::shared_ptr<GrowingFile>& growing = nullptr,
                                 const std::atomic<bool>* cancel = nullptr) {
  const char* demuxers = demuxersFor(hint);
  if (!demuxers) {
    error = "the content is not of the kind its extension names";
    return nullptr;
  }
  auto input = std::make_unique<Input>();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  input->source = Source{fd, int64_t(st.st_size), 0, growing, cancel, {}};
  constexpr int bufferSize = 65536;
  auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
  if (buffer)
    input->io = avio_alloc_context(buffer, bufferSize, 0, &input->source, Source::read, nullptr, Source::seek);
  if (!input->io) {
    av_free(buffer);
    error = "out of memory";
    return nullptr;
  }
  input->fmt = avformat_alloc_context();
  if (!input->fmt) {
    error = "out of memory";
    return nullptr;
  }
  input->fmt->pb = input->io;
  // A file still arriving is read in order, nothing looks at its end (tags, length) early, and
  // its stream is known from its first frames, not from waiting for more.
  if (growing) {
    input->io->seekable = 0;
    input->fmt->probesize = 65536;
    input->fmt->max_analyze_duration = AV_TIME_BASE / 2;
  }
  input->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  input->fmt->io_open = refuseNestedOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", demuxers, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int r = avformat_open_input(&input->fmt, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    // On failure FFmpeg has freed the context already.
    error = !input->source.failure.empty() ? input->source.failure
            : r == AVERROR(EINVAL)         ? "the content is not of the kind its extension names"
                                           : avError(r);
    return nullptr;
  }
  if ((r = avformat_find_stream_info(input->fmt, nullptr)) < 0) {
    error = input->source.failure.empty() ? avError(r) : input->source.failure;
    return nullptr;
  }
  const AVCodec* decoder = nullptr;
  input->stream = av_find_best_stream(input->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (input->stream < 0 || !decoder) {
    error = "no audio stream";
    return nullptr;
  }
  AVStream* stream = input->fmt->streams[input->stream];
  input->codec = avcodec_alloc_context3(decoder);
  if (!input->codec) {
    error = "out of memory";
    return nullptr;
  }
  if ((r = avcodec_parameters_to_context(input->codec, stream->codecpar)) < 0 ||
      (r = avcodec_open2(input->codec, decoder, nullptr)) < 0) {
    error = avError(r);
    return nullptr;
  }
  for (unsigned i = 0; i < input->fmt->nb_streams; ++i) {
    if (int(i) != input->stream) input->fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  return input;
}

float sampleAt(const uint8_t* plane, AVSampleFormat format, int k, bool& ok) {
  switch (format) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(plane)[k];
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return float(reinterpret_cast<const double*>(plane)[k]);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return float(reinterpret_cast<const int16_t*>(plane)[k]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return float(double(reinterpret_cast<const int32_t*>(plane)[k]) / 2147483648.0);
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return float(int(plane[k]) - 128) / 128.0f;
    default:
      ok = false;
      return 0;
  }
}

// A decoded frame as interleaved floats in the opened channel count. A stream may change its
// channel count between frames (raw AAC can): a mono frame fills every channel, other frames
// give their channels in order and silence for the ones they lack. Only the frame's own planes
// are ever read.
bool interleave(const AVFrame* frame, uint32_t channels, std::vector<float>& out) {
  const int n = frame->nb_samples;
  const int have = frame->ch_layout.nb_channels;
  auto format = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(format);
  if (n <= 0 || have <= 0) return n >= 0;
  // Appended to what the caller holds already.
  const size_t base = out.size();
  out.resize(base + size_t(n) * channels, 0.0f);
  float* to = out.data() + base;
  bool ok = true;
  for (uint32_t c = 0; c < channels && ok; ++c) {
    int from = have == 1 ? 0 : int(c);
    if (from >= have) continue;
    const uint8_t* plane = frame->extended_data[planar ? from : 0];
    if (format == AV_SAMPLE_FMT_FLTP) {
      // What the AAC decoder gives: copied without the per-sample conversion.
      const auto* samples = reinterpret_cast<const float*>(plane);
      for (int i = 0; i < n; ++i) to[size_t(i) * channels + c] = samples[i];
      continue;
    }
    const int stride = planar ? 1 : have;
    const int offset = planar ? 0 : from;
    for (int i = 0; i < n && ok; ++i) to[size_t(i) * channels + c] = sampleAt(plane, format, i * stride + offset, ok);
  }
  return ok;
}

bool writeAll(int fd, const void* data, size_t bytes) {
  auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
  }
  return true;
}

// An unnamed file in the private temporary folder: it vanishes with its descriptor.
int spoolFile() {
  auto base = Folders::temporaryBase();
  if (!base) return -1;
  int fd = ::open(base->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = *base + "/decoded-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Writes the decoded pieces to the spool on a thread of its own, so the decode goes on while the
// file system takes them (writing is near half the work); each piece is published once written.
class SpoolWriter {
 public:
  SpoolWriter(int fd, uint32_t channels, std::function<void(int64_t)> published)
      : fd_(fd), channels_(channels), published_(std::move(published)), thread_([this] { run(); }) {}
  ~SpoolWriter() { finish(); }
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Takes the piece, leaving an empty one in its place; false once a write has failed.
  bool hand(std::vector<float>& piece) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < depth || !failure_.empty(); });
    if (!failure_.empty()) return false;
    queue_.push_back(std::move(piece));
    piece.clear();
    if (!spare_.empty()) {
      piece.swap(spare_.back());
      spare_.pop_back();
    }
    work_.notify_one();
    return true;
  }

  // Waits for every piece to be written; why a write failed, or empty.
  std::string finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

 private:
  static constexpr size_t depth = 8;

  void run() {
    int64_t count = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<float> piece = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const bool written = writeAll(fd_, piece.data(), piece.size() * sizeof(float));
      const int error = errno;
      if (written) {
        count += int64_t(piece.size() / channels_);
        published_(count);
      }
      lock.lock();
      if (!written) {
        failure_ = std::string("cannot keep the decoded audio: ") + std::strerror(error);
        queue_.clear();
        room_.notify_all();
        return;
      }
      piece.clear();
      if (spare_.size() < depth) spare_.push_back(std::move(piece));
      room_.notify_all();
    }
  }

  const int fd_;
  const uint32_t channels_;
  const std::function<void(int64_t)> published_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::vector<float>> queue_;
  std::vector<std::vector<float>> spare_;
  bool done_ = false;
  std::string failure_;
  std::thread thread_;
};

// A decode from a point inside the stream, for listening there before the shared decode has
// got there: FFmpeg seeks to a packet a little before the point, decodes from it and keeps the
// frames from the point on in memory, a bounded stretch ahead of what its readers asked for.
// From the middle of a stream AAC's noise bands are drawn afresh, so its samples may differ
// slightly from a decode from the start; ALAC and MP3 give the same ones.
class SeekDecode {
 public:
  SeekDecode(int fd, ContainerHint hint, uint32_t channels, double rate, int64_t start, int64_t length)
      : fd_(fd), channels_(channels), rate_(rate), start_(start), length_(length), wanted_(start) {
    thread_ = std::thread([this, hint] { run(hint); });
  }
  ~SeekDecode() {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  SeekDecode(const SeekDecode&) = delete;
  SeekDecode& operator=(const SeekDecode&) = delete;

  bool failed() {
    std::lock_guard lock(mutex_);
    return !failure_.empty();
  }

  // Whether a read at `frame` belongs to this decode: from its start to a little past what it
  // has decoded, so a reader playing on waits for it.
  bool covers(int64_t frame, int64_t slack) {
    std::lock_guard lock(mutex_);
    return failure_.empty() && frame >= start_ && frame <= end() + slack;
  }

  int64_t framesReady(int64_t frame) {
    std::lock_guard lock(mutex_);
    ask(frame);
    return ended_ && failure_.empty() ? length_ - frame : std::max<int64_t>(end() - frame, 0);
  }

  // Copies up to n frames from `frame` into the channels, waiting for them; the count, or -1 with
  // the failure. Past its end the stream is silence, as with the shared decode.
  int64_t read(int64_t frame, int64_t n, float* const* channels, std::string& error) {
    std::unique_lock lock(mutex_);
    ask(frame + n);
    changed_.wait(lock, [&] { return ended_ || end() > frame; });
    if (!failure_.empty()) {
      error = failure_;
      return -1;
    }
    // What is decoded now; silence only past the end of a stream that ended early.
    const int64_t stored = std::clamp<int64_t>(end() - frame, 0, n);
    const int64_t count = ended_ ? n : stored;
    const float* from = frames_.data() + size_t(frame - start_) * channels_;
    for (uint32_t c = 0; c < channels_; ++c)
      for (int64_t i = 0; i < count; ++i) channels[c][i] = i < stored ? from[size_t(i) * channels_ + c] : 0.0f;
    return count;
  }

  // How far before the point the decode begins, so the decoder's overlap is filled.
  static constexpr double prerollSeconds = 0.1;
  // How far ahead of what its readers asked for it decodes.
  static constexpr double aheadSeconds = 20;

 private:
  int64_t end() const { return start_ + int64_t(frames_.size() / channels_); }

  void ask(int64_t frame) {
    if (frame <= wanted_) return;
    wanted_ = frame;
    changed_.notify_all();
  }

  void fail(const std::string& failure) {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      failure_ = failure.empty() ? "decoding failed" : failure;
    }
    changed_.notify_all();
  }

  void run(ContainerHint hint) {
    std::string error;
    auto input = openInput(fd_, hint, error);
    if (!input) return fail(error);
    AVStream* st = input->fmt->streams[input->stream];
    const AVRational frameBase{1, int(rate_)};
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!packet || !frame) {
      av_packet_free(&packet);
      av_frame_free(&frame);
      return fail("out of memory");
    }
    // Where a packet's frames fall in the decode from the start. Every AAC packet decodes to
    // the same count, whatever duration the container gives it (files joined without
    // re-encoding stretch one at each joint), so its place follows from its number in the index.
    const int perPacket = st->codecpar->codec_id == AV_CODEC_ID_AAC ? st->codecpar->frame_size : 0;
    const AVIndexEntry* firstEntry = perPacket > 0 ? avformat_index_get_entry(st, 0) : nullptr;
    std::map<int64_t, int64_t> placeOfPts;
    // The packet to start from, by its number where that places it, else by its time.
    const int64_t from = std::max<int64_t>(start_ - int64_t(rate_ * prerollSeconds), 0);
    int64_t seekTo = av_rescale_q(from, frameBase, st->time_base);
    if (firstEntry) {
      const int64_t number = (from - av_rescale_q(firstEntry->timestamp, st->time_base, frameBase)) / perPacket;
      const AVIndexEntry* entry = number >= 0 && number < avformat_index_get_entries_count(st)
                                      ? avformat_index_get_entry(st, int(number))
                                      : nullptr;
      if (entry) seekTo = entry->timestamp;
    }
    int r = av_seek_frame(input->fmt, input->stream, seekTo, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
      av_packet_free(&packet);
      av_frame_free(&frame);
      return fail(avError(r));
    }
    avcodec_flush_buffers(input->codec);
    auto place = [&](const AVPacket* p) {
      if (firstEntry && p->dts != AV_NOPTS_VALUE) {
        const int i = av_index_search_timestamp(st, p->dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* entry = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
        if (entry && entry->timestamp == p->dts)
          return av_rescale_q(firstEntry->timestamp, st->time_base, frameBase) + int64_t(i) * perPacket;
      }
      return av_rescale_q(p->pts, st->time_base, frameBase);
    };
    std::vector<float> decoded;
    bool ok = true;
    bool done = false;
    // Keeps the part of a decoded frame at or after the start; false once the stream is past
    // the length or the decode is cancelled.
    auto keep = [&]() {
      if (frame->pts == AV_NOPTS_VALUE) return true;
      auto placed = placeOfPts.find(frame->pts);
      const int64_t at =
          placed != placeOfPts.end() ? placed->second : av_rescale_q(frame->pts, st->time_base, frameBase);
      placeOfPts.erase(placeOfPts.begin(), placed);
      decoded.clear();
      if (!interleave(frame, channels_, decoded)) {
        error = "unsupported sample format";
        return ok = false;
      }
      const int64_t count = int64_t(decoded.size() / channels_);
      std::unique_lock lock(mutex_);
      if (frames_.empty() && at > start_) {
        error = "the stream has no frames at the position";
        return ok = false;
      }
      // Frames before the start, or before the end of those kept (a frame decoded twice), go.
      const int64_t first = std::clamp<int64_t>(end() - at, 0, count);
      frames_.insert(frames_.end(), decoded.begin() + first * channels_, decoded.end());
      if (end() >= length_) return false;
      lock.unlock();
      changed_.notify_all();
      lock.lock();
      changed_.wait(lock, [&] { return cancel_ || end() < wanted_ + int64_t(rate_ * aheadSeconds); });
      return !cancel_;
    };
    auto drain = [&]() {
      while (ok && !done) {
        r = avcodec_receive_frame(input->codec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
          error = avError(r);
          ok = false;
        } else if (!keep()) {
          done = true;
        }
        av_frame_unref(frame);
      }
    };
    while (ok && !done) {
      r = av_read_frame(input->fmt, packet);
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        error = avError(r);
        ok = false;
        break;
      }
      if (packet->stream_index == input->stream) {
        if (packet->pts != AV_NOPTS_VALUE) placeOfPts[packet->pts] = place(packet);
        r = avcodec_send_packet(input->codec, packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
          error = avError(r);
          ok = false;
        }
        drain();
      }
      av_packet_unref(packet);
    }
    if (ok && !done) {
      avcodec_send_packet(input->codec, nullptr);
      drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (!ok) return fail(error);
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }

  const int fd_;
  const uint32_t channels_;
  const double rate_;
  const int64_t start_;
  const int64_t length_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> frames_;  // interleaved, from start_
  int64_t wanted_;
  bool ended_ = false;
  bool cancel_ = false;
  std::string failure_;
  std::thread thread_;
};

// One decode of a file, shared by all its readers: the frames decoded so far are in the spool,
// interleaved, and more arrive while the decode runs.
class SharedDecode {
 public:
  struct Progress {
    int64_t decoded = 0;
    bool ended = false;
    std::string failure;  // empty unless the decode failed
  };

  SharedDecode(int fd, ContainerHint hint, uint32_t channels, double rate,
               std::shared_ptr<GrowingFile> growing = nullptr)
      : fd_(fd), hint_(hint), channels_(channels), rate_(rate), growing_(std::move(growing)) {}
  ~SharedDecode() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    if (spool_ >= 0) ::close(spool_);
    ::close(fd_);
  }
  SharedDecode(const SharedDecode&) = delete;
  SharedDecode& operator=(const SharedDecode&) = delete;

  int spool() const { return spool_; }

  // Whether the packets could hold a stated length, as the first opener found; none before.
  std::optional<bool> statedLengthFits(int64_t stated) {
    std::lock_guard lock(mutex_);
    if (checkedStated_ != stated) return std::nullopt;
    return statedFits_;
  }
  void noteStatedLengthFits(int64_t stated, bool fits) {
    std::lock_guard lock(mutex_);
    checkedStated_ = stated;
    statedFits_ = fits;
  }

  // Starts the decode on its own thread unless it runs or ran already.
  void start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] {
      std::string error;
      auto input = openInput(fd_, hint_, error, growing_, &cancel_);
      if (input)
        decode(*input, error);
      else
        finish(error);
    });
  }

  // Decodes here, or waits for the opener decoding it already: the length is not known before.
  bool decodeNow(Input& input, std::string& error) {
    bool already = false;
    {
      std::lock_guard lock(mutex_);
      already = started_;
      started_ = true;
    }
    if (!already) decode(input, error);
    auto ended = waitFor(std::numeric_limits<int64_t>::max());
    error = ended.failure;
    return ended.failure.empty();
  }

  Progress progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

  // The decode from a seek point that a listening read at `frame` takes: the one under way when
  // the frame is in its stretch, or a new one when the frame is far past what this decode has
  // reached; none when this decode gets there soon (or has ended), or a decode from there failed.
  std::shared_ptr<SeekDecode> seekDecodeFor(int64_t frame, int64_t length) {
    std::shared_ptr<SeekDecode> replaced;  // let go of after the lock
    std::lock_guard lock(mutex_);
    const auto near = int64_t(rate_ * nearSeconds);
    if (progress_.ended) {
      replaced = std::move(seek_);
      return nullptr;
    }
    if (seek_ && seek_->covers(frame, near)) return seek_;
    if (seek_ && seek_->failed()) return nullptr;
    if (frame < progress_.decoded + near) return nullptr;
    int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    replaced = std::move(seek_);
    seek_ = std::make_shared<SeekDecode>(own, hint_, channels_, rate_, frame, length);
    return seek_;
  }

  // Audio this decode makes in about a fiftieth of a second: nearer than that it is waited for.
  static constexpr double nearSeconds = 30;

  // Waits until `frames` frames are decoded or the decode has ended.
  Progress waitFor(int64_t frames) {
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return progress_.ended || progress_.decoded >= frames; });
    return progress_;
  }

 private:
  void publish(int64_t decoded) {
    {
      std::lock_guard lock(mutex_);
      progress_.decoded = decoded;
    }
    grown_.notify_all();
  }

  void finish(const std::string& failure) {
    {
      std::lock_guard lock(mutex_);
      progress_.ended = true;
      progress_.failure = failure;
    }
    grown_.notify_all();
  }

  // Decodes the whole stream into the spool, publishing the frames as they are written.
  void decode(Input& input, std::string& error) {
    spool_ = spoolFile();
    if (spool_ < 0) {
      finish("no temporary folder for decoding");
      return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    if (!ok) error = "out of memory";
    // Written in pieces of about a second: few system calls, and readers see the start at once.
    // A file still arriving is shown in tenths, so what came plays before the decode waits.
    const size_t piece = size_t(rate_ > 0 ? rate_ : 48000) * channels_ / (growing_ ? 10 : 1);
    std::vector<float> pending;
    SpoolWriter writer(spool_, channels_, [this](int64_t written) { publish(written); });
    auto flush = [&] {
      if (pending.empty() || writer.hand(pending)) return true;
      error = writer.finish();
      return false;
    };
    auto drain = [&]() {
      while (ok) {
        int r = avcodec_receive_frame(input.codec, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) {
          error = avError(r);
          ok = false;
        } else if (frame->sample_rate > 0 && frame->sample_rate != int(rate_)) {
          error = "the sample rate changes within the stream";
          ok = false;
        } else if (!interleave(frame, channels_, pending)) {
          error = "unsupported sample format";
          ok = false;
        } else if (pending.size() >= piece) {
          ok = flush();
        }
        av_frame_unref(frame);
      }
    };
    while (ok) {
      if (cancel_) {
        error = "decoding stopped";
        ok = false;
        break;
      }
      int r = av_read_frame(input.fmt, packet);
      if (!input.source.failure.empty()) {
        error = input.source.failure;
        ok = false;
        break;
      }
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        error = avError(r);
        ok = false;
        break;
      }
      if (packet->stream_index == input.stream) {
        r = avcodec_send_packet(input.codec, packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
          error = avError(r);
          ok = false;
        }
        drain();
      }
      av_packet_unref(packet);
    }
    if (ok) {
      avcodec_send_packet(input.codec, nullptr);
      drain();
    }
    if (ok) ok = flush();
    if (const std::string failure = writer.finish(); ok && !failure.empty()) {
      error = failure;
      ok = false;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    finish(ok ? std::string() : error.empty() ? std::string("decoding failed") : error);
  }

  const int fd_;
  const ContainerHint hint_;
  const uint32_t channels_;
  const double rate_;
  const std::shared_ptr<GrowingFile> growing_;
  int spool_ = -1;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable grown_;
  bool started_ = false;
  Progress progress_;
  int64_t checkedStated_ = -1;
  bool statedFits_ = false;
  std::shared_ptr<SeekDecode> seek_;
  std::thread thread_;
};

// The decodes of the files open now, by file identity, so readers of one file share one.
class DecodeRegistry {
 public:
  using Key = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, int>;

  static std::optional<Key> keyOf(int fd, ContainerHint hint) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Key{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int(hint)};
  }

  // The decode of the file under way, or a new one over a duplicate of fd.
  static std::shared_ptr<SharedDecode> find(int fd, ContainerHint hint, const AudioFileFormat& format) {
    auto key = keyOf(fd, hint);
    std::lock_guard lock(mutex());
    auto& open = decodes();
    if (key) {
      if (auto it = open.find(*key); it != open.end()) {
        if (auto shared = it->second.lock()) return shared;
      }
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    auto shared = std::make_shared<SharedDecode>(own, hint, format.channelCount, format.sampleRate);
    if (key) {
      std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
      open[*key] = shared;
    }
    return shared;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<Key, std::weak_ptr<SharedDecode>>& decodes() {
    static std::map<Key, std::weak_ptr<SharedDecode>> m;
    return m;
  }
};

class FfmpegDecoder final : public AudioDecoder {
 public:
  FfmpegDecoder(int fd, ContainerHint hint, AudioFileFormat format, std::shared_ptr<GrowingFile> growing)
      : fd_(fd), hint_(hint), format_(std::move(format)), growing_(std::move(growing)) {}
  ~FfmpegDecoder() override { ::close(fd_); }

  int64_t length() const override { return length_; }
  const AudioFileFormat& fileFormat() const override { return format_; }

  bool seek(int64_t frame, std::string& error) override {
    if (!started(error)) return false;
    position_ = std::clamp<int64_t>(frame, 0, length_);
    return true;
  }

  // Only MPEG-4 indexes its packets, so a point inside it is found exactly.
  void setListening(bool on) override { listening_ = on && !growing_ && format_.container == AudioContainer::mp4; }

  int64_t framesReady(int64_t frame) override {
    std::string error;
    if (!started(error)) return length_ - frame;
    auto progress = shared_->progress();
    if (progress.ended) return length_ - frame;
    const int64_t ready = std::clamp<int64_t>(progress.decoded - frame, 0, length_ - frame);
    if (ready > 0 || !listening_) return ready;
    auto seekDecode = shared_->seekDecodeFor(frame, length_);
    return seekDecode ? std::clamp<int64_t>(seekDecode->framesReady(frame), 0, length_ - frame) : 0;
  }

  int64_t read(float* const* channels, uint32_t frames, std::string& error) override {
    if (!started(error)) return -1;
    const int64_t n = std::min<int64_t>({int64_t(frames), length_ - position_, 4096});
    if (n <= 0) return 0;
    if (listening_) {
      // Ahead of the shared decode a decode from the position serves it; if that fails, the
      // shared decode still gets there.
      auto progress = shared_->progress();
      if (!progress.ended && progress.decoded < position_ + n) {
        if (auto seekDecode = shared_->seekDecodeFor(position_, length_)) {
          std::string failure;
          const int64_t got = seekDecode->read(position_, n, channels, failure);
          if (got > 0) {
            position_ += got;
            return got;
          }
        }
      }
    }
    auto progress = shared_->waitFor(position_ + n);
    if (!progress.failure.empty()) {
      error = progress.failure;
      return -1;
    }
    const size_t count = format_.channelCount;
    // Frames past the decoded ones (a stream shorter than its stated duration) are silence.
    const int64_t stored = std::clamp<int64_t>(progress.decoded - position_, 0, n);
    scratch_.resize(size_t(n) * count);
    if (stored > 0) {
      const size_t bytes = size_t(stored) * count * sizeof(float);
      const off_t at = off_t(position_) * off_t(count * sizeof(float));
      size_t got = 0;
      while (got < bytes) {
        ssize_t r =
            ::pread(shared_->spool(), reinterpret_cast<char*>(scratch_.data()) + got, bytes - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          error = r < 0 ? std::strerror(errno) : "decoded data lost";
          return -1;
        }
        got += size_t(r);
      }
    }
    for (size_t c = 0; c < count; ++c) {
      for (int64_t i = 0; i < n; ++i) channels[c][i] = i < stored ? scratch_[size_t(i) * count + c] : 0.0f;
    }
    position_ += n;
    return n;
  }

  // The length the container states, trusted without decoding when the packets it indexes can
  // hold it; otherwise (or with no stated duration) the stream is decoded now and counted.
  bool settleLength(Input& input, std::string& error) {
    AVStream* st = input.fmt->streams[input.stream];
    const int rate = st->codecpar->sample_rate;
    if (growing_) return estimateLength(input, error);
    const int64_t stated = format_.container == AudioContainer::mp4 && st->duration > 0
                               ? av_rescale_q(st->duration, st->time_base, AVRational{1, rate})
                               : 0;
    shared_ = DecodeRegistry::find(fd_, hint_, format_);
    if (!shared_) {
      error = std::strerror(errno);
      return false;
    }
    if (stated > 0) {
      // The packet pass reads the whole file: one opener makes it, the others take its verdict.
      auto fits = shared_->statedLengthFits(stated);
      if (!fits) {
        fits = statedLengthFits(input, stated);
        shared_->noteStatedLengthFits(stated, *fits);
      }
      if (*fits) {
        length_ = stated;
        return true;
      }
    }
    if (stated == 0) {
      if (!shared_->decodeNow(input, error)) return false;
    } else {
      // The demux pass moved the input; decoding starts from a fresh one.
      auto fresh = openInput(fd_, hint_, error);
      if (!fresh || !shared_->decodeNow(*fresh, error)) return false;
    }
    const int64_t decoded = shared_->progress().decoded;
    length_ = stated > 0 ? std::min(stated, decoded) : decoded;
    return true;
  }

 private:
  // Whether the stream's packets, read without decoding, could give `stated` frames: at most a
  // few thousand frames per packet, and no more packet bytes than the file holds.
  bool statedLengthFits(Input& input, int64_t stated) {
    AVStream* st = input.fmt->streams[input.stream];
    const int rate = st->codecpar->sample_rate;
    int64_t perPacket =
        st->codecpar->codec_id == AV_CODEC_ID_AAC ? 2048 : std::clamp(st->codecpar->frame_size, 4096, 65536);
    int64_t frames = 0;
    int64_t bytes = 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return false;
    while (frames < stated && av_read_frame(input.fmt, packet) >= 0) {
      if (packet->stream_index == input.stream && packet->size > 0) {
        int64_t duration =
            packet->duration > 0 ? av_rescale_q(packet->duration, st->time_base, AVRational{1, rate}) : 0;
        frames += std::min(duration, perPacket);
        bytes += packet->size;
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return frames >= stated && bytes <= input.source.size;
  }

  // A file still arriving is decoded as it comes, by a decode of its own, and its length is the
  // stated or estimated duration, at most what the lowest bit rate could carry: frames past the
  // decoded ones read as silence, and decoded ones past it are left out.
  bool estimateLength(Input& input, std::string& error) {
    AVStream* st = input.fmt->streams[input.stream];
    const int rate = st->codecpar->sample_rate;
    int64_t estimate = 0;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
      estimate = av_rescale_q(st->duration, st->time_base, AVRational{1, rate});
    else if (input.fmt->duration > 0 && input.fmt->duration != AV_NOPTS_VALUE)
      estimate = av_rescale(input.fmt->duration, rate, AV_TIME_BASE);
    // 8 kbit/s, the lowest MP3 bit rate, is 1000 bytes a second.
    const int64_t most = (input.source.size / 1000 + 1) * rate;
    length_ = std::min(estimate, most);
    if (length_ <= 0) {
      error = "the download states no length";
      return false;
    }
    int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      error = std::strerror(errno);
      return false;
    }
    shared_ = std::make_shared<SharedDecode>(own, hint_, format_.channelCount, format_.sampleRate, growing_);
    return true;
  }

  // Starts the shared decode; false with its failure once it has failed.
  bool started(std::string& error) {
    shared_->start();
    auto progress = shared_->progress();
    if (progress.failure.empty()) return true;
    error = progress.failure;
    return false;
  }

  int fd_;
  ContainerHint hint_;
  AudioFileFormat format_;
  std::shared_ptr<GrowingFile> growing_;
  int64_t length_ = 0;
  std::shared_ptr<SharedDecode> shared_;
  std::vector<float> scratch_;
  int64_t position_ = 0;
  bool listening_ = false;
};

}  // namespace

std::unique_ptr<AudioDecoder> openFfmpegDecoder(int fd, ContainerHint hint, std::string& error,
                                                const std::shared_ptr<GrowingFile>& growing) {
  av_log_set_level(AV_LOG_QUIET);
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto input = openInput(own, hint, error, growing);
  if (!input) {
    ::close(own);
    return nullptr;
  }
  AVStream* st = input->fmt->streams[input->stream];
  const int rate = st->codecpar->sample_rate;
  const int channels = st->codecpar->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0) {
    ::close(own);
    error = "no readable audio";
    return nullptr;
  }
  AudioFileFormat format;
  std::string name = input->fmt->iformat->name ? input->fmt->iformat->name : "";
  format.container = name.find("mp4") != std::string::npos ? AudioContainer::mp4
                     : name == "aac"                       ? AudioContainer::adts
                     : name == "mp3"                       ? AudioContainer::mp3
                                                           : AudioContainer::other;
  format.sampleRate = rate;
  format.channelCount = uint32_t(channels);
  format.bitsPerChannel = 0;
  if (channels > 2 && st->codecpar->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    format.channelLayout =
        ChannelLayout::fromWaveMask(uint32_t(st->codecpar->ch_layout.u.mask & 0x3FFFF), uint32_t(channels));
  }
  auto decoder = std::make_unique<FfmpegDecoder>(own, hint, std::move(format), growing);
  if (!decoder->settleLength(*input, error)) return nullptr;
  return decoder;
}
