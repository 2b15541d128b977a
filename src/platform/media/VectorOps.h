#pragma once
// Single-precision vector routines in place of the platform's vector library. Loops keep
// independent partial results so the compiler can vectorise them; no allocation, any thread.
#include <cstddef>

namespace VectorOps {

float maximum(const float* x, size_t n);     // -infinity for n = 0
float minimum(const float* x, size_t n);     // +infinity for n = 0
float meanSquare(const float* x, size_t n);  // 0 for n = 0
float dot(const float* a, const float* b, size_t n);
// maximum, minimum and meanSquare in one pass over the samples.
void summary(const float* x, size_t n, float& maximum, float& minimum, float& meanSquare);
void add(const float* a, const float* b, float* out, size_t n);
void scale(const float* x, float factor, float* out, size_t n);
void multiply(const float* a, const float* b, float* out, size_t n);
// sqrt(re^2 + im^2) per element.
void magnitudes(const float* re, const float* im, float* out, size_t n);

}  // namespace VectorOps
