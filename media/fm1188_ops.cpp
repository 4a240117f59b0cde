// The voice-processor switch table and its guarded callers.
#include "media/fm1188_ops.h"

#include <atomic>

namespace {
// Loaded once per call, so each call runs against a single table even if fm1188_ops_set swaps it
// meanwhile.
std::atomic<const FM1188_OPS_T*> g_ops{nullptr};
}  // namespace

void fm1188_ops_set(const FM1188_OPS_T* ops) { g_ops.store(ops); }

int vp_init() {
  const FM1188_OPS_T* o = g_ops.load();
  // -1 means no processor: no table installed, or its init slot is empty.
  return (o && o->fm1188_init) ? o->fm1188_init() : -1;
}

void vp_speaker_mute(int on) {
  const FM1188_OPS_T* o = g_ops.load();
  if (o && o->fm1188_speaker_mute) o->fm1188_speaker_mute(on);
}

void vp_set_gain_preset(int n) {
  const FM1188_OPS_T* o = g_ops.load();
  if (o && o->fm1188_set_gain_preset) o->fm1188_set_gain_preset(n);
}

void vp_set_record_preset(int on) {
  const FM1188_OPS_T* o = g_ops.load();
  if (o && o->fm1188_set_record_preset) o->fm1188_set_record_preset(on);
}

int vp_volume_ctrl() {
  const FM1188_OPS_T* o = g_ops.load();
  // 0 leaves the loudness to the mixer when no table or slot exists.
  return (o && o->fm1188_volume_ctrl) ? o->fm1188_volume_ctrl() : 0;
}
