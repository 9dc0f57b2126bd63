// No record lost: the upload side against a fake cloud service over the real WebSocket channel,
// through an outage, a restart of the service, a locked database, and a relay killed mid-drain.

#include <Poco/Data/Session.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "cloud/cloud_reachability.h"
#include "cloud/cloud_socket_holder.h"
#include "cloud/cloud_socket_text_channel.h"
#include "cloud_test_bed.h"
#include "upload_test_bed.h"

extern char** environ;

namespace pacenet::cloud {
namespace {

using namespace Poco::Data::Keywords;
using app::CloudQueueEntity;
using app::CloudQueueStatus;

// How many times each queue id reached the cloud.
std::map<std::int64_t, int> deliveries(const tools::FakeCloud& cloud) {
  std::map<std::int64_t, int> seen;
  for (std::int64_t id : queue_ids(cloud.frames())) ++seen[id];
  return seen;
}

// The upload side as the relay wires it: the real channel to the fake cloud, and reachability
// probes of its port on the test's clock.
class UploadReliabilityTest : public CloudTestBed {
 protected:
  void open() {
    holder_ = std::make_unique<CloudSocketHolder>(settings_for(cloud_), channel_clock_);
    channel_ = std::make_unique<CloudSocketTextChannel>(*holder_);
    reachability_ = std::make_unique<CloudReachability>(
        CloudReachabilitySettings::for_address(cloud_.socket_url(), cloud_.ca_file()), rig_.clock(),
        [this] { rig_.worker().service_reachable(); });
    rig_.open(*channel_, *reachability_);
    rig_.settings().set_bool(CloudUploadWorker::kLoginRequiredKey, false);
    rig_.make_worker();
    reachability_->start();
    rig_.worker().start();
  }

  void TearDown() override {
    if (rig_.available() && reachability_) {
      rig_.worker().stop();
      reachability_->stop();
      holder_->stop();
    }
  }

  std::set<std::int64_t> marked_sent() {
    std::set<std::int64_t> ids;
    for (std::int64_t id = 1; id <= records_; ++id) {
      if (rig_.status_of(id) == CloudQueueStatus::kSent) ids.insert(id);
    }
    return ids;
  }

  std::int64_t enqueue() {
    return rig_.worker().enqueue_counted(rig_.stored(++records_).record_id, 1).id;
  }
  // Both threads on the test clock (worker, reachability) wait, having seen the current time.
  bool await_both() { return rig_.clock().await_waiters(2, kUploadDeadline); }
  // Moves time on in steps, letting both threads act at each.
  void run_for(runtime::Millis total, runtime::Millis step = 5'000ms) {
    for (runtime::Millis passed{0}; passed < total; passed += step) {
      ASSERT_TRUE(await_both());
      rig_.clock().advance(step);
    }
    ASSERT_TRUE(await_both());
  }

