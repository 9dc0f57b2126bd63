// queue-drainer: drains the outgoing queue of one relay database to the cloud service with the
// relay's own upload worker, record sender and WebSocket channel, as the relay does, and nothing
// else. The crash tests run it, kill it with SIGKILL mid-drain and run it again.
//
//   queue-drainer --database=FILE --cloud=wss://HOST:PORT/PATH --ca=FILE
//                 [--hold-after=N] [--exit-when-drained]
//
// --hold-after=N: after the N-th text the channel took, print "held" on standard output and hang
//   inside that send, before its page is confirmed and marked sent: a kill then finds that page
//   in flight.
// --exit-when-drained: exit 0 once every row that was waiting at the start has been sent (1 when
//   that takes more than 60 s). Otherwise run until SIGTERM or SIGINT.
// Log lines go to standard error.

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Logger.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "cloud/cloud_queue_service.h"
#include "cloud/cloud_reachability.h"
#include "cloud/cloud_record_sender.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud/cloud_upload_status.h"
#include "cloud/cloud_upload_worker.h"
#include "cloud/timing_store_service.h"
#include "core/app_config.h"
#include "core/credential_store.h"
#include "core/schema_migration.h"
#include "core/stored_settings.h"

namespace {

using namespace pacenet;

struct Options {
  std::filesystem::path database;
  std::string cloud;
  std::filesystem::path ca;
  long hold_after = 0;
  bool exit_when_drained = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
      return std::nullopt;
    };
    if (auto v = value("--database")) {
      options.database = std::filesystem::absolute(*v);
    } else if (auto v = value("--cloud")) {
      options.cloud = *v;
    } else if (auto v = value("--ca")) {
      options.ca = *v;
    } else if (auto v = value("--hold-after")) {
      options.hold_after = std::stol(*v);
    } else if (arg == "--exit-when-drained") {
      options.exit_when_drained = true;
    } else {
      throw std::invalid_argument("unknown argument " + arg);
    }
  }
  if (options.database.empty() || options.cloud.empty()) {
    throw std::invalid_argument("--database and --cloud are required");
  }
  return options;
}

// Passes texts on; after the hold_after-th it says so and hangs until released.
class HoldingChannel final : public cloud::CloudTextChannel {
 public:
  HoldingChannel(cloud::CloudTextChannel& next, long hold_after)
      : next_(next), hold_after_(hold_after) {}

  void send_text(std::string_view text) override {
    next_.send_text(text);
    std::unique_lock lock(mutex_);
    if (++taken_ != hold_after_) return;
    std::cout << "held" << std::endl;
    released_.wait(lock, [&] { return release_; });
  }

  void confirm_delivery() override { next_.confirm_delivery(); }

  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  cloud::CloudTextChannel& next_;
  const long hold_after_;
  std::mutex mutex_;
  std::condition_variable released_;
  long taken_ = 0;        // guarded by mutex_
  bool release_ = false;  // guarded by mutex_
};

int run(const Options& options) {
  app::AppConfig config;
  config.database_dir = options.database.parent_path();
  config.database_address = "sqlite:" + options.database.string();
  auto pool = config.create_data_source();
  app::SchemaMigration(*pool).migrate();

  app::StoredSettings settings(*pool);
  app::CredentialStore credentials(*pool);
  cloud::CloudQueueService queue(*pool);
  cloud::TimingStoreService store(*pool);
  cloud::CloudUploadStatus status;

  cloud::CloudSocketSettings socket_settings;
  socket_settings.address = options.cloud;
  socket_settings.ca_file = options.ca;
  cloud::CloudSocketHolder holder(socket_settings);
  cloud::CloudSocketTextChannel socket_channel(holder);
  HoldingChannel channel(socket_channel, options.hold_after);
  cloud::CloudRecordSender sender(queue, store, channel, status);

  cloud::CloudUploadWorker* worker_ref = nullptr;
  cloud::CloudReachability reachability(
      cloud::CloudReachabilitySettings::for_address(options.cloud, options.ca),
      pacenet::runtime::SystemClock::instance(), [&] {
        if (worker_ref != nullptr) worker_ref->service_reachable();
      });
  cloud::CloudUploadWorker worker(queue, settings, credentials, reachability, sender, status);
  worker_ref = &worker;

  const std::int64_t waiting =
      queue.count({app::CloudQueueStatus::kNew, app::CloudQueueStatus::kFirstRetry,
                   app::CloudQueueStatus::kSecondRetry});
  reachability.probe_now();
  reachability.start();
  worker.start();

  int code = 0;
  if (options.exit_when_drained) {
    const bool drained = status.await(
        [&](const cloud::CloudUploadSnapshot& s) {
          return static_cast<std::int64_t>(s.sent_count) >= waiting;
        },
        std::chrono::seconds(60));
    code = drained ? 0 : 1;
  } else {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    int received = 0;
    sigwait(&signals, &received);
  }
  channel.release();
  worker.stop();
  reachability.stop();
  holder.stop();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread leaves SIGTERM and SIGINT to sigwait().
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel(std::cerr));
  Poco::Logger::root().setChannel(console);
  try {
    return run(parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "queue-drainer: " << e.what() << std::endl;
    return 2;
  }
}
