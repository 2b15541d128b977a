/* Small LV2 effects that misbehave on purpose, for the host's tests: a pure delay that
   reports its latency, a mono-only gain, one that never finishes loading, one that
   crashes when it renders, and two stereo pass-throughs declared as a meter and as an
   instrument (not effects, whatever their ports). */
#include <lv2/core/lv2.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PREFIX "urn:tambrelix:test:"
#define LATENCY 64

typedef struct {
  float* ports[6];
  float line[2][LATENCY];
  int at;
} Plugin;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path,
                              const LV2_Feature* const* features) {
  (void)rate; (void)path; (void)features;
  if (strcmp(d->URI, PREFIX "hang") == 0)
    for (;;) sleep(1);
  return calloc(1, sizeof(Plugin));
}
static void connect(LV2_Handle h, uint32_t port, void* data) {
  if (port < 6) ((Plugin*)h)->ports[port] = (float*)data;
}
static void activate(LV2_Handle h) {
  Plugin* p = (Plugin*)h;
  memset(p->line, 0, sizeof p->line);
  p->at = 0;
}
static void cleanup(LV2_Handle h) { free(h); }

/* Ports: 0 in L, 1 in R, 2 out L, 3 out R, 4 latency (control out). */
static void runLatency(LV2_Handle h, uint32_t n) {
  Plugin* p = (Plugin*)h;
  for (uint32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      float x = p->ports[c][i];
      p->ports[2 + c][i] = p->line[c][p->at];
      p->line[c][p->at] = x;
    }
    p->at = (p->at + 1) % LATENCY;
  }
  if (p->ports[4]) *p->ports[4] = LATENCY;
}
/* Ports: 0 in, 1 out, 2 gain. */
static void runMono(LV2_Handle h, uint32_t n) {
  Plugin* p = (Plugin*)h;
  float g = p->ports[2] ? *p->ports[2] : 1.0f;
  for (uint32_t i = 0; i < n; ++i) p->ports[1][i] = p->ports[0][i] * g;
}
/* Stereo pass-through that crashes once it renders. */
static void runCrash(LV2_Handle h, uint32_t n) {
  (void)h; (void)n;
  raise(SIGSEGV);
}

static const LV2_Descriptor descriptors[] = {
    {PREFIX "latency", instantiate, connect, activate, runLatency, NULL, cleanup, NULL},
    {PREFIX "mono", instantiate, connect, activate, runMono, NULL, cleanup, NULL},
    {PREFIX "hang", instantiate, connect, activate, runLatency, NULL, cleanup, NULL},
    {PREFIX "crash", instantiate, connect, activate, runCrash, NULL, cleanup, NULL},
    {PREFIX "meter", instantiate, connect, activate, runLatency, NULL, cleanup, NULL},
    {PREFIX "instrument", instantiate, connect, activate, runLatency, NULL, cleanup, NULL},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
