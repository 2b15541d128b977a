#include "probes/support/EnforcedPermissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Both words of the version 3 sets; the override bits live in the first.
struct Sets {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

bool read(Sets& sets) { return ::syscall(SYS_capget, &sets.header, sets.data) == 0; }
bool write(Sets& sets) { return ::syscall(SYS_capset, &sets.header, sets.data) == 0; }

}  // namespace

EnforcedPermissions::EnforcedPermissions() {
  Sets sets;
  if (!read(sets) || (sets.data[0].effective & overrides) == 0) return;
  savedEffective_ = sets.data[0].effective;
  sets.data[0].effective &= ~overrides;
  dropped_ = write(sets);
}

EnforcedPermissions::~EnforcedPermissions() {
  Sets sets;
  if (!dropped_ || !read(sets)) return;
  sets.data[0].effective = savedEffective_;
  write(sets);
}
