/*
 * Reductions and element-wise arithmetic over float arrays. The reductions keep eight independent
 * running results, which a compiler can map to vector registers, then fold them into one and take
 * the leftover elements singly. With n = 10, one block of 8 is followed by 2 single steps.
 */
#include "platform/VectorOps.h"

#include <cmath>
#include <limits>

namespace VectorOps {

namespace {
constexpr size_t kLanes = 8;
}

float maximum(const float* x, size_t n) {
  float lanes[kLanes];
  // Minus infinity loses to any larger number, so n = 0 answers minus infinity. A NaN fails the
  // comparison and is passed over.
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
  // Starts at plus infinity, which is also the answer for n = 0.
  float m = std::numeric_limits<float>::infinity();
  for (float l : lanes) m = l < m ? l : m;
  for (; i < n; ++i) m = x[i] < m ? x[i] : m;
  return m;
}

// Products are summed per lane, so rounding can differ slightly from adding them left to right.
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

// The zero test avoids 0 / 0, which would give NaN.
float meanSquare(const float* x, size_t n) { return n == 0 ? 0.0f : dot(x, x, n) / float(n); }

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