  // The channel's own waits (open, delivery confirmation) run on a clock of their own, moved only
  // by the tests that want a confirmation to time out.
  runtime::ManualClock channel_clock_;
  UploadRig rig_;
  std::unique_ptr<CloudSocketHolder> holder_;
  std::unique_ptr<CloudSocketTextChannel> channel_;
  std::unique_ptr<CloudReachability> reachability_;
  std::int64_t records_ = 0;
};

TEST_F(UploadReliabilityTest, AnOutageDuringASendLosesNothingAndSendsEachRecordOnce) {
  open();
  for (int i = 0; i < 3; ++i) enqueue();
  ASSERT_TRUE(cloud_.await_frames(3, kDeadline));

  cloud_.stop();  // the service goes away while the relay still thinks it is there
  std::vector<std::int64_t> during;
  for (int i = 0; i < 3; ++i) during.push_back(enqueue());
  ASSERT_TRUE(rig_.status().await([](const auto& s) { return s.failed_passes >= 1; }, kDeadline));
  run_for(30'000ms, 1'000ms);  // the probes now fail: the rows wait, and no send is tried
  EXPECT_FALSE(reachability_->connected());
  // The failure was the network's: no row was charged with it.
  EXPECT_EQ(rig_.status().snapshot().retry_count, 0u);
  for (std::int64_t id : during) EXPECT_EQ(rig_.status_of(id), CloudQueueStatus::kNew) << id;
  const std::size_t upgrades = cloud_.upgrades().size();

  cloud_.start();
  // Reachable again at the next probe, which wakes the worker.
  run_for(5'000ms, 1'000ms);
  ASSERT_TRUE(rig_.await_sent(6));
  EXPECT_EQ(cloud_.upgrades().size(), upgrades + 1);
  ASSERT_TRUE(cloud_.await_frames(6, kDeadline));
  const auto seen = deliveries(cloud_);
  EXPECT_EQ(seen.size(), 6u);
  for (const auto& [id, times] : seen) EXPECT_EQ(times, 1) << "queue id " << id;
  EXPECT_EQ(queue_ids(cloud_.frames()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rig_.waiting(), 0);
}

TEST_F(UploadReliabilityTest, AfterAnOutageOfAnyLengthUploadsResumeWithinFiveSeconds) {
  open();
  enqueue();
  ASSERT_TRUE(rig_.await_sent(1));
  // Killed, and away long enough for every back-off to reach its cap.
  cloud_.kill();
  std::vector<std::int64_t> during;
  for (int i = 0; i < 50; ++i) during.push_back(enqueue());
  run_for(600'000ms, 5'000ms);
  EXPECT_FALSE(reachability_->connected());
  EXPECT_EQ(rig_.waiting(), 50);

  cloud_.start();  // on the same port
  const auto back = rig_.clock().now_utc_ms();
  for (int second = 0; second < 5 && rig_.status().snapshot().sent_count < 51; ++second) {
    ASSERT_TRUE(await_both());
    rig_.clock().advance(1'000ms);
  }
  ASSERT_TRUE(rig_.await_sent(51));
  EXPECT_LE(rig_.status().snapshot().last_sent_utc_ms.value_or(0) - back, 5'000);
  std::vector<std::int64_t> received = queue_ids(cloud_.frames());
  received.erase(received.begin());
  EXPECT_EQ(received, during);
}

TEST_F(UploadReliabilityTest, RowsTheCloudHasReadBecomeSentOnlyWhenItsPongComes) {
  open();
  rig_.worker().stop();
  cloud_.hold_pongs();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(enqueue());
  rig_.worker().start();
  ASSERT_TRUE(cloud_.await_pings(1, kDeadline));
  EXPECT_EQ(cloud_.pings().at(0).second, 3u);  // one ping, behind the whole page
  EXPECT_EQ(queue_ids(cloud_.frames()), ids);
  for (std::int64_t id : ids) EXPECT_EQ(rig_.status_of(id), CloudQueueStatus::kNew) << id;
  EXPECT_EQ(rig_.status().snapshot().sent_count, 0u);

  cloud_.release_pongs();
  ASSERT_TRUE(rig_.await_sent(3));
  for (std::int64_t id : ids) EXPECT_EQ(rig_.status_of(id), CloudQueueStatus::kSent) << id;
  EXPECT_EQ(cloud_.pings().size(), 1u);
  EXPECT_EQ(queue_ids(cloud_.frames()), ids);
}

TEST_F(UploadReliabilityTest, ACloudThatStopsReadingAndIsKilledHasReceivedEveryRowMarkedSent) {
  open();
  for (int i = 0; i < 3; ++i) enqueue();
  ASSERT_TRUE(rig_.await_sent(3));

  // The service hangs: it takes no more bytes off its sockets. A page goes out into the
  // buffers, and its ping goes unanswered.
  cloud_.stall();
  rig_.worker().stop();
  for (int i = 0; i < 5; ++i) enqueue();
  rig_.worker().start();
  ASSERT_TRUE(cloud_.await_upgrades(1, kDeadline));
  ASSERT_TRUE(channel_clock_.await_waiters(1, kDeadline));  // waiting for the pong
  EXPECT_EQ(marked_sent(), (std::set<std::int64_t>{1, 2, 3}));
  channel_clock_.advance(10'000ms);  // no pong within the confirmation time-out
  ASSERT_TRUE(rig_.status().await([](const auto& s) { return s.failed_passes >= 1; }, kDeadline));
  ASSERT_TRUE(holder_->await_connected(false, kDeadline));

  cloud_.kill();  // what it had not read dies with it
  std::set<std::int64_t> received;
  for (const auto& [id, times] : deliveries(cloud_)) received.insert(id);
  const std::set<std::int64_t> sent = marked_sent();
  EXPECT_TRUE(std::includes(received.begin(), received.end(), sent.begin(), sent.end()))
      << "a row is SENT that the cloud never received";
  EXPECT_EQ(sent, (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rig_.waiting(), 5);

  // The service comes back on the same port: every row reaches it, the unconfirmed ones again.
  cloud_.recover();
  cloud_.start();
  run_for(90'000ms);
  ASSERT_TRUE(rig_.await_sent(8));
  EXPECT_EQ(rig_.waiting(), 0);
  const auto seen = deliveries(cloud_);
  for (std::int64_t id = 1; id <= 8; ++id) EXPECT_GE(seen.count(id), 1u) << "queue id " << id;
  for (std::int64_t id = 1; id <= 3; ++id) EXPECT_EQ(seen.at(id), 1) << "queue id " << id;
}

TEST_F(UploadReliabilityTest, ACloudRestartIsFollowedByUploadsWithoutRestartingTheRelay) {
  open();
  enqueue();
  ASSERT_TRUE(cloud_.await_frames(1, kDeadline));

  // Down long enough for a probe to see it: rows wait, and no send is even tried.
  cloud_.stop();
  run_for(10'000ms);
  ASSERT_FALSE(reachability_->connected());
  enqueue();
  enqueue();
  ASSERT_TRUE(rig_.status().await(
      [](const auto& s) { return s.notice.find("reachable") != std::string::npos; }, kDeadline));
  EXPECT_EQ(rig_.waiting(), 2);

  cloud_.start();
  run_for(10'000ms);  // the next probe sees it back and wakes the worker
  ASSERT_TRUE(rig_.await_sent(3));

  // Down and up again between two probes: the next send opens a new connection by itself (or,
  // when it still found the old one, fails and the next pass after the back-off does).
  cloud_.stop();
  cloud_.start();
  enqueue();
  run_for(2'000ms, 1'000ms);
  ASSERT_TRUE(rig_.await_sent(4));
  ASSERT_TRUE(cloud_.await_frames(4, kDeadline));

  EXPECT_EQ(queue_ids(cloud_.frames()), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(cloud_.upgrades().size(), 3u);
  EXPECT_EQ(rig_.status().snapshot().retry_count, 0u);
  EXPECT_EQ(rig_.status().snapshot().state, UploadWorkerState::kRunning);
}

// A second connection to the file that holds the write lock, as another process would.
class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::filesystem::path& file) : session_("SQLite", file.string()) {
    session_ << "BEGIN IMMEDIATE", now;
  }
  void release() {
    if (held_) session_ << "ROLLBACK", now;
    held_ = false;
  }
  ~WriteLockHolder() { release(); }

 private:
  Poco::Data::Session session_;
  bool held_ = true;
};

TEST_F(UploadReliabilityTest, ALockedDatabaseDelaysTheSentMarkButNeverSendsARecordTwice) {
  rig_.db().config().busy_timeout = 200ms;
  open();
  rig_.worker().stop();
  for (int i = 0; i < 3; ++i) enqueue();

  WriteLockHolder lock(*rig_.db().config().sqlite_file());
  rig_.worker().start();
  // The first row goes out (reading is not blocked), but its SENT mark meets the lock.
  ASSERT_TRUE(cloud_.await_frames(1, kDeadline));
  ASSERT_TRUE(rig_.status().await([](const auto& s) { return s.failed_passes >= 1; }, kDeadline));
  EXPECT_EQ(rig_.status_of(1), CloudQueueStatus::kNew);
  lock.release();

  run_for(5'000ms);  // the back-off after the failed pass
  ASSERT_TRUE(rig_.await_sent(3));
  ASSERT_TRUE(cloud_.await_frames(3, kDeadline));
  EXPECT_EQ(queue_ids(cloud_.frames()), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(rig_.waiting(), 0);
}

TEST_F(UploadReliabilityTest, AnEnqueueWaitsOutAShortLockInsteadOfFailing) {
  open();
  auto lock = std::make_unique<WriteLockHolder>(*rig_.db().config().sqlite_file());
  auto queued = std::async(std::launch::async, [&] { return enqueue(); });
  EXPECT_EQ(queued.wait_for(0ms), std::future_status::timeout);
  lock.reset();
  const std::int64_t id = queued.get();
  ASSERT_TRUE(rig_.await_sent(1));
  EXPECT_EQ(rig_.status_of(id), CloudQueueStatus::kSent);
}

// --- The relay killed mid-drain

std::filesystem::path drainer_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "queue_drainer" /
         "queue-drainer";
}

// One run of queue-drainer, with its standard output on a pipe. Killed when destroyed.
class Drainer {
 public:
  Drainer(const std::filesystem::path& database, const tools::FakeCloud& cloud,
          std::vector<std::string> extra) {
    std::vector<std::string> args{drainer_program().string(), "--database=" + database.string(),
                                  "--cloud=" + cloud.socket_url(),
                                  "--ca=" + cloud.ca_file().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Drainer() {
    if (pid_ > 0) {
      kill_now();
    }
    ::close(out_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // The next line of standard output, or "" when none comes within `timeout`.
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof(chunk));
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void kill_now() {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    ::waitpid(pid_, &ignored, 0);
    pid_ = -1;
  }

  // The exit code, or none when it has not ended within `timeout` (it is killed then).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    pollfd fd{pidfd_, POLLIN, 0};
    if (pidfd_ < 0 || ::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
      kill_now();
      return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int pidfd_ = -1;
  std::string buffer_;
};

class KilledRelayTest : public CloudTestBed {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(drainer_program()))
        << drainer_program() << " is missing: build the queue-drainer target";
    pool_ = db_.open();
    app::StoredSettings(*pool_).set_bool(CloudUploadWorker::kLoginRequiredKey, false);
  }

  void fill(int count) {
    CloudQueueService queue(*pool_);
    TimingStoreService store(*pool_);
    for (int id = 1; id <= count; ++id) {
      app::StoredRecord record;
      record.record_id = id;
      record.body = R"({"n":)" + std::to_string(id) + "}";
      store.save(record);
      queue.save(CloudQueueEntity::counted(std::to_string(id), id, 1'700'000'000'000));
    }
  }

  std::int64_t count(CloudQueueStatus status) { return CloudQueueService(*pool_).count({status}); }

  std::filesystem::path file() { return *db_.config().sqlite_file(); }

  test::BackendDatabase db_{test::StoreBackend::kSqlite};
  std::shared_ptr<app::DataSource> pool_;
};

TEST_F(KilledRelayTest, ThePageInFlightAtTheKillIsSentAgainAndEveryOtherRowOnce) {
  app::StoredSettings(*pool_).set(CloudUploadWorker::kPageSizeKey, "2");
  fill(20);
  {
    Drainer first(file(), cloud_, {"--hold-after=5"});
    // Pages {1, 2} and {3, 4} confirmed; row 5 of page {5, 6} handed over, not confirmed.
    ASSERT_EQ(first.read_line(20s), "held");
    ASSERT_TRUE(cloud_.await_frames(5, kDeadline));
    first.kill_now();
  }
  EXPECT_EQ(count(CloudQueueStatus::kSent), 4);
  EXPECT_EQ(count(CloudQueueStatus::kNew), 16);

  Drainer second(file(), cloud_, {"--exit-when-drained"});
  ASSERT_EQ(second.wait_exit(60s), 0);
  ASSERT_TRUE(cloud_.await_frames(21, kDeadline));
  std::vector<std::int64_t> expected{1, 2, 3, 4, 5};
  for (std::int64_t id = 5; id <= 20; ++id) expected.push_back(id);
  EXPECT_EQ(queue_ids(cloud_.frames()), expected);
  EXPECT_EQ(count(CloudQueueStatus::kSent), 20);
}

TEST_F(KilledRelayTest, AKillAtAnyPointLosesNothingAndRepeatsAtMostOnePage) {
  constexpr int kRows = 2'000;
  constexpr std::size_t kPage = 100;  // the default page size
  fill(kRows);
  {
    Drainer first(file(), cloud_, {});
    ASSERT_TRUE(cloud_.await_frames(100, 30s));
    first.kill_now();
  }
  const std::size_t before_restart = cloud_.frames().size();
  Drainer second(file(), cloud_, {"--exit-when-drained"});
  ASSERT_EQ(second.wait_exit(120s), 0);
  EXPECT_EQ(count(CloudQueueStatus::kSent), kRows);

  const auto ids = queue_ids(cloud_.frames());
  const auto seen = deliveries(cloud_);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRows)) << "a record was lost";
  std::vector<std::int64_t> repeated;
  for (const auto& [id, times] : seen) {
    if (times > 1) repeated.push_back(id);
    EXPECT_LE(times, 2) << "queue id " << id;
  }
  ASSERT_LE(repeated.size(), kPage);
  // The repeated rows are the unconfirmed tail of the first run, sent again first by the second.
  const std::vector<std::int64_t> tail(
      ids.begin() + static_cast<std::ptrdiff_t>(before_restart - repeated.size()),
      ids.begin() + static_cast<std::ptrdiff_t>(before_restart));
  const std::vector<std::int64_t> head(
      ids.begin() + static_cast<std::ptrdiff_t>(before_restart),
      ids.begin() + static_cast<std::ptrdiff_t>(before_restart + repeated.size()));
  EXPECT_EQ(tail, repeated);
  EXPECT_EQ(head, repeated);
  EXPECT_EQ(ids.size(), kRows + repeated.size());
}

}  // namespace
}  // namespace pacenet::cloud
