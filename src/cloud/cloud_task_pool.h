#pragma once
// The shared task pool of the cloud side: runs asynchronous cloud tasks (file uploads) whose
// caller gave no executor of its own. Made on first use; its threads end with the process.

#include "runtime/thread_pool.h"

namespace pacenet::cloud {

// The one pool ("cloud-task", 1 to 4 threads, extra ones ending after 60 s idle). Safe from any
// thread.
runtime::ThreadPool& shared_cloud_task_pool();

}  // namespace pacenet::cloud
