// Allocation and release of table records and their lists.
#include "common/kvo_memory.h"
#include "si/si_tables.h"

// Records are handed out cleared, so that every field the section does not
// carry reads as zero and every list ends.
void* ISDBT_PARSER_Alloc(size_t size) { return KVO_calloc(1, size); }
void* ISDBT_PARSER_AllocEx(size_t size) { return KVO_calloc(1, size ? size : 1); }
void ISDBT_PARSER_Free(void* p) {
  if (p) KVO_free(p);
}

void ISDBT_PARSER_FreeItemList(ISDBT_SI_EXT_ITEM* items) {
  while (items) {
    ISDBT_SI_EXT_ITEM* next = items->next;
    ISDBT_PARSER_Free(items);
    items = next;
  }
}

void ISDBT_PARSER_FreeEmergencyList(ISDBT_SI_EMERGENCY_SERVICE* services) {
  while (services) {
    ISDBT_SI_EMERGENCY_SERVICE* next = services->next;
    for (ISDBT_SI_EMERGENCY_AREA* a = services->areas; a;) {
      ISDBT_SI_EMERGENCY_AREA* an = a->next;
      ISDBT_PARSER_Free(a);
      a = an;
    }
    ISDBT_PARSER_Free(services);
    services = next;
  }
}

void ISDBT_PARSER_FreeESList(ISDBT_SI_ES_INFO* list) {
  while (list) {
    ISDBT_SI_ES_INFO* next = list->next;
    ISDBT_PARSER_Free(list);
    list = next;
  }
}

// Frees the whole list; the count is only a hint kept for the callers' sake.
void ISDBT_PARSER_FreeDescriptors(ISDBT_SI_DESCRIPTOR* list, int /*count*/) {
  while (list) {
    ISDBT_SI_DESCRIPTOR* next = list->next;
    switch (list->tag) {
      case kSiDescIod: ISDBT_PARSER_FreeESList(list->u.iod.es_list); break;
      case kSiDescExtendedEvent: ISDBT_PARSER_FreeItemList(list->u.extended_event.items); break;
      case kSiDescEmergencyInformation:
        ISDBT_PARSER_FreeEmergencyList(list->u.emergency.services);
        break;
      default: break;
    }
    ISDBT_PARSER_Free(list);
    list = next;
  }
}

void ISDBT_PARSER_FreeTable(ISDBT_SI_TABLE** table) {
  if (!table || !*table) return;
  ISDBT_SI_TABLE* t = *table;
  uint32_t id = t->table_id;
  if (id == 0x00) {
    ISDBT_PARSER_Free(t->u.pat.entries);
  } else if (id == 0x02) {
    ISDBT_PARSER_FreeDescriptors(t->u.pmt.program_info, t->u.pmt.program_info_count);
    for (ISDBT_SI_PMT_ES* es = t->u.pmt.streams; es;) {
      ISDBT_SI_PMT_ES* next = es->next;
      ISDBT_PARSER_FreeDescriptors(es->descriptors, es->descriptor_count);
      ISDBT_PARSER_Free(es);
      es = next;
    }
  } else if (id == 0x05) {
    for (ISDBT_SI_OD* od = t->u.od.list; od;) {
      ISDBT_SI_OD* next = od->next;
      ISDBT_PARSER_FreeESList(od->es_list);
      ISDBT_PARSER_Free(od);
      od = next;
    }
  } else if (id == 0x40 || id == 0x41 || id == 0x4A) {
    ISDBT_PARSER_FreeDescriptors(t->u.nit.network_descriptors, t->u.nit.network_descriptor_count);
    for (ISDBT_SI_NIT_TS* ts = t->u.nit.streams; ts;) {
      ISDBT_SI_NIT_TS* next = ts->next;
      ISDBT_PARSER_FreeDescriptors(ts->descriptors, ts->descriptor_count);
      ISDBT_PARSER_Free(ts);
      ts = next;
    }
  } else if (id == 0x42 || id == 0x46) {
    for (ISDBT_SI_SDT_SERVICE* s = t->u.sdt.services; s;) {
      ISDBT_SI_SDT_SERVICE* next = s->next;
      ISDBT_PARSER_FreeDescriptors(s->descriptors, s->descriptor_count);
      ISDBT_PARSER_Free(s);
      s = next;
    }
  } else if (id >= 0x4E && id <= 0x6F) {
    for (ISDBT_SI_EIT_EVENT* e = t->u.eit.events; e;) {
      ISDBT_SI_EIT_EVENT* next = e->next;
      ISDBT_PARSER_FreeDescriptors(e->descriptors, e->descriptor_count);
      ISDBT_PARSER_Free(e);
      e = next;
    }
  } else if (id == 0x71) {
    for (ISDBT_SI_RST_ENTRY* e = t->u.rst.entries; e;) {
      ISDBT_SI_RST_ENTRY* next = e->next;
      ISDBT_PARSER_Free(e);
      e = next;
    }
  } else if (id == 0x73) {
    ISDBT_PARSER_FreeDescriptors(t->u.time.descriptors, t->u.time.descriptor_count);
  } else if (id == 0xC4) {
    ISDBT_PARSER_FreeDescriptors(t->u.bit.descriptors, t->u.bit.descriptor_count);
    for (ISDBT_SI_BIT_BROADCASTER* b = t->u.bit.broadcasters; b;) {
      ISDBT_SI_BIT_BROADCASTER* next = b->next;
      ISDBT_PARSER_FreeDescriptors(b->descriptors, b->descriptor_count);
      ISDBT_PARSER_Free(b);
      b = next;
    }
  } else if (id == 0xC8) {
    ISDBT_PARSER_Free(t->u.cdt.data);
  }
  ISDBT_PARSER_Free(t);
  *table = nullptr;
}
