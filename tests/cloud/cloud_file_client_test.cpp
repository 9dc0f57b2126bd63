// File transfers against the fake cloud's API over TLS: uploads with their seven text fields and
// a streamed file part, the switches that stop them, a temporary file that never outlives the
// call, asynchronous uploads on the given executor or the shared pool, fetches of other
// addresses, queries, downloads, and the buffer uploader that only forgets what was uploaded.

#include "cloud/cloud_file_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <random>

#include "cloud/cloud_api_exception.h"
#include "cloud/cloud_buffer_uploader.h"
#include "http_test_bed.h"

namespace pacenet::cloud {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using Failure = CloudApiException::Failure;

// Lists the regular files below a directory. The check for existence is needed because the
// iterator throws on a missing path, and the temporary directory may never have been made.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

// Stores a credential with a full profile, because the text fields of an upload are filled from
// it, and switches uploads on, which are off by default. The temporary files go below the test's
// own directory, so they can be counted afterwards.
class CloudFileClientTest : public HttpTestBed {
 protected:
  CloudFileClientTest() : paths_(settings_, {}, dir_.path() / "base") {
    api().add_account("anna", "pw", "token-of-anna");
    CloudCredential credential;
    credential.user_name = "anna";
    credential.token = encryptor_.encrypt("token-of-anna");
    credential.account_id = "acc-1";
    credential.display_name = "Anna Berg";
    credential.email = "anna@example.org";
    credential.organisation = "Lakeside Runners";
    credential.team = "Blue";
    credential.country = "SE";
    credentials_.replace(credential);
    settings_.set_bool(CloudFileClient::kUploadEnabledKey, true);
  }

  // Builds the client on the first call only. An executor passed later is ignored, so a test that
  // needs one must hand it over in its first call.
  CloudFileClient& files(runtime::ThreadPool* executor = nullptr) {
    if (!files_) {
      files_ = std::make_unique<CloudFileClient>(
          http(), credentials_, settings_, paths_, executor,
          [] { return std::string("results.csv"); }, CloudFileSettings{}, clock_);
    }
    return *files_;
  }
  std::filesystem::path temp_dir() { return paths_.resolve_path(); }

  // Declared before files_ so that it is destroyed after the client that was built with it.
  CloudPathResolver paths_;
  std::unique_ptr<CloudFileClient> files_;
};

TEST_F(CloudFileClientTest, AnUploadSendsTheSevenTextFieldsThenTheFile) {
  EXPECT_TRUE(files().upload_file("results.csv", "bib;time\n12;00:41:07\n"));
  const auto uploads = api().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& part : uploads[0].parts) {
    // A part without a file name is a text field; only the file part carries one.
    if (part.file_name.empty()) texts.emplace_back(part.name, part.content);
  }
  EXPECT_THAT(texts, ElementsAre(Pair("user", "anna"), Pair("account", "acc-1"),
                                 Pair("name", "Anna Berg"), Pair("email", "anna@example.org"),
                                 Pair("organisation", "Lakeside Runners"), Pair("team", "Blue"),
                                 Pair("country", "SE")));
  // Taking the last part also checks the order: the file must follow all the text fields.
  const auto& file = uploads[0].parts.back();
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.file_name, "20231114-221320-results.csv");  // the ManualClock's time, UTC
  EXPECT_EQ(file.content, "bib;time\n12;00:41:07\n");
  EXPECT_EQ(uploads[0].request.headers.at(CloudHttpClient::kTokenHeader), "token-of-anna");
  EXPECT_THAT(files_under(temp_dir()), IsEmpty()) << "the temporary file was left";
}

TEST_F(CloudFileClientTest, NothingIsSentOrWrittenWhenUploadsAreOffOrNobodyIsLoggedIn) {
  settings_.set_bool(CloudFileClient::kUploadEnabledKey, false);
  EXPECT_FALSE(files().upload_file("a.csv", "x"));
  // Without the setting the result must be the same as with it set to false.
  settings_.remove(CloudFileClient::kUploadEnabledKey);  // off unless switched on
  EXPECT_FALSE(files().upload_file("a.csv", "x"));
  settings_.set_bool(CloudFileClient::kUploadEnabledKey, true);
  credentials_.clear_current();
  EXPECT_FALSE(files().upload_file("a.csv", "x"));
  // The path does not exist, yet the call returns false instead of failing, so the login is
  // checked before the file is needed.
  EXPECT_FALSE(files().upload_path("a.csv", dir_.path() / "missing"));
  EXPECT_THAT(cloud_.http_requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(temp_dir())) << "a temporary file was made";
}

