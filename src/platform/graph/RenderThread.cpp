#include "platform/graph/RenderThread.h"

namespace RenderThread {
namespace {
thread_local bool active = false;
thread_local bool foreign = false;
}  // namespace

bool isActive() { return active; }
bool inForeignCode() { return foreign; }

Scope::Scope() : previous_(active) { active = true; }
Scope::~Scope() { active = previous_; }

Exempt::Exempt() : previous_(active) { active = false; }
Exempt::~Exempt() { active = previous_; }

Foreign::Foreign() : previous_(active), previousForeign_(foreign) {
  foreign = active;
  active = false;
}
Foreign::~Foreign() {
  active = previous_;
  foreign = previousForeign_;
}

}  // namespace RenderThread
