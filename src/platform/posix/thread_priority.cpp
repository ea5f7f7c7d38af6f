#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace tavrolin::platform {

void lower_current_thread_priority() {
#if defined(__linux__)
  // Linux keeps the nice value per thread: PRIO_PROCESS with the thread's id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#else
  setpriority(PRIO_PROCESS, 0, 19);
#endif
}

}  // namespace tavrolin::platform
