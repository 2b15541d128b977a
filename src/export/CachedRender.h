#pragma once
// A pipeline's render through the process's render cache, keyed by the job and by the
// normalization the render applies; the render folders are trimmed after each fresh render.
#include "export/ExportRenderCache.h"
#include "export/RenderFolderTrim.h"

#include <string>

namespace CachedRender {

template <typename Job, typename Render>
std::string render(const Job& job, ExportRenderCache::KeyContext keyContext, bool normalizeExports,
                   ExportRenderCache& cache, const Render& renderJob) {
  keyContext.normalizeExports = normalizeExports;  // the key follows what the render does
  return cache.render(ExportRenderCache::key(job, keyContext), [&] {
    std::string url = renderJob();
    RenderFolderTrim::trim([&](const std::string& file) { return cache.isHandedOut(file); });
    return url;
  });
}

}  // namespace CachedRender
