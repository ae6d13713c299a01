// The caption decoder: one caption or superimpose PES into one page.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "captions/bits/bitparser.h"
#include "captions/decoder/subtitle_decoder.h"
#include "captions/render/subtitle_display.h"
#include "captions/text/ccpars_conv.h"

namespace {

constexpr int kMaxPes = 32768;
constexpr int kComposeGapMs = 500;
constexpr uint64_t kClearTimerMs = 2000;

subtitle_sys_ctx g_sys;

// Kept from one PES to the next, one record per type: the low 32 bits of the time of the last
// composed page, and a flag that lets the next page through regardless of its time.
struct ComposeState {
  int32_t last_pts_low = 0;
  int32_t new_content = 0;
};
ComposeState g_compose[SUBTITLE_TYPE_COUNT];
int64_t g_clear_timer = 0;  // STC in ms when started
bool g_clear_running = false;

const char* kDec = "subtitle_demux_dec";

// Gives a plane back and marks the variable -1, so releasing it again does nothing. Cleanup lists
// can therefore name planes that were never taken or are already returned. Handle 0 is a valid
// plane, so -1 is what marks none.
void release(int& plane) {
  if (plane >= 0) subtitle_memory_put_handle(plane);
  plane = -1;
}

int take_plane() { return subtitle_memory_get_handle(); }

// The flash plane of a page: the page with its flashing characters erased.
int make_flash_plane(subtitle_ctx* c, int page) {
  // Without a plane size there is nothing to copy. Callers treat -1 as a page that does not flash.
  if (subtitle_memory_get_width() == 0 || subtitle_memory_get_height() == 0) return -1;
  int f = take_plane();
  if (f < 0) return -1;
  subtitle_display_copy_plane(page, subtitle_memory_get_width(), subtitle_memory_get_height(), f);
  uint16_t* px = subtitle_memory_get_vaddr(f);
  subtitle_flash_pos pos;
  // The positions are those recorded while this PES was decoded; the first index that yields none
  // ends the loop.
  for (int i = 0; subtitle_queue_pos_get(c->type, i, &pos) == 0; ++i)
    subtitle_draw_space(c, px, pos.x, pos.y, pos.width, pos.height);
  return f;
}

// Once this returns true the queue holds both planes and the caller must not release them. On
// false they still belong to the caller.
bool queue_page(int type, int plane, int flash, int64_t pts) {
  subtitle_page p{plane, flash, pts, nullptr, nullptr};
  return subtitle_queue_put(type, &p) == 0;
}

}  // namespace