TEST_F(CloudFileClientTest, AFailedUploadRaisesItsStatusAndRemovesTheTemporaryFile) {
  cloud_.answer_error(500);
  try {
    files().upload_file("a.csv", "content");
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.reason(), "Internal Server Error");
  }
  EXPECT_THAT(files_under(temp_dir()), IsEmpty());
  cloud_.recover();
  // The second failure comes from refuse() instead of an error status, and the temporary file must
  // be gone after it as well.
  cloud_.refuse();
  EXPECT_THROW(files().upload_file("a.csv", "content"), CloudApiException);
  EXPECT_THAT(files_under(temp_dir()), IsEmpty());
}

TEST_F(CloudFileClientTest, ATemporaryFileThatCannotBeWrittenIsRemovedToo) {
  files();  // made (and its directory) before writes are limited
  // Writes beyond 4 KiB fail (EFBIG instead of the signal) while the limit holds.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // The signal action and the size limit belong to the whole process, so both old values are saved
  // here and put back before the results are checked.
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  limited.rlim_cur = 4'096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The outcome is kept in a flag and checked after the limit is lifted, so that the report of a
  // failed check is not written under it.
  bool threw = false;
  try {
    // The text has 64 x 1,024 = 65,536 bytes, sixteen times the limit, so it cannot be written
    // whole.
    files().upload_file("big.csv", std::string(64u << 10, 'x'));
  } catch (const std::runtime_error& e) {
    threw =
        std::string(e.what()).find("cannot write the temporary upload file") != std::string::npos;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(threw);
  EXPECT_THAT(files_under(temp_dir()), IsEmpty());
  EXPECT_TRUE(api().uploads().empty());
}

TEST_F(CloudFileClientTest, AnExistingFileIsStreamedAsItIs) {
  const auto big = dir_.path() / "big.bin";
  // Makes 6 x 1,048,576 = 6,291,456 bytes. The fixed seed gives the same bytes in every run, and
  // they include zeros and line ends that a text transfer would spoil.
  std::string content(6u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // upload opens it.
  std::ofstream(big, std::ios::binary) << content;
  EXPECT_TRUE(files().upload_path("big.bin", big));
  const auto uploads = api().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary content.
  EXPECT_TRUE(uploads[0].parts.back().content == content);
  EXPECT_FALSE(std::filesystem::exists(temp_dir())) << "the file was copied";
  EXPECT_TRUE(std::filesystem::exists(big));
}

TEST_F(CloudFileClientTest, AnAsynchronousUploadRunsOnTheGivenExecutor) {
  runtime::ThreadPool executor("test-upload", 1, 1, 1s);
  Gate held;
  executor.submit([&] { held.pass(); });  // the executor's only thread is busy until opened
  // Waits until the thread is really held in the gate. Only then do the next checks prove that the
  // upload is queued and not merely slow.
  ASSERT_TRUE(held.await_waiting(1));
  // This must be the first use of files() in the test, or the executor would not reach the client.
  std::future<bool> upload = files(&executor).upload_file_async("queued");
  EXPECT_EQ(upload.wait_for(0s), std::future_status::timeout);
  EXPECT_THAT(api().uploads(), IsEmpty());
  held.open();
  EXPECT_TRUE(upload.get());
  // The asynchronous call is given only the content; the file name comes from the function handed
  // to the client, with the clock's time in front.
  EXPECT_EQ(api().uploads().at(0).parts.back().file_name, "20231114-221320-results.csv");
}

TEST_F(CloudFileClientTest, WithoutAnExecutorTheSharedPoolRunsItAndAFailureReachesTheFuture) {
  EXPECT_TRUE(files().upload_file_async("first").get());
  cloud_.answer_error(503);
  // The call itself does not throw. The exception is kept in the future and is raised by get().
  std::future<bool> failing = files().upload_file_async("second");
  try {
    failing.get();
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 503);
  }
  // Only the first upload was taken; the one answered with 503 is not among the recorded ones.
  EXPECT_EQ(api().uploads().size(), 1u);
}

TEST_F(CloudFileClientTest, FetchTextSendsNoIdentityElsewhereFollowsRedirectsAndWrapsFailures) {
  const std::string elsewhere = "https://127.0.0.1:" + std::to_string(cloud_.port());
  cloud_.set_http_handler([](const tools::RecordedRequest& r) {
    if (r.uri == "/old") return tools::HttpReply{301, {{"Location", "/notes.txt"}}, ""};
    if (r.uri == "/notes.txt") return tools::HttpReply{200, {}, "race notes"};
    return tools::HttpReply{500, {}, "", "Server Broke"};
  });
  EXPECT_EQ(files().fetch_text(elsewhere + "/old"), "race notes");
  for (const auto& request : cloud_.http_requests()) {
    EXPECT_EQ(request.headers.count(CloudHttpClient::kTokenHeader), 0u) << request.uri;
  }
  try {
    files().fetch_text(elsewhere + "/broken?secret=1");
    ADD_FAILURE() << "no exception";
  } catch (const CloudFetchError& e) {
    // "failed" has to follow the path directly, so the query with its secret=1 is cut from the
    // address in the message.
    EXPECT_THAT(e.what(), HasSubstr("fetching " + elsewhere + "/broken failed"));
    EXPECT_THAT(e.what(), HasSubstr("500 Server Broke"));
    try {
      // Throws the exception nested in e. If there is none the call simply returns, and the next
      // line reports the missing cause.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const CloudApiException& cause) {
      EXPECT_EQ(cause.status(), 500);
    }
  }
  // A scheme that cannot be fetched gives the same type of error as a failed request, so callers
  // need to catch only one.
  EXPECT_THROW(files().fetch_text("ftp://localhost/x"), CloudFetchError);
}

TEST_F(CloudFileClientTest, QueryTextSendsTheParametersInOrderAndRaisesAnErrorStatus) {
  api().set_json("/api/v1/results", {{"ok", true}});
  EXPECT_EQ(files().query_text("/api/v1/results", {{"event", "42"}, {"name", "Ann Lee"}}),
            R"({"ok":true})");
  // The parameters keep the order of the list, and the space in a value is sent as %20.
  EXPECT_EQ(cloud_.http_requests().at(0).uri, "/api/v1/results?event=42&name=Ann%20Lee");
  try {
    files().query_text("/api/v1/unknown", {});
    ADD_FAILURE() << "no exception";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), 404);
  }
}

