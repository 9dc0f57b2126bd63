/*
 * Lets two SingleInstance objects in one process compete for the two things that mark a running
 * copy, a TCP port and a lock file. The first to ask holds it; the second gets false until the
 * first releases it. A lock path that cannot be opened throws instead, so it is not mistaken for a
 * lock held by another copy.
 */
#include "shell/single_instance.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pacenet::app {
namespace {

// Port 0 makes the system pick an unused port. The socket closes on return, so the number is free
// again but not reserved.
std::uint16_t free_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

TEST(SingleInstance, ASecondCopyCannotTakeThePortUntilTheFirstReleasesIt) {
  const std::uint16_t port = free_port();
  SingleInstance first;
  SingleInstance second;
  ASSERT_TRUE(first.acquire_port(port));
  EXPECT_TRUE(first.holds_port());
  // POCO's default bind would set SO_REUSEPORT and let both listen.
  EXPECT_FALSE(second.acquire_port(port));
  EXPECT_FALSE(second.holds_port());
  first.release_port();
  // Releasing twice is allowed; the second call has nothing left to release.
  first.release_port();
  EXPECT_TRUE(second.acquire_port(port));
}

TEST(SingleInstance, APortHeldByAnyListenerCountsAsAnotherCopy) {
  // A listener made the ordinary POCO way (with address and port reuse) holds it too.
  Poco::Net::ServerSocket other(Poco::Net::SocketAddress("0.0.0.0", 0));
  SingleInstance instance;
  EXPECT_FALSE(instance.acquire_port(other.address().port()));
}

TEST(SingleInstance, TheLockFileKeepsASecondCopyOffTheDatabase) {
  test::TempDir dir;
  const auto file = dir.path() / "new" / "dir" / SingleInstance::kLockFileName;
  SingleInstance first;
  SingleInstance second;
  ASSERT_TRUE(first.acquire_lock(file));  // makes the directories
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(second.acquire_lock(file));
  EXPECT_FALSE(second.holds_lock());
  first.release_lock();
  EXPECT_TRUE(second.acquire_lock(file));
  EXPECT_TRUE(second.holds_lock());
}

TEST(SingleInstance, ALockFileThatCannotBeOpenedIsAnError) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "taken");
  SingleInstance instance;
  EXPECT_THROW(instance.acquire_lock(dir.path() / "taken"), SingleInstanceError);
}

}  // namespace
}  // namespace pacenet::app