extern "C" {

subtitle_sys_ctx* subtitle_demux_get_sys_ctx(void) { return &g_sys; }

void subtitle_demux_mark_new_content(int type) {
  if (type == 0 || type == 1) g_compose[type].new_content = 1;
}

void subtitle_demux_reset_timeout(void) {
  for (auto& c : g_compose) c = ComposeState{};
}

// Answers 1 when a page may be composed: new content is waiting, the time did not move past the
// last page, or at least 500 ms went by. With a last page at 10000, a time of 10200 gives 0, while
// 10500 and 9900 give 1.
int subtitle_demux_check_timeout(int type) {
  if (type != 0 && type != 1) return 0;
  const subtitle_ctx& c = g_sys.ctx[type];
  const int64_t last = g_compose[type].last_pts_low;
  if (g_compose[type].new_content) return 1;
  return (c.pts <= last || c.pts >= last + kComposeGapMs) ? 1 : 0;
}

void subtitle_demux_start_clear_timer(void) {
  g_clear_timer = subtitle_system_get_stc();
  g_clear_running = true;
}

// Fires once per start: at 2000 ms passed it still answers 0, at 2001 it answers 1 and stops the
// timer, so later calls answer 0 until it is started again.
int subtitle_demux_check_clear_timer(void) {
  if (!g_clear_running) return 0;
  // Taken unsigned: a clock that went back counts as run out.
  const uint64_t passed = static_cast<uint64_t>(subtitle_system_get_stc() - g_clear_timer);
  if (passed <= kClearTimerMs) return 0;
  g_clear_running = false;
  return 1;
}

int subtitle_demux_init(int segments, int country, int raw_w, int raw_h, int view_w, int view_h) {
  std::printf("%s\n", "subtitle_demux_init");
  subtitle_demux_reset_timeout();
  g_clear_timer = 0;
  g_clear_running = false;
  std::memset(&g_sys, 0, sizeof g_sys);
  for (auto& c : g_sys.ctx) {
    // The memset left these at 0, which counts as a real plane handle, so they are set to -1
    // before anything could release them.
    c.plane = c.prev_plane = -1;
    c.bitmap_plane[0] = c.bitmap_plane[1] = -1;
  }
  if (subtitle_system_init(&g_sys, segments, country, 0, 0, 0, raw_w, raw_h, view_w, view_h) != 0)
    return -1;
  if (subtitle_time_init() != 0) return -1;
  CCPARS_Palette_Init(4);
  CCPARS_GroupType_Reset();
  if (subtitle_queue_init() != 0 || subtitle_queue_pos_init() != 0) return -1;
  if (subtitle_display_open(g_sys.arch) != 0) return -1;
  CCPARS_Set_Renderer(&subtitle_renderer);
  if (subtitle_display_open_thread() != 0) return -1;
  CCPARS_Set_IsdbtType(0, g_sys.isdbt_type);
  CCPARS_Set_IsdbtType(1, g_sys.isdbt_type);
  return 0;
}

int subtitle_demux_exit(void) {
  std::printf("In %s\n", "subtitle_demux_exit");
  CCPARS_Set_IsdbtType(0, 0);
  CCPARS_Set_IsdbtType(1, 0);
  // The display thread stops before any plane is released or the pool destroyed, so it cannot be
  // using a plane that goes away beneath it.
  subtitle_display_stop_thread();
  subtitle_display_call_hooks();
  for (auto& c : g_sys.ctx) {
    release(c.plane);
    release(c.bitmap_plane[0]);
    release(c.bitmap_plane[1]);
    // Only forgotten, not released: prev_plane is a second copy of a page's handle and owns
    // nothing.
    c.prev_plane = -1;
  }
  // Pages still queued give their planes back with the pool.
  subtitle_queue_pos_exit();
  subtitle_queue_exit();
  subtitle_memory_destroy();
  subtitle_display_exit();
  subtitle_system_clear_info_record();
  subtitle_time_exit();
  CCPARS_GroupType_Reset();
  g_sys.disp_mode = -1;
  g_sys.disp_opened = 0;
  std::printf("Out %s\n", "subtitle_demux_exit");
  return 0;
}

// Rebuilds the plane pool and reopens the display device for the mode in s. The caller sets
// disp_mode beforehand, and sets disp_opened only after this succeeds, so the teardown part is
// skipped the first time.
int subtitle_demux_change_sub_res(subtitle_sys_ctx* s) {
  static const char* fn = "subtitle_demux_change_sub_res";
  if (!s) {
    std::printf("[%s] Null pointer exception.\n", fn);
    return -1;
  }
  if (s->disp_opened) {
    for (int t = 0; t < SUBTITLE_TYPE_COUNT; ++t) {
      subtitle_queue_remove_all(t);
      subtitle_queue_pos_remove_all(t);
    }
    subtitle_display_clear();
    for (auto& c : s->ctx) {
      // The handles are dropped without a release because the pool they came from is destroyed
      // just below. Keeping them would let an old number name a plane of the new pool.
      c.plane = c.prev_plane = -1;
      c.bitmap_plane[0] = c.bitmap_plane[1] = -1;
    }
    subtitle_memory_destroy();
  }
  subtitle_system_get_sys_info(s);
  if (subtitle_display_init(0, s) != 0 || subtitle_display_init(1, s) != 0) return -1;
  if (subtitle_system_get_disp_info(s) != 0) return -1;
  if (subtitle_memory_create(s->plane_w, s->plane_h) < 0) return -1;
  if (subtitle_display_open_device(s->lcdc, s->disp_x, s->disp_y, s->disp_w, s->disp_h,
                                   s->plane_mode, s->plane_w, s->plane_h) != 0) {
    std::printf("[%s] Can't open display device.\n", fn);
    return -1;
  }
  return 0;
}

static void select_lang(int type, int index, const char* fn) {
  if (index < 0 || index > 8) {
    std::printf("[%s] ERROR - Invalid language index selected.\n", fn);
    return;
  }
  // Index 0 means no language and is stored as 255. A group's language number is a low nibble, 0
  // to 15, so 255 matches no statement group.
  const int selected = index == 0 ? 255 : index;
  const int before = CCPARS_Get_LangIndex(type);
  CCPARS_Set_LangIndex(type, selected);
  // A page on screen is of a language no longer selected (or of none).
  if (before != selected && before != 255) subtitle_display_remove_page(type);
}

void subtitle_demux_select_subtitle_lang(int index) {
  select_lang(0, index, "subtitle_demux_select_subtitle_lang");
}
void subtitle_demux_select_superimpose_lang(int index) {
  select_lang(1, index, "subtitle_demux_select_superimpose_lang");
}

// Takes the language list from a management group, one whose low id nibble is 0. An unchanged
// count ends it before the table is touched, and the copy stops at the table's capacity even when
// n is larger.
void subtitle_demux_proc_mngr_data(int type, const CCPARS_DataGroup* g) {
  if (!g || (g->data_group_id & 0x0F) != 0) return;
  const int n = g->num_languages;
  if (n == CCPARS_Get_LangCount(type)) return;
  CCPARS_Set_LangCount(type, n);
  CCPARS_LangEntry* table = CCPARS_Get_LangTable(type);
  if (!table) return;
  for (int i = 0; i < n && i < CCPARS_MAX_LANGUAGES; ++i) table[i] = g->languages[i];
}

// Decides whether a whole PES is accepted: 1 when every group passes, 0 at the first one that does
// not, -2 for a null list. One bad entry is enough to refuse all the groups.
int subtitle_check_data_group(subtitle_ctx* c, const CCPARS_DataGroup* groups) {
  static const char* fn = "subtitle_check_data_group";
  if (!groups) {
    std::printf(" ISDBT_CAPTION][%d] invalid parameter\n", 64);
    return -2;
  }
  const int type = c->isdbt_type;
  for (const CCPARS_DataGroup* g = groups; g; g = g->next) {
    if ((g->data_group_id & 0x0F) == 0) {
      if (g->mngr_TMD != 0) {
        std::printf("[%s] Time Control Mode is NOT Real Time! [0x%02X]\n", fn, g->mngr_TMD);
        return 0;
      }
      // Only types 1 and 2 tie the language code to one value, and each listed language has to
      // carry it. Other types accept any code.
      if (type == 1 || type == 2) {
        const uint32_t want = type == 1 ? 0x6A706E : 0x706F72;
        for (int i = 0; i < g->num_languages; ++i) {
          const uint32_t got = g->languages[i].ISO_639_language_code;
          if (got != want) {
            std::printf(type == 1 ? "[%s] ISDBT Language Code is NOT 0x%08X! (0x%08X)\n"
                                  : "[%s] SBTVD Language Code is NOT 0x%08X! (0x%08X)\n",
                        fn, want, got);
            return 0;
          }
        }
      }
    } else {
      if (g->stmt_TMD != 0) {
        std::printf("[%s] Time Control Mode is NOT Real Time! [0x%02X]\n", fn, g->stmt_TMD);
        return 0;
      }
      if (type < 1 || type > 4) {
        std::printf("[%s] 1-Seg Mode [%d] is Invalid!\n", fn, type);
        return 0;
      }
      for (const CCPARS_DataUnit* u = g->stmt_units; u; u = u->next) {
        const int p = u->data_unit_parameter;
        // Types 1 and 3 allow statements (0x20), DRCS data (0x30, 0x31) and bitmaps (0x35); types
        // 2 and 4 allow only 0x20. A single other unit refuses the PES.
        const bool ok = (type == 1 || type == 3)
                            ? (p == 0x30 || p == 0x20 || p == 0x31 || p == 0x35)
                            : p == 0x20;
        if (!ok) {
          std::printf("[%s] Data Unit Parameter is Invalid! [0x%02X]\n", fn, p);
          return 0;
        }
      }
    }
  }
  return 1;
}

// Turns the drawn page into one queue entry and takes over the page plane and both bitmap planes.
// A is the page, F its copy with the flashing characters erased, P and Q are fresh planes for the
// mixed results. Each branch either hands a plane to the queue or releases it, so a new branch has
// to account for all of them or the pool runs dry.
void subtitle_demux_compose_page(subtitle_ctx* c, int plane, int64_t pts, int flashing) {
  const int type = c->type;
  int A = plane;
  int F = -1;
  if (flashing && subtitle_queue_pos_count(type) > 0) F = make_flash_plane(c, A);
  auto drop = [&](std::initializer_list<int*> planes) {
    for (int* p : planes) release(*p);
  };
  int P = -1, Q = -1;
  int& B1 = c->bitmap_plane[0];
  int& B2 = c->bitmap_plane[1];
  if (c->bitmap_count <= 0) {
    if (!queue_page(type, A, F, pts)) drop({&A, &F});
  } else if (c->bitmap_count == 1) {
    if (F < 0) {
      if (B1 < 0) {
        if (!queue_page(type, A, -1, pts)) drop({&A});
      } else if ((P = take_plane()) < 0) {
        // With no plane left to mix into, the bitmap is given up and the text page is shown alone.
        release(B1);
        if (!queue_page(type, A, -1, pts)) drop({&A});
      } else {
        subtitle_display_mixer(B1, A, P);
        release(A);
        release(B1);
        if (!queue_page(type, P, -1, pts)) drop({&P});
      }
    } else if (B1 < 0) {
      drop({&A, &F});
    } else {
      // Both targets are taken before any source is released, so up to five planes are held at
      // once: A, F, B1, P and Q. If either is missing, the whole page is dropped.
      P = take_plane();
      Q = P >= 0 ? take_plane() : -1;
      if (P < 0 || Q < 0) {
        drop({&A, &P, &Q, &F, &B1});
      } else {
        subtitle_display_mixer(B1, A, P);
        release(A);
        subtitle_display_mixer(B1, F, Q);
        release(F);
        release(B1);
        if (!queue_page(type, P, Q, pts)) drop({&P, &Q});
      }
    }
  } else {
    // A pair of bitmaps: the display alternates between them.
    const int second = F >= 0 ? F : A;
    P = take_plane();
    if (P >= 0) subtitle_display_mixer(B1, A, P);
    release(B1);
    if (P < 0 || B2 < 0) {
      drop({&A, &F, &P, &B2});
    } else if ((Q = take_plane()) < 0) {
      drop({&A, &F, &P, &B2});
    } else {
      subtitle_display_mixer(B2, second, Q);
      release(B2);
      drop({&A, &F});
      if (!queue_page(type, P, Q, pts)) drop({&P, &Q});
    }
  }
  // The page plane went back to the pool: nothing may copy it later.
  if (A < 0 && c->prev_plane == plane) c->prev_plane = -1;
  c->bitmap_count = 0;
  // A still holds the handle if the page was queued as it was; it is -1 only once the plane was
  // released, and then the context must not keep the number.
  if (A < 0) c->plane = c->plane == plane ? -1 : c->plane;
}

// Decodes one PES from parsing to a queued page. It returns 0 when a page was composed or the
// display is disabled, and -1 otherwise, which includes PES that are merely of another language or
// bring nothing to show.
int subtitle_demux_dec(int type, const uint8_t* pes, int length, int64_t pts) {
  if (!subtitle_display_get_enable()) return 0;
  if (type != 0 && type != 1) return -1;
  subtitle_ctx* c = &g_sys.ctx[type];
  // Any earlier page belongs to the queue by now, so its number is forgotten first; otherwise drop
  // would release a plane that may be on screen.
  c->plane = -1;
  bitparser* bp = nullptr;
  CCPARS_PES_Param param{};
  // The common way out for everything that does not end in a composed page: it frees the planes,
  // the parsed groups and the bit reader together.
  auto drop = [&] {
    release(c->plane);
    for (int& p : c->bitmap_plane) release(p);
    CCPARS_Free_DataGroup(param.first_group);
    if (bp) bitparser_destroy(bp);
    return -1;
  };
  const int created = bitparser_create(&bp);
  if (created == -3 || !bp) {
    std::printf(">>> Not enough memory for bitparser");
    return drop();
  }
  // The reader takes a 16-bit count, to which 65537 would become 1. Lengths above 0xFFFF are
  // passed as 0 instead, and the kMaxPes test then turns them away.
  if (!pes || length <= 0 ||
      bitparser_init(bp, pes, static_cast<uint16_t>(length > 0xFFFF ? 0 : length)) != 0) {
    std::printf(">>> Invalid handle for bitparser");
    return drop();
  }
  if (length > kMaxPes) return drop();
  int units = 0;
  const int groups = CCPARS_Parse_CCPES(c, bp, pes, length, &param, &units);
  if (groups < 0) {
    std::printf("[%s] Fail to parse the PES! [%d]\n", kDec, groups);
    return drop();
  }
  if (c->disp_format != g_sys.disp_mode) {
    const int old = g_sys.disp_mode;
    std::printf("[%s] change resolution disp_mode(%d) => [%d]disp_format(%d) \n", kDec, old, type,
                c->disp_format);
    // The new mode has to be in place before the rebuild, which reads it from the context. A
    // failed rebuild restores the old value, so the mismatch remains and the next PES of this
    // format tries again.
    g_sys.disp_mode = c->disp_format;
    if (subtitle_demux_change_sub_res(&g_sys) != 0) {
      g_sys.disp_mode = old;
      std::printf("[%s] subtitle resolution change error.\n", kDec);
      return drop();
    }
    g_sys.disp_opened = 1;
  }
  if (g_sys.disp_mode == -1) {
    std::printf("[%s] display mode is not initialized yet!! Waiting...\n", kDec);
    return drop();
  }
  const int lang = CCPARS_Get_LangIndex(type);
  // This also refuses an empty list, which is why first_group can be read below without a null
  // test.
  const int check = subtitle_check_data_group(c, param.first_group);
  if (check != 1) {
    std::printf("[%s] %s error (%d)\n", kDec, "subtitle_check_data_group", check);
    return drop();
  }
  // The first group decides: 0 is management data and updates the language list, any other number
  // has to be the selected language or the PES is dropped.
  const int first = param.first_group->data_group_id & 0x0F;
  if (first == 0)
    subtitle_demux_proc_mngr_data(type, param.first_group);
  else if (first != lang)
    return drop();

  subtitle_display_set_nowait(g_sys.isdbt_type == 2 || g_sys.isdbt_type == 4);
  // Keeps the low 32 bits, so the page time lies between 0 and 4294967295.
  c->pts = static_cast<int64_t>(static_cast<uint32_t>(pts));
  // Requests left for this type by earlier work are served before the walk and then cleared, so
  // each one acts once.
  if (CCPARS_Get_NeedPosInit(type)) {
    CCPARS_Parse_Pos_Init(c, 0, 1, 0);
    subtitle_display_set_cls(type, 1);
    CCPARS_Set_NeedPosInit(type, 0);
  }
  if (CCPARS_Get_NeedClear(type)) {
    subtitle_display_set_cls(type, 1);
    CCPARS_Set_NeedClear(type, 0);
  }
  // State of a single PES starts afresh. Emptying the position queue matters for flashing:
  // positions left from the page before would be erased from this one.
  c->repeat_count = 1;
  c->stmt_word = c->char_count = c->code_count = 0;
  c->bitmap_count = 0;
  c->bitmap_plane[0] = c->bitmap_plane[1] = -1;
  c->line = 0;
  c->reserved1[0] = c->reserved1[1] = c->reserved1[2] = 0;
  subtitle_queue_pos_remove_all(type);

  int walked = 0;
  for (CCPARS_DataGroup* g = param.first_group; g && walked < groups; g = g->next, ++walked) {
    if (g->mngr_units) {
      // An empty first unit drops the whole PES, while empty units after it are just skipped.
      if (!g->mngr_units->data || g->mngr_units->data_unit_size == 0) return drop();
      for (CCPARS_DataUnit* u = g->mngr_units; u; u = u->next) {
        if (u->data_unit_size == 0 || !u->data) continue;
        const int n = static_cast<int>(u->data_unit_size);
        switch (u->data_unit_parameter) {
          case 0x20:
            // The second argument is 1 for management data and 0 for statements, here and in the
            // statement branch.
            if (CCPARS_Walk_Statement(c, 1, bp, u->data, n) != 0) return drop();
            break;
          case 0x30:
          case 0x31:
            if (!CCPARS_DRCS_Process(bp, u->data, n, u->data_unit_parameter))
              std::printf("[%s] Failed to control The DRCS Data(%d)!\n", kDec,
                          u->data_unit_parameter);
            break;
          default:
            std::printf("caption management data is 0x%02X\n", u->data_unit_parameter);
            break;
        }
      }
    } else if (g->stmt_units) {
      // Statements of another language than the one selected are not shown.
      if ((g->data_group_id & 0x0F) != lang) continue;
      if (g_sys.isdbt_type == 2 || g_sys.isdbt_type == 4) subtitle_demux_start_clear_timer();
      CCPARS_Parse_Pos_Init(c, 0, 2, 0);
      if ((g_sys.isdbt_type == 3 || g_sys.isdbt_type == 4) && !subtitle_lib_comp_grp_type(type))
        return drop();
      for (CCPARS_DataUnit* u = g->stmt_units; u; u = u->next) {
        if (u->data_unit_size == 0 || !u->data) continue;
        const int n = static_cast<int>(u->data_unit_size);
        switch (u->data_unit_parameter) {
          case 0x20:
            if (CCPARS_Walk_Statement(c, 0, bp, u->data, n) != 0) return drop();
            break;
          case 0x30:
          case 0x31:
            if (!CCPARS_DRCS_Process(bp, u->data, n, u->data_unit_parameter))
              std::printf("[%s] Failed to control The DRCS Data(%d)!\n", kDec,
                          u->data_unit_parameter);
            break;
          case 0x35:
            // Marked before the bitmap is processed, so a page that carries one is not held back
            // by the 500 ms gap.
            subtitle_demux_mark_new_content(type);
            CCPARS_Bitmap_Process(c, bp, u->data, n);
            break;
          default: break;
        }
      }
    }
  }
  std::printf("[CAPTION] PES decoded: type %d, %d characters, pts %lld\n", type, c->char_count,
              static_cast<long long>(pts));
  // Compose when something new was drawn, or time moved on enough.
  bool compose;
  if (c->char_count != 0) {
    const int64_t last = g_compose[type].last_pts_low;
    compose = g_compose[type].new_content || pts <= last || pts >= last + kComposeGapMs;
  } else {
    // With no characters decoded, a page is still composed if the walk left a plane behind, and
    // the time gap is not applied.
    compose = c->plane >= 0;
  }
  if (!compose || c->plane < 0) return drop();
  // Kept in a local because composing may reset c->plane, and the number is still needed for the
  // log line.
  const int plane = c->plane;
  c->prev_plane = plane;
  subtitle_demux_compose_page(c, plane, c->pts, c->flash_seen);
  std::printf("[CAPTION] page drawn: type %d, plane %d, pts %lld\n", type, plane,
              static_cast<long long>(c->pts));
  // Moves only when a page was composed, so skipped pages do not stretch the gap: after a page at
  // 10000 and a skipped one at 10300, one at 10500 is composed.
  g_compose[type].last_pts_low = static_cast<int32_t>(pts);
  g_compose[type].new_content = 0;
  // The plane was queued or released while composing, so it is only forgotten here.
  c->plane = -1;
  CCPARS_Free_DataGroup(param.first_group);
  bitparser_destroy(bp);
  return 0;
}

}  // extern "C"
