// FFmpeg back-end of AudioFileReader for MPEG-4 audio (AAC, ALAC) and raw AAC streams.
// The stream is decoded once into memory on first use, so positioning is exact. Encoder delay
// is removed by the decoder from the container's priming information, and the end padding is
// cut to the container's stated duration, so every reader of a file agrees on its length.
#include "platform/media/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

bool demuxerAllowed(ContainerHint hint, const char* name) {
  std::string n = name ? name : "";
  switch (hint) {
    case ContainerHint::mp4: return n.find("mp4") != std::string::npos || n.find("m4a") != std::string::npos;
    case ContainerHint::adts: return n == "aac";
    case ContainerHint::any: return true;
    default: return false;
  }
}

// Appends a decoded frame's samples, converted to float, to one vector per channel.
bool appendFrame(const AVFrame* frame, std::vector<std::vector<float>>& out) {
  const int channels = int(out.size());
  const int n = frame->nb_samples;
  auto format = AVSampleFormat(frame->format);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int c = 0; c < channels; ++c) {
    auto& dst = out[size_t(c)];
    size_t base = dst.size();
    dst.resize(base + size_t(n));
    const uint8_t* plane = frame->extended_data[planar ? c : 0];
    const int stride = planar ? 1 : channels;
    const int offset = planar ? 0 : c;
    for (int i = 0; i < n; ++i) {
      const int k = i * stride + offset;
      float v = 0;
      switch (format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(plane)[k]; break;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP: v = float(reinterpret_cast<const double*>(plane)[k]); break;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P: v = float(reinterpret_cast<const int16_t*>(plane)[k]) / 32768.0f; break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P: v = float(double(reinterpret_cast<const int32_t*>(plane)[k]) / 2147483648.0); break;
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P: v = float(int(plane[k]) - 128) / 128.0f; break;
        default: return false;
      }
      dst[base + size_t(i)] = v;
    }
  }
  return true;
}

class FfmpegDecoder final : public AudioDecoder {
 public:
  FfmpegDecoder(AVFormatContext* fmt, AVCodecContext* codec, int stream, AudioFileFormat format, int64_t length)
      : fmt_(fmt), codec_(codec), stream_(stream), format_(std::move(format)), length_(length) {}
  ~FfmpegDecoder() override { release(); }

  int64_t length() const override { return length_; }
  const AudioFileFormat& fileFormat() const override { return format_; }

  bool seek(int64_t frame, std::string& error) override {
    if (!decodeAll(error)) return false;
    position_ = std::clamp<int64_t>(frame, 0, length_);
    return true;
  }

  int64_t read(float* const* channels, uint32_t frames, std::string& error) override {
    if (!decodeAll(error)) return -1;
    int64_t n = std::min<int64_t>(frames, length_ - position_);
    if (n <= 0) return 0;
    for (size_t c = 0; c < samples_.size(); ++c) {
      std::memcpy(channels[c], samples_[c].data() + position_, size_t(n) * sizeof(float));
    }
    position_ += n;
    return n;
  }

  // Decodes the whole stream. With `fixLength` the decoded count becomes the length.
  bool decodeAll(std::string& error, bool fixLength = false) {
    if (decoded_) return true;
    if (!fmt_) {
      error = failure_;
      return false;
    }
    samples_.assign(format_.channelCount, {});
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    auto drain = [&]() {
      while (ok) {
        int r = avcodec_receive_frame(codec_, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0 || !appendFrame(frame, samples_)) {
          failure_ = r < 0 ? avError(r) : "unsupported sample format";
          ok = false;
        }
        av_frame_unref(frame);
      }
    };
    while (ok) {
      int r = av_read_frame(fmt_, packet);
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        failure_ = avError(r);
        ok = false;
        break;
      }
      if (packet->stream_index == stream_) {
        r = avcodec_send_packet(codec_, packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
          failure_ = avError(r);
          ok = false;
        }
        drain();
      }
      av_packet_unref(packet);
    }
    if (ok) {
      avcodec_send_packet(codec_, nullptr);
      drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    release();
    if (!ok) {
      samples_.clear();
      error = failure_;
      return false;
    }
    if (fixLength) length_ = samples_.empty() ? 0 : int64_t(samples_[0].size());
    // The stated duration decides: padding past it is dropped, a short decode is filled with silence.
    for (auto& channel : samples_) channel.resize(size_t(length_), 0.0f);
    decoded_ = true;
    return true;
  }

 private:
  void release() {
    if (codec_) avcodec_free_context(&codec_);
    if (fmt_) avformat_close_input(&fmt_);
  }

  AVFormatContext* fmt_;
  AVCodecContext* codec_;
  int stream_;
  AudioFileFormat format_;
  int64_t length_;
  bool decoded_ = false;
  std::string failure_ = "decoding failed";
  std::vector<std::vector<float>> samples_;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoder> openFfmpegDecoder(const std::string& path, ContainerHint hint, std::string& error) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* fmt = nullptr;
  int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    error = avError(r);
    return nullptr;
  }
  auto fail = [&](std::string message, AVCodecContext* codec = nullptr) -> std::unique_ptr<AudioDecoder> {
    error = std::move(message);
    if (codec) avcodec_free_context(&codec);
    avformat_close_input(&fmt);
    return nullptr;
  };
  if (!demuxerAllowed(hint, fmt->iformat->name)) return fail("the content is not of the kind its extension names");
  if ((r = avformat_find_stream_info(fmt, nullptr)) < 0) return fail(avError(r));
  const AVCodec* decoder = nullptr;
  int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) return fail("no audio stream");
  AVStream* st = fmt->streams[stream];
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  if (!codec) return fail("out of memory");
  if ((r = avcodec_parameters_to_context(codec, st->codecpar)) < 0) return fail(avError(r), codec);
  if ((r = avcodec_open2(codec, decoder, nullptr)) < 0) return fail(avError(r), codec);
  const int rate = st->codecpar->sample_rate;
  const int channels = st->codecpar->ch_layout.nb_channels;
  if (rate <= 0 || channels <= 0) return fail("no readable audio", codec);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
  }

  AudioFileFormat format;
  std::string name = fmt->iformat->name ? fmt->iformat->name : "";
  format.container = name.find("mp4") != std::string::npos ? AudioContainer::mp4
                     : name == "aac"                        ? AudioContainer::adts
                                                            : AudioContainer::other;
  format.sampleRate = rate;
  format.channelCount = uint32_t(channels);
  format.bitsPerChannel = 0;
  if (channels > 2 && st->codecpar->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    format.channelLayout = ChannelLayout::fromWaveMask(uint32_t(st->codecpar->ch_layout.u.mask & 0x3FFFF), uint32_t(channels));
  }
  // MPEG-4 files state their exact duration (priming and padding excluded); raw streams do not,
  // so those are decoded at once to count their frames.
  bool stated = format.container == AudioContainer::mp4 && st->duration > 0;
  int64_t length = stated ? av_rescale_q(st->duration, st->time_base, AVRational{1, rate}) : 0;
  auto result = std::make_unique<FfmpegDecoder>(fmt, codec, stream, std::move(format), length);
  if (!stated && !result->decodeAll(error, true)) return nullptr;
  return result;
}
