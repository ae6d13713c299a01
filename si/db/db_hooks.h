// What the databases need from the rest of the service: the demux manager's
// state and feature words, the one-seg service registry, the user
// interface's home region and the notifications. The service program fills
// this record once at start-up; a null member takes the default noted.
#pragma once

#include <cstdint>

struct ISDBT_DB_HOOKS {
  int (*demux_get_state)();                       // 0 scan, 1 play, 2 handover search; default 1
  int (*demux_is_fullseg)();                      // full-seg tables enabled; default 1
  int (*demux_is_1seg)();                         // one-seg tables enabled; default 1
  int (*feature_japan)();                         // default: the SI state's country code is 0
  int (*feature_parental)();                      // Brazilian parental rating; default 0
  int (*demux_set_1seg_service)(int service_id);  // registers a one-seg service
  int (*demux_is_1seg_service)(int service_id);   // 1-based position, 0 when not registered
  void (*demux_set_current_serviceid)(int service_id);
  int (*ui_region_id)();        // home area/prefecture region id; default 0
  void (*logo_image_update)();  // notification 128
  void (*epg_updated)(int channel, int service_id, int a, int b);  // notification 127
};

void ISDBT_DB_SetHooks(const ISDBT_DB_HOOKS* hooks);

// The hooks with their defaults.
int kvo_db_hook_demux_state();
int kvo_db_hook_is_fullseg();
int kvo_db_hook_is_1seg();
int kvo_db_hook_feature_japan();
int kvo_db_hook_feature_parental();
int kvo_db_hook_set_1seg_service(int service_id);
int kvo_db_hook_is_1seg_service(int service_id);
void kvo_db_hook_set_current_serviceid(int service_id);
int kvo_db_hook_ui_region_id();
void kvo_db_hook_logo_image_update();
void kvo_db_hook_epg_updated(int channel, int service_id, int a, int b);