TEST_F(CloudFileClientTest, ADownloadReplacesTheTargetOnlyWhenWhole) {
  api().set_file("/downloads/start-list.csv", "bib;name\n1;Anna\n");
  const auto target = dir_.path() / "start-list.csv";
  std::ofstream(target) << "old list";
  // The fake service has no such file. The failed download must leave the old content in place, so
  // the target may not be emptied or opened for writing before the answer is known to be good.
  EXPECT_THROW(files().download_file(cloud_.base_url() + "/downloads/none.csv", target),
               CloudApiException);
  std::ifstream before(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "old list");
  files().download_file(cloud_.base_url() + "/downloads/start-list.csv", target);
  std::ifstream after(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "bib;name\n1;Anna\n");
}

TEST_F(CloudFileClientTest, TheBufferUploaderForgetsOnlyWhatTheServiceTook) {
  // Collects text with append() and sends it with run(), which reports how it went as an outcome.
  // The buffer may lose text only after a successful upload.
  CloudBufferUploader uploader(files());
  EXPECT_EQ(uploader.run().outcome, CloudBufferUploader::Outcome::kEmpty);
  uploader.append("line 1\n");

  cloud_.answer_error(500);
  // run() does not pass the exception on: it returns kFailed with the status in the message, and
  // the text stays for another try.
  const auto failed = uploader.run();
  EXPECT_EQ(failed.outcome, CloudBufferUploader::Outcome::kFailed);
  EXPECT_THAT(failed.message, HasSubstr("500"));
  EXPECT_EQ(uploader.buffered(), "line 1\n");
  cloud_.recover();

  settings_.set_bool(CloudFileClient::kUploadEnabledKey, false);
  // A switched-off upload is neither a success nor a failure, and it must keep the text just as a
  // failed one does.
  EXPECT_EQ(uploader.run().outcome, CloudBufferUploader::Outcome::kSkipped);
  EXPECT_EQ(uploader.buffered(), "line 1\n");
  settings_.set_bool(CloudFileClient::kUploadEnabledKey, true);

  // Text that comes while an upload runs waits for the next one.
  Gate gate;
  // Holds the answer back at the gate, so that the upload is still running while more text is
  // added. Any 2xx status such as this 201 has to count as taken.
  cloud_.set_http_handler([&](const tools::RecordedRequest& r) {
    gate.pass();
    return tools::HttpReply{201, {}, std::to_string(tools::parse_multipart(r).size())};
  });
  auto running = std::async(std::launch::async, [&] { return uploader.run(); });
  // The request has to be under way before the next append. Earlier, the second line could still
  // be sent along with the first.
  ASSERT_TRUE(gate.await_waiting(1));
  uploader.append("line 2\n");
  gate.open();
  EXPECT_EQ(running.get().outcome, CloudBufferUploader::Outcome::kUploaded);
  // The upload took away only what it had sent; clearing the whole buffer afterwards would lose
  // the second line.
  EXPECT_EQ(uploader.buffered(), "line 2\n");
  EXPECT_THAT(files_under(temp_dir()), IsEmpty());
}

}  // namespace
}  // namespace pacenet::cloud
