#include "platform/media/VectorOps.h"

#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace VectorOps {

namespace {
constexpr size_t kLanes = 8;
}

float maximum(const float* x, size_t n) {
  float lanes[kLanes];
  for (auto& l : lanes) l = -std::numeric_limits<float>::infinity();
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) lanes[k] = x[i + k] > lanes[k] ? x[i + k] : lanes[k];
  }
  float m = -std::numeric_limits<float>::infinity();
  for (float l : lanes) m = l > m ? l : m;
  for (; i < n; ++i) m = x[i] > m ? x[i] : m;
  return m;
}

float minimum(const float* x, size_t n) {
  float lanes[kLanes];
  for (auto& l : lanes) l = std::numeric_limits<float>::infinity();
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) lanes[k] = x[i + k] < lanes[k] ? x[i + k] : lanes[k];
  }
  float m = std::numeric_limits<float>::infinity();
  for (float l : lanes) m = l < m ? l : m;
  for (; i < n; ++i) m = x[i] < m ? x[i] : m;
  return m;
}

float dot(const float* a, const float* b, size_t n) {
  float lanes[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) lanes[k] += a[i + k] * b[i + k];
  }
  float s = 0;
  for (float l : lanes) s += l;
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

float meanSquare(const float* x, size_t n) { return n == 0 ? 0.0f : dot(x, x, n) / float(n); }

void summary(const float* x, size_t n, float& maxOut, float& minOut, float& meanSquareOut) {
  float hi[kLanes], lo[kLanes], sq[kLanes] = {};
  for (size_t k = 0; k < kLanes; ++k) {
    hi[k] = -std::numeric_limits<float>::infinity();
    lo[k] = std::numeric_limits<float>::infinity();
  }
  size_t i = 0;
#if defined(__SSE2__)
  // maxps/minps give exactly v > hi ? v : hi, which the compiler will not vectorise by itself.
  __m128 h0 = _mm_loadu_ps(hi), h1 = _mm_loadu_ps(hi + 4), l0 = _mm_loadu_ps(lo), l1 = _mm_loadu_ps(lo + 4);
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
  for (; i + kLanes <= n; i += kLanes) {
    const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
    h0 = _mm_max_ps(a, h0);
    h1 = _mm_max_ps(b, h1);
    l0 = _mm_min_ps(a, l0);
    l1 = _mm_min_ps(b, l1);
    s0 = _mm_add_ps(s0, _mm_mul_ps(a, a));
    s1 = _mm_add_ps(s1, _mm_mul_ps(b, b));
  }
  _mm_storeu_ps(hi, h0);
  _mm_storeu_ps(hi + 4, h1);
  _mm_storeu_ps(lo, l0);
  _mm_storeu_ps(lo + 4, l1);
  _mm_storeu_ps(sq, s0);
  _mm_storeu_ps(sq + 4, s1);
#endif
  for (; i + kLanes <= n; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) {
      const float v = x[i + k];
      hi[k] = v > hi[k] ? v : hi[k];
      lo[k] = v < lo[k] ? v : lo[k];
      sq[k] += v * v;
    }
  }
  float h = -std::numeric_limits<float>::infinity(), l = std::numeric_limits<float>::infinity(), s = 0;
  for (size_t k = 0; k < kLanes; ++k) {
    h = hi[k] > h ? hi[k] : h;
    l = lo[k] < l ? lo[k] : l;
    s += sq[k];
  }
  for (; i < n; ++i) {
    h = x[i] > h ? x[i] : h;
    l = x[i] < l ? x[i] : l;
    s += x[i] * x[i];
  }
  maxOut = h;
  minOut = l;
  meanSquareOut = n == 0 ? 0.0f : s / float(n);
}

void add(const float* a, const float* b, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

void scale(const float* x, float factor, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = x[i] * factor;
}

void multiply(const float* a, const float* b, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

void magnitudes(const float* re, const float* im, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

}  // namespace VectorOps
