#pragma once
// What the HTTPS client tests share: a fake cloud on loopback (its service API when asked for), a
// SQLite database with the stored settings and the credential holder, an encryptor with few
// iterations, and a factory and CloudHttpClient that trust the fake cloud's CA, all on a
// ManualClock; plus a log recorder that can be waited on, and a gate that holds a request inside
// the fake cloud until the test opens it.

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_credential_holder.h"
#include "cloud/cloud_http_client.h"
#include "cloud/cloud_test_bed.h"
#include "cloud/http_client_factory.h"
#include "cloud/string_encryptor.h"
#include "core/stored_settings.h"
#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/fake_cloud_api.h"
#include "runtime/clock.h"
#include "runtime/logging.h"
#include "support/free_port.h"
#include "support/store_backend.h"
#include "support/temp_dir.h"

namespace pacenet::cloud {

using namespace std::chrono_literals;

// How long a test waits for something that should happen at once.
constexpr auto kHttpDeadline = 10s;

// Keeps every message the named loggers get at `level` and above while it lives; can be waited on.
class LogRecorder {
 public:
  explicit LogRecorder(std::vector<std::string> names, int level = Poco::Message::PRIO_DEBUG)
      : channel_(new Channel) {
    for (const auto& name : names) {
      Poco::Logger& logger = runtime::get_logger(name);
      saved_.push_back(
          {&logger, Poco::AutoPtr<Poco::Channel>(logger.getChannel(), true), logger.getLevel()});
      logger.setChannel(channel_);
      logger.setLevel(level);
    }
  }
  ~LogRecorder() {
    for (auto& saved : saved_) {
      saved.logger->setChannel(saved.channel);
      saved.logger->setLevel(saved.level);
    }
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> texts() const { return channel_->texts(); }
  // Texts at `priority` that contain `part`.
  std::vector<std::string> texts(Poco::Message::Priority priority, const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& [text, level] : channel_->entries()) {
      if (level == priority && text.find(part) != std::string::npos) found.push_back(text);
    }
    return found;
  }
  // Waits until a message containing `part` has come.
  bool await(const std::string& part) const { return channel_->await(part); }

 private:
  class Channel final : public Poco::Channel {
   public:
    void log(const Poco::Message& message) override {
      std::lock_guard lock(mutex_);
      entries_.emplace_back(message.getText(), message.getPriority());
      changed_.notify_all();
    }
    std::vector<std::pair<std::string, Poco::Message::Priority>> entries() const {
      std::lock_guard lock(mutex_);
      return entries_;
    }
    std::vector<std::string> texts() const {
      std::vector<std::string> texts;
      for (const auto& entry : entries()) texts.push_back(entry.first);
      return texts;
    }
    bool await(const std::string& part) const {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, kHttpDeadline, [&] {
        for (const auto& entry : entries_) {
          if (entry.first.find(part) != std::string::npos) return true;
        }
        return false;
      });
    }

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, Poco::Message::Priority>> entries_;  // guarded by mutex_
  };
  struct Saved {
    Poco::Logger* logger;
    Poco::AutoPtr<Poco::Channel> channel;
    int level;
  };

  Poco::AutoPtr<Channel> channel_;
  std::vector<Saved> saved_;
};

// Holds the fake cloud's handler threads that pass() until open() (or the gate is destroyed).
class Gate {
 public:
  ~Gate() { open(); }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, kHttpDeadline, [&] { return open_; });
  }
  bool await_waiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHttpDeadline, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;    // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

// Factory settings that trust `ca_file`, with time-outs of a few seconds (only reached when
// something is broken, or when a test drives the ManualClock).
inline HttpClientFactorySettings factory_settings_for(const std::filesystem::path& ca_file) {
  HttpClientFactorySettings settings;
  settings.ca_file = ca_file;
  settings.connect_timeout = 5s;
  settings.connection_request_timeout = 30s;
  settings.socket_timeout = 30s;
  return settings;
}

class HttpTestBed : public ::testing::Test {
 protected:
  static constexpr const char* kEncryptorPassword = "test encryptor password";

  HttpTestBed()
      : cloud_(fake_cloud_options(dir_.path(), cloud_port_.port())),
        db_(test::StoreBackend::kSqlite),
        pool_(db_.open()),  // its evictor must not count among the waiters on clock_
        settings_(*pool_, clock_),
        credentials_(*pool_, clock_),
        encryptor_(kEncryptorPassword, 1'000),
        factory_(factory_settings_for(cloud_.ca_file()), clock_) {
    cloud_.start();
  }

  // The service API on the fake cloud, installed on first use (canned replies answer until then).
  tools::FakeCloudApi& api() {
    if (!api_) api_ = std::make_unique<tools::FakeCloudApi>(cloud_);
    return *api_;
  }

  CloudHttpSettings http_settings() const {
    CloudHttpSettings settings;
    settings.base_url = cloud_.base_url();
    return settings;
  }
  CloudHttpClient& http() {
    if (!http_) {
      http_ = std::make_unique<CloudHttpClient>(http_settings(), factory_, settings_, credentials_,
                                                encryptor_, config_lookup_, clock_);
    }
    return *http_;
  }

  // Stores a credential for `user` with `token` sealed by the bed's encryptor.
  CloudCredential store_credential(const std::string& user, const std::string& token) {
    CloudCredential credential;
    credential.user_name = user;
    credential.token = encryptor_.encrypt(token);
    credential.display_name = user + " display";
    return credentials_.replace(credential);
  }

  test::TempDir dir_;
  const test::FixedPort cloud_port_;  // reserved: a test may send the cloud away and bring it back
  tools::FakeCloud cloud_;
  runtime::ManualClock clock_;
  test::BackendDatabase db_;
  std::shared_ptr<app::DataSource> pool_;
  app::StoredSettings settings_;
  CloudCredentialHolder credentials_;
  StringEncryptor encryptor_;
  HttpClientFactory factory_;
  ConfigLookup config_lookup_;
  std::unique_ptr<CloudHttpClient> http_;
  std::unique_ptr<tools::FakeCloudApi> api_;
};

}  // namespace pacenet::cloud
