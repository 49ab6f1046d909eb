/*
 * The device record a host hands to entry_point (its last argument) and the plug-in
 * passes on to the algorithm unread. Plain C, so a C host fills the same layout.
 *
 * The host fills it from the device the context was made on, before the call; a field
 * the device would not report holds 0 (the name: empty).
 */
#ifndef NUVO_DEVICE_PROPERTIES_H
#define NUVO_DEVICE_PROPERTIES_H

#include <stdint.h>

#include "nuvo/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

struct nuvo_device_properties {
  char name[256];                   /* NUL-terminated device name */
  uint32_t ordinal;                 /* the device's ordinal */
  int32_t compute_capability_major; /* e.g. 8 for an sm_80 device */
  int32_t compute_capability_minor;
  int32_t multiprocessor_count;
  uint64_t total_memory; /* bytes of device memory */
};

#ifdef __cplusplus
}

namespace nuvo {
using DeviceProperties = nuvo_device_properties;
}
static_assert(sizeof(nuvo_device_properties) == 256 + 4 * 4 + 8,
              "the record's layout is shared with hosts built separately");
#endif

#endif /* NUVO_DEVICE_PROPERTIES_H */
