#include "platform/graph/RenderThread.h"

namespace RenderThread {
namespace {
thread_local bool active = false;
}  // namespace

bool isActive() { return active; }

Scope::Scope() : previous_(active) { active = true; }
Scope::~Scope() { active = previous_; }

Exempt::Exempt() : previous_(active) { active = false; }
Exempt::~Exempt() { active = previous_; }

}  // namespace RenderThread
