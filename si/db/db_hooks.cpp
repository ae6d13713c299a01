/*
 * Gives the databases one call for each thing they ask of the rest of the service, passing it to
 * the registered function or answering with a default when the record or that member is null.
 * ISDBT_DB_SetHooks copies the record and then publishes a pointer to the copy; the release store
 * pairs with the acquire load in hooks(), so a reader that sees the pointer also sees the filled
 * copy.
 */
#include "si/db/db_hooks.h"

#include <atomic>

#include "si/si_state.h"

namespace {
// Set once at start-up before the threads run; read everywhere after.
std::atomic<const ISDBT_DB_HOOKS*> g_hooks{nullptr};
ISDBT_DB_HOOKS g_copy;

const ISDBT_DB_HOOKS* hooks() { return g_hooks.load(std::memory_order_acquire); }
}  // namespace

void ISDBT_DB_SetHooks(const ISDBT_DB_HOOKS* h) {
  if (!h) {
    g_hooks.store(nullptr, std::memory_order_release);
    return;
  }
  // Copied, so the caller's record need not outlive this call.
  g_copy = *h;
  g_hooks.store(&g_copy, std::memory_order_release);
}

int kvo_db_hook_demux_state() {
  auto h = hooks();
  return h && h->demux_get_state ? h->demux_get_state() : 1;
}
int kvo_db_hook_is_fullseg() {
  auto h = hooks();
  return h && h->demux_is_fullseg ? h->demux_is_fullseg() : 1;
}
int kvo_db_hook_is_1seg() {
  auto h = hooks();
  return h && h->demux_is_1seg ? h->demux_is_1seg() : 1;
}
int kvo_db_hook_feature_japan() {
  auto h = hooks();
  if (h && h->feature_japan) return h->feature_japan();
  // Asked at each call, so the default follows the SI state's country.
  return ISDBT_TSPARSE_GetSIState()->country_code == 0;
}
int kvo_db_hook_feature_parental() {
  auto h = hooks();
  return h && h->feature_parental ? h->feature_parental() : 0;
}
int kvo_db_hook_set_1seg_service(int id) {
  auto h = hooks();
  // Without a registry the id itself comes back.
  return h && h->demux_set_1seg_service ? h->demux_set_1seg_service(id) : id;
}
int kvo_db_hook_is_1seg_service(int id) {
  auto h = hooks();
  return h && h->demux_is_1seg_service ? h->demux_is_1seg_service(id) : 0;
}
void kvo_db_hook_set_current_serviceid(int id) {
  auto h = hooks();
  if (h && h->demux_set_current_serviceid) h->demux_set_current_serviceid(id);
}
int kvo_db_hook_ui_region_id() {
  auto h = hooks();
  return h && h->ui_region_id ? h->ui_region_id() : 0;
}
void kvo_db_hook_logo_image_update() {
  auto h = hooks();
  if (h && h->logo_image_update) h->logo_image_update();
}
void kvo_db_hook_epg_updated(int channel, int service_id, int a, int b) {
  auto h = hooks();
  if (h && h->epg_updated) h->epg_updated(channel, service_id, a, b);
}
