// fake-cloud: the fake cloud service as a program, for trying the relay by hand. Listens on
// 127.0.0.1, prints where its CA certificate is (give it to the relay as its CA file) and its
// addresses, and runs until SIGINT or SIGTERM.
//
//   fake-cloud [--port=N] [--dir=DIR] [--user=NAME:PASSWORD]...
//
// With --user the service's HTTPS interface answers too (log-in, status, version, uploads); each
// user logs in with that password and gets the token "token-NAME".
//
// Without --dir the certificates go into a new directory under the temporary directory, which is
// left in place for the relay to read.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/fake_cloud_api.h"

namespace {

int usage() {
  std::cerr << "usage: fake-cloud [--port=N] [--dir=DIR] [--user=NAME:PASSWORD]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pacenet::tools::FakeCloudOptions options;
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--port=")) {
      const long port = std::strtol(argv[i] + 7, nullptr, 10);
      if (port < 0 || port > 65535) return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg.starts_with("--dir=")) {
      options.dir = std::string(arg.substr(6));
    } else if (arg.starts_with("--user=") && arg.find(':') != std::string_view::npos) {
      const std::string_view user = arg.substr(7);
      const std::size_t colon = user.find(':');
      users.emplace_back(std::string(user.substr(0, colon)), std::string(user.substr(colon + 1)));
    } else {
      return usage();
    }
  }
  if (options.dir.empty()) {
    options.dir =
        std::filesystem::temp_directory_path() / ("fake-cloud-" + std::to_string(::getpid()));
  }

  // Blocked before any thread starts, so that every thread inherits it and sigwait gets them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    std::filesystem::create_directories(options.dir);
    pacenet::tools::FakeCloud cloud(options);
    std::unique_ptr<pacenet::tools::FakeCloudApi> api;
    if (!users.empty()) {
      api = std::make_unique<pacenet::tools::FakeCloudApi>(cloud);
      api->set_status({{"service", {{"state", "OK"}}},
                       {"account", {{"state", "ACTIVE"}}},
                       {"uploads", {{"state", "RECEIVING"}}}});
      for (const auto& [name, password] : users) {
        api->add_account(name, password, "token-" + name, {{"displayName", name}});
      }
    }
    cloud.start();
    std::cout << "CA file:   " << cloud.ca_file().string() << '\n'
              << "WebSocket: " << cloud.socket_url() << '\n'
              << "HTTPS:     " << cloud.base_url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    std::cout << "stopping; " << cloud.frames().size() << " messages received" << std::endl;
    cloud.stop();
    api.reset();
  } catch (const std::exception& e) {
    std::cerr << "fake-cloud: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
