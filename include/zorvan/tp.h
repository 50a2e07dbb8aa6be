/* libzorvan-tp: the thread pool on which the zorvan libraries run their
 * parallel work. */
#ifndef ZORVAN_TP_H
#define ZORVAN_TP_H

#include <zorvan/version.h>

/* Opaque handles. A NULL context stands for the default context. */
typedef struct _zorvan_tp_context* zorvan_tp_context;
typedef struct _zorvan_tp_task* zorvan_tp_task;
typedef void (*zorvan_tp_task_function)(void* argument);

/* What zorvan_tp_get_status reports (16 bytes). */
typedef struct _zorvan_tp_status {
  uint32_t thread_count; /* pool threads while the pool runs, else 0 */
  uint32_t queued_count; /* tasks created and not yet started */
  uint64_t task_count;   /* tasks created and not yet deleted */
} zorvan_tp_status;

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop: the pool's threads run from the first
 * init to the last fini. The last fini runs the tasks still queued before
 * the threads end. */
void zorvan_tp_init(void);
void zorvan_tp_fini(void);

/* Fills *status when size is at least sizeof(zorvan_tp_status); returns
 * whether it did. */
bool zorvan_tp_get_status(zorvan_tp_status* status, uint64_t size);

/* A context groups tasks of one owner; count is the number of parts of the
 * owner's work (a hint). Destroy it after its last task is deleted. */
zorvan_tp_context zorvan_tp_context_create(uint64_t count);
void zorvan_tp_context_destroy(zorvan_tp_context context);

/* Schedules function(argument) to run exactly once on a pool thread and
 * returns at once. While the pool is not started the function runs on the
 * calling thread before the call returns. Returns NULL only when the task
 * cannot be created (function NULL, out of memory); then nothing runs. */
zorvan_tp_task zorvan_tp_context_new_task(zorvan_tp_context context,
                                          zorvan_tp_task_function function,
                                          void* argument);
zorvan_tp_task zorvan_tp_new_task(zorvan_tp_task_function function, void* argument);

/* Returns when every listed task has finished (NULL entries are skipped);
 * what the tasks wrote is then visible to the caller. A task still queued is
 * run by the waiting thread itself, so a wait inside a task finishes even
 * when every pool thread is busy. */
void zorvan_tp_wait(const zorvan_tp_task* tasks, uint64_t count);

/* Releases a task, waiting for it first if it has not finished. */
void zorvan_tp_task_delete(zorvan_tp_task task);

ZORVAN_END_DECLS

#endif
