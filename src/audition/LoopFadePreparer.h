#pragma once
// Faded copies of audio files (a fade-in at the start, a fade-out at the end, each with its
// own length and curve shape), cached for the life of the process by source path and fade
// parameters. Any thread; renders run on the caller's thread outside the cache lock, and two
// first requests for one key render once.
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>

namespace LoopFadePreparer {

// The cached copy for these parameters, rendered when missing (or when its file vanished).
// Throws RenderFailure ("Source has no readable audio", "Could not allocate read buffer") or
// AudioFileError from opening, reading and writing.
std::string fadedFile(const std::string& path, double fadeInSeconds, double fadeOutSeconds, double inShape,
                      double outShape);
// Drops the entries whose source lies inside the folder. Files stay on disk.
void forgetCache(const std::string& folder);

// "path#in#out#inShape#outShape", numbers as the shortest text with a fractional digit.
std::string cacheKey(const std::string& path, double fadeInSeconds, double fadeOutSeconds, double inShape,
                     double outShape);
// Fade gain for x in 0 ... 1: linear for |s| < 0.0001, 1 - (1 - x)^(1 + 3s) for s > 0, x^(1 - 3s) for s < 0.
double shape(double x, double s);

}  // namespace LoopFadePreparer
