/*
 * Keeps the pool in a function-local static, so concurrent first calls build it once.
 */
#include "cloud/cloud_task_pool.h"

#include <chrono>

namespace pacenet::cloud {

runtime::ThreadPool& shared_cloud_task_pool() {
  static runtime::ThreadPool pool("cloud-task", 1, 4, std::chrono::seconds(60));
  return pool;
}

}  // namespace pacenet::cloud
