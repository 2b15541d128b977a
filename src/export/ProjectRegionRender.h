#pragma once
// The selected region of the loaded sound as the user hears it, for a copy into a project: cut
// (or played forward then backward), then pitch, gain, EQ, fades, effects and normalization. A
// lighter chain than the selection export: no cache, no progress, no format conversion, no
// stamp, no verification and no pretty name. Optional stages fall back to their input; only the
// base cut fails. The rendered files stay in the temporary render folders. Render thread.
#include "export/SelectionExportJob.h"
#include "export/SelectionRenderPipeline.h"

#include <string>

namespace ProjectRegionRender {

// The job's range, reverse flag, audition state and effect slots are used; the loop, cycle,
// naming and format fields are not. Throws the base cut's error.
std::string render(const SelectionExportJob& job, const SelectionRenderPipeline::Context& context);
std::string render(const SelectionExportJob& job, const SelectionRenderPipeline::Context& context,
                   const SelectionRenderPipeline::Stages& stages);

}  // namespace ProjectRegionRender
