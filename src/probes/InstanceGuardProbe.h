#pragma once
// "--instance-guard-probe": the launch decision, the exit wait, the environment rules, the
// lookup of running instances and the activation escalation, one Finnish line per check.
namespace InstanceGuardProbe {
int run();
}
