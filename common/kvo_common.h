// The common utility library, all of it.
#pragma once

#include "common/kvo_ckc.h"
#include "common/kvo_file.h"
#include "common/kvo_log_repeat.h"
#include "common/kvo_memory.h"
#include "common/kvo_monitoring.h"
#include "common/kvo_msglist.h"
#include "common/kvo_physmem.h"
#include "common/kvo_queue.h"
#include "common/kvo_sem.h"
#include "common/kvo_swtimer.h"
#include "common/kvo_thread.h"
#include "common/kvo_unicode.h"
